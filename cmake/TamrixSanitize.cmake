# Sanitized builds of the whole tree.
#
#   -DTAMRIX_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DTAMRIX_SANITIZE=thread    ThreadSanitizer
#   -DTAMRIX_FUZZ=ON            the address build with libFuzzer's coverage
#                               (clang only): builds the fuzz targets as
#                               libFuzzer programs (scripts/fuzz-sigv.sh)
#
# The flags go to every target (libraries, programs, the simulated platform
# libraries loaded into them, tests), so this is included before any
# add_subdirectory. Every report is fatal: UndefinedBehaviorSanitizer does not
# recover, and scripts/sanitize.sh runs the tests with halt_on_error and
# fails on any report.
include_guard(GLOBAL)

set(TAMRIX_SANITIZE "" CACHE STRING "Sanitized build: empty, address (with undefined) or thread")
set_property(CACHE TAMRIX_SANITIZE PROPERTY STRINGS "" address thread)

option(TAMRIX_FUZZ "libFuzzer build of the fuzz targets (clang; implies TAMRIX_SANITIZE=address)" OFF)
if(TAMRIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAMRIX_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(TAMRIX_SANITIZE STREQUAL "")
    set(TAMRIX_SANITIZE address)
  elseif(NOT TAMRIX_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "TAMRIX_FUZZ runs under address, not '${TAMRIX_SANITIZE}'")
  endif()
  # Coverage feedback in every object; the fuzz targets link libFuzzer itself.
  set(TAMRIX_FUZZ_FLAGS -fsanitize=fuzzer-no-link)
endif()

# Timing comparisons in tests (pacing, accuracy, overhead) hold only in the
# plain Release build; elsewhere the tests run their code and skip the
# comparison (tests/sandbox/timing.hpp).
if(TAMRIX_SANITIZE STREQUAL "" AND CMAKE_BUILD_TYPE STREQUAL "Release")
  set(TAMRIX_TIMING_CHECKS ON)
else()
  set(TAMRIX_TIMING_CHECKS OFF)
endif()

# tamrix_without_sanitizers(<target>): the target is built and linked
# without instrumentation in every build (programs that only start tests).
function(tamrix_without_sanitizers target)
  if(NOT TAMRIX_SANITIZE STREQUAL "")
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

if(TAMRIX_SANITIZE STREQUAL "")
  return()
elseif(TAMRIX_SANITIZE STREQUAL "address")
  set(TAMRIX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TAMRIX_SANITIZE STREQUAL "thread")
  # -Wno-tsan: Boost.Asio brackets handler calls with std::atomic_thread_fence,
  # which ThreadSanitizer does not model; the handlers themselves pass
  # between threads under the scheduler's mutex, which it does. A race that
  # only the fences would order still shows up as a report.
  set(TAMRIX_SANITIZE_FLAGS -fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(TAMRIX_SANITIZE_WARNINGS -Wno-tsan)
  endif()
else()
  message(FATAL_ERROR "TAMRIX_SANITIZE must be address or thread, not '${TAMRIX_SANITIZE}'")
endif()

# -O1 and line tables (-g1) whatever the build type: reports name files and
# lines, and the tree builds about twice as fast as with -O2 -g.
# The instrumentation makes gcc's -Wmaybe-uninitialized flag values the plain
# build sees initialised (the std::function members of std::regex's states,
# for one); gcc's manual warns that sanitizers raise its false positives. The
# plain build keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TAMRIX_SANITIZE_WARNINGS -Wno-maybe-uninitialized)
endif()
add_compile_options(${TAMRIX_SANITIZE_FLAGS} ${TAMRIX_FUZZ_FLAGS} -fno-omit-frame-pointer -O1 -g1
                    ${TAMRIX_SANITIZE_WARNINGS})
add_link_options(${TAMRIX_SANITIZE_FLAGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The sources ask gcc's macro which sanitizer a build has, which older
  # clang versions (Debian 12's clang 14) do not define.
  if(TAMRIX_SANITIZE STREQUAL "address")
    set(macro __SANITIZE_ADDRESS__)
  else()
    set(macro __SANITIZE_THREAD__)
  endif()
  include(CheckCXXSourceCompiles)
  list(JOIN TAMRIX_SANITIZE_FLAGS " " CMAKE_REQUIRED_FLAGS)
  check_cxx_source_compiles("#ifndef ${macro}\n#error\n#endif\nint main() { return 0; }"
                            TAMRIX_CLANG_DEFINES${macro})
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT TAMRIX_CLANG_DEFINES${macro})
    add_compile_definitions(${macro}=1)
  endif()
  # clang links AddressSanitizer's runtime into each program by default. The
  # instrumented libraries also run in programs that are not instrumented
  # (librvk_env under the compilers, with the runtime preloaded before it),
  # so, as with gcc, every program and library uses the shared runtime, found
  # through the run path. (clang's shared ThreadSanitizer runtime is not
  # ready when libstdc++ registers its first exit handler, so a thread build
  # keeps the runtime in each program; so does the fuzz build, whose fuzz
  # targets libFuzzer links with libstdc++ ahead of a shared runtime.)
  if(TAMRIX_SANITIZE STREQUAL "address" AND NOT TAMRIX_FUZZ)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE TAMRIX_SANITIZER_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan -Wl,-rpath,${TAMRIX_SANITIZER_RUNTIME_DIR})
  endif()
endif()
