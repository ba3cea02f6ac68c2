// Reader of the "[landuse_table]" section: one LanduseRecord per land-use
// class, in the one-line or the block form.
#pragma once

class modelobject;
struct LanduseRecord;

// Reads the section from the owner's open control file into an array of
// N+1 records (entries at 1..N; record 0 holds N in its code and the
// table-wide vegetation-balance days). Uses the owner's section search and
// log. A missing section is error 17, an entry that cannot be read, a count
// that cannot be read or is negative, and a table cut short by the end of
// the file are error 29. The caller owns the array (FreeLanduseTable).
LanduseRecord* ReadLanduseTableSection(modelobject& owner, int soilModelVariant);

// Destroys the records and the array; the pointer becomes null.
void FreeLanduseTable(LanduseRecord*& table);
