# The one list of sources. PLUVAN_SHARED_SOURCES go into both programs;
# PLUVAN_ZO_SOURCES only into pluvanvzo, PLUVAN_CZ_SOURCES only into pluvanvcz.
# The program entries (main) are not listed here: tests link the libraries.

set(PLUVAN_SHARED_SOURCES
  framework/diagnosticslog.cpp
  framework/gridfilehelpers.cpp
  framework/gridfiles_holes.cpp
  framework/gridfiles_read.cpp
  framework/gridfiles_write.cpp
  framework/gridexchange.cpp
  framework/gridoutput.cpp
  framework/gridoutputnames.cpp
  framework/gridregistry.cpp
  framework/gridrowio.cpp
  framework/gifgrid.cpp
  framework/gifreader.cpp
  framework/memory_handling.cpp
  framework/modelobject.cpp
  framework/stackfiles_read.cpp
  framework/stackfiles_write.cpp
  framework/stringhelpers.cpp
  framework/textnumberreader.cpp
  framework/textnumberwriter.cpp
  framework/timeseriestable.cpp
  app/programentry.cpp
  tables/tablesyntax.cpp
  tables/landuserecord.cpp
  tables/landuserecord_parse.cpp
  tables/landuserecord_days.cpp
  tables/landusetable.cpp
  tables/multilayerlanduserecord.cpp
  tables/multilayerlandusetable.cpp
  tables/soilhydraulics.cpp
  tables/soilrecord.cpp
  tables/soilrecord_parse.cpp
  tables/soiltable.cpp
  tables/irrigationrule.cpp
  tables/irrigationtable.cpp
  tables/tracer_ini_class.cpp
  framework/zonalstatistic.cpp
  control/defaultini.cpp
  control/preprocessor.cpp
  control/outputsettings.cpp
  control/modeltime.cpp
  control/setupsequence.cpp
  control/gridstatistics.cpp
  control/standardgrids.cpp
  control/standardgrids_run.cpp
  control/standardgriditems.cpp
  control/zones.cpp
  control/cellgeometry.cpp
  control/staticgridchecks.cpp
  control/regions.cpp
  control/domaindecomposition.cpp
  control/coupling.cpp
  tables/parametergrids.cpp
  tables/parametertables.cpp
  tables/defaultini_tables.cpp
)

set(PLUVAN_ZO_SOURCES
  app/modellapplication.cpp
)

set(PLUVAN_CZ_SOURCES
  soilmodel/modellapplication.cpp
)
