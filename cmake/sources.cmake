# The one list of sources. PLUVAN_SHARED_SOURCES go into both programs;
# PLUVAN_ZO_SOURCES only into pluvanvzo, PLUVAN_CZ_SOURCES only into pluvanvcz.
# The program entries (main) are not listed here: tests link the libraries.

set(PLUVAN_SHARED_SOURCES
  framework/diagnosticslog.cpp
  framework/memory_handling.cpp
  framework/modelobject.cpp
  framework/stringhelpers.cpp
  framework/zonalstatistic.cpp
  app/programentry.cpp
  control/defaultini.cpp
  control/preprocessor.cpp
  control/outputsettings.cpp
  control/modeltime.cpp
  control/setupsequence.cpp
  control/gridstatistics.cpp
  control/standardgrids.cpp
  control/zones.cpp
  control/staticgridchecks.cpp
  control/regions.cpp
  control/domaindecomposition.cpp
  control/coupling.cpp
  tables/landusetable.cpp
  tables/multilayerlandusetable.cpp
  tables/soiltable.cpp
  tables/irrigationtable.cpp
  tables/parametergrids.cpp
  tables/parametertables.cpp
)

set(PLUVAN_ZO_SOURCES
  app/modellapplication.cpp
)

set(PLUVAN_CZ_SOURCES
  soilmodel/modellapplication.cpp
)
