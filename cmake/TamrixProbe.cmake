# Helpers of the tamrix-probe build (probe/).
#
#   tamrix_probe_library(<name> <sources...>)
#   tamrix_probe_library(<name> INTERFACE)
#
# builds one library of the probe: a static library of the sources, or a
# header-only one (INTERFACE). The probe's sources include each other's
# headers by their path below probe/ ("HardwareManager/chip.h"), so the
# library puts probe/ on its own include path and on that of everything that
# links it. Link what it uses with target_link_libraries as usual.
include_guard(GLOBAL)

function(tamrix_probe_library name)
  if(ARGN STREQUAL "INTERFACE")
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/probe)
  else()
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/probe)
  endif()
endfunction()
