# Helpers shared by every test folder.
#
#   tamrix_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                    [PROPERTIES <ctest properties...>]
#                    [SANDBOX [SANDBOX_ARGS <sandbox-run options...>] | E2E])
#
# builds one GoogleTest executable and registers each of its tests with CTest.
# Discovery happens when CTest runs (not at build time), so a sanitized build
# never runs test binaries while compiling.
#
# SANDBOX: for tests whose code may write the programs' fixed paths (the run
# log in /var/log, ...). Listing and every test run go through
# sandbox-run (tests/sandbox; a private mount namespace with a tmpfs over
# /var/log, plus SANDBOX_ARGS), and the binary refuses to run outside one.
#
# E2E: for end-to-end tests, which start sandboxes themselves. Listing and
# every test run go through e2e-guard (tests/sandbox): an outer private mount
# namespace in which the programs' fixed folders (/etc/vnsipcrl,
# /var/log/tamrix-probe) exist with sentinel files, which must be unchanged
# when the test ends.
#
# Executables labelled `threads` also join the target tamrix_threads_tests,
# which the ThreadSanitizer run builds instead of the whole tree; those
# labelled `no_asan` are left out of an AddressSanitizer tree.
#
# The test's own sources compile at -O0 and as one unit (UNITY_BUILD), so
# helpers in the anonymous namespaces of two sources of one test must not
# share a name (put a shared helper in a header of the folder).
include_guard(GLOBAL)

# The two programs that start tests (tests/sandbox) are built here.
set(TAMRIX_SANDBOX_BIN_DIR ${CMAKE_BINARY_DIR}/tests/sandbox)
set(TAMRIX_SANDBOX_RUN ${TAMRIX_SANDBOX_BIN_DIR}/sandbox-run)
set(TAMRIX_E2E_GUARD ${TAMRIX_SANDBOX_BIN_DIR}/e2e-guard)

function(tamrix_add_gtest name)
  cmake_parse_arguments(ARG "SANDBOX;E2E" "" "SOURCES;LIBS;LABELS;PROPERTIES;SANDBOX_ARGS" ${ARGN})
  # The AddressSanitizer run leaves out the tests labelled no_asan, so its
  # tree does not build them.
  if(TAMRIX_SANITIZE STREQUAL "address" AND "no_asan" IN_LIST ARG_LABELS)
    return()
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # The test's own code compiles unoptimised and as one unit: optimising and
  # instrumenting what GoogleTest's macros expand to costs more than
  # compiling the code under test, and no test checks it. The code under
  # test keeps the level of its build.
  target_compile_options(${name} PRIVATE -O0)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  # In one unit the sources are included files, and gcc then flags the
  # fixtures of their anonymous namespaces as used by a class of another
  # file (the test classes that TEST_F makes); every class is in the unit.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(ARG_SANDBOX OR ARG_E2E)
    add_dependencies(${name} sandbox-run e2e-guard)
  endif()
  if(ARG_SANDBOX)
    target_link_libraries(${name} PRIVATE sandbox_guard sandbox_support)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      ${TAMRIX_SANDBOX_RUN} ${ARG_SANDBOX_ARGS} --)
  elseif(ARG_E2E)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${TAMRIX_E2E_GUARD} --)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES ${ARG_PROPERTIES})
  # The ThreadSanitizer run builds only what its tests need.
  if("threads" IN_LIST ARG_LABELS)
    if(NOT TARGET tamrix_threads_tests)
      add_custom_target(tamrix_threads_tests)
    endif()
    add_dependencies(tamrix_threads_tests ${name})
  endif()
  # Discovery passes PROPERTIES on as one flat list, which would split a
  # list of labels; the labels are set by a file of their own that CTest
  # reads after the discovered tests.
  if(ARG_LABELS)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# tamrix_add_fixture_setup(<name> FOLDER <folder> INPUTS <files or folders...>
#                          COMMAND <command...>)
#
# a test that makes the folder of files other tests need (the command makes
# it), as the CTest fixture <name> (those tests say FIXTURES_REQUIRED <name>).
# INPUTS are what the command reads to make the folder: its scripts and their
# data, the sources of the programs it runs. When scripts/test.sh runs its
# three trees, the first tree's folder serves the other two as long as none
# of the inputs changes (tests/shared-fixture.sh). These runs take a while and
# their tests wait for them, so CTest starts them first (COST): a fresh tree
# has no timings of an earlier run to order by.
function(tamrix_add_fixture_setup name)
  cmake_parse_arguments(ARG "" "FOLDER" "INPUTS;COMMAND" ${ARGN})
  add_test(NAME ${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/shared-fixture.sh ${name} ${ARG_FOLDER} ${ARG_INPUTS} -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} COST 100)
endfunction()
