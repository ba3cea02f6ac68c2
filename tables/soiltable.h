// Reader of the "[soil_table]" section: one SoilRecord per soil type, in the
// one-line or the "MultipleHorizons" block form.
#pragma once

class modelobject;
struct SoilRecord;

// Reads the section from the owner's open control file into an array of
// N+1 records (entries at 1..N; record 0 holds N in its code), with the
// hydraulic tables of every layer built. soilModelVariant 2: the one-line
// form carries the van Genuchten column (pluvanvzo); 1: only the first six
// columns (pluvanvcz). A missing section is error 17; a block entry that
// cannot be read, an unreadable or negative count and a table cut short by
// the end of the file are error 29; a one-line entry that cannot be read and
// entries with different layer counts are error 30. The caller owns the
// array (FreeSoilTable).
SoilRecord* ReadSoilTableSection(modelobject& owner, int soilModelVariant);

// Destroys the records and the array; the pointer becomes null.
void FreeSoilTable(SoilRecord*& table);
