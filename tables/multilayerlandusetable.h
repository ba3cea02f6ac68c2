// Reader of the optional "[multilayer_landuse]" section.
#pragma once

class modelobject;
struct MultilayerLanduseRecord;

// Reads the section from the owner's open control file into an array of
// N+1 records (entries at 1..N, record 0 holds N in its code); null when the
// section is absent. All types must have the same number of layers (111).
// An entry without "Landuse_Layers" is error 112, any other entry that
// cannot be read, a count that cannot be read or is negative and a table cut
// short by the end of the file are error 110. The caller owns the array.
MultilayerLanduseRecord* ReadMultilayerLanduseSection(modelobject& owner);

// Destroys the records and the array; the pointer becomes null.
void FreeMultilayerLanduseTable(MultilayerLanduseRecord*& table);
