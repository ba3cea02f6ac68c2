# The one list of sources. PLUVAN_SHARED_SOURCES go into both programs;
# PLUVAN_ZO_SOURCES only into pluvanvzo, PLUVAN_CZ_SOURCES only into pluvanvcz.
# The program entries (main) are not listed here: tests link the libraries.

set(PLUVAN_SHARED_SOURCES
  framework/diagnosticslog.cpp
  framework/gifgrid.cpp
  framework/gifreader.cpp
  framework/memory_handling.cpp
  framework/modelobject.cpp
  framework/stringhelpers.cpp
  framework/timeseriestable.cpp
  app/programentry.cpp
)

set(PLUVAN_ZO_SOURCES
  app/modellapplication.cpp
)

set(PLUVAN_CZ_SOURCES
  soilmodel/modellapplication.cpp
)
