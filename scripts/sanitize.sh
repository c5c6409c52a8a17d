#!/usr/bin/env bash
# Builds the whole tree with sanitizers and runs the tests under them. Exits
# non-zero on a failed test and on any sanitizer report, also one from a
# program that a test ran and whose failure the test did not see.
#
#   bash scripts/sanitize.sh address   # AddressSanitizer + UndefinedBehaviorSanitizer
#                                      # (leaks included): every test but those
#                                      # labelled no_asan; tree in build-asan/
#   bash scripts/sanitize.sh thread    # ThreadSanitizer: the tests labelled
#                                      # threads; tree in build-tsan/
#
# Extra arguments go to ctest (e.g. -R SparseMemory). Reports are written to
# <tree>/sanitizer-reports/ (one file per reporting process) and shown at the
# end; each run starts with an empty folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-}
shift || true
# clang builds the address tree: it compiles it in about three quarters of
# gcc's time, and its instrumented programs run the suite on about two thirds
# of the processor time. The thread tree and the plain one are gcc's.
case "$mode" in
  address) dir="$root/build-asan"; select=(-LE no_asan); target=()
           compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  # The thread run builds only what its tests need.
  thread)  dir="$root/build-tsan"; select=(-L threads); target=(--target tamrix_threads_tests)
           compilers=() ;;
  *) echo "usage: scripts/sanitize.sh address|thread [ctest arguments...]" >&2; exit 2 ;;
esac

bash "$root/scripts/deps.sh"
source "$root/scripts/configure.sh"
configure "$dir" -DCMAKE_BUILD_TYPE=Release "${compilers[@]}" \
  -DTAMRIX_SANITIZE="$mode" -DTAMRIX_BUILD_BENCH=OFF >/dev/null
source "$root/scripts/phase.sh"
phase "build $mode" cmake --build "$dir" -j "$(nproc)" "${target[@]}"

# Tests run programs as other users and inside private mount namespaces; the
# folder is reachable and writable for all of them.
reports="$dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"

# Every report stops the process (halt_on_error; UndefinedBehaviorSanitizer
# is built not to recover) and lands in $reports.
common="halt_on_error=1:print_stacktrace=1"
# intercept_tls_get_addr=0: the __tls_get_addr interceptor of clang 14's
# sanitizer runtime takes a dynamic TLS block that starts 16 bytes into a page
# for a block of an old glibc layout and records a garbage range for it; at
# exit LeakSanitizer's tracer faults on that range ("Tracer caught signal 11")
# and the program ends with 1, whatever it did. A live thread whose dlopen'd
# library (the simulated runtime) has its TLS at that offset is enough. A
# fault of the runtime, fixed in LLVM 17.
asan="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export ASAN_OPTIONS="$common:$asan:intercept_tls_get_addr=0:log_path=$reports/asan"
export UBSAN_OPTIONS="$common:log_path=$reports/ubsan"
export TSAN_OPTIONS="$common:second_deadlock_stack=1:log_path=$reports/tsan"

status=0
phase "suite $mode" ctest --test-dir "$dir" --output-on-failure -j "$sanitized_suite_jobs" --timeout 600 "${select[@]}" "$@" || status=$?

# A report stops its process, which fails the test that sees it. A test may
# also run a program expecting it to fail, so the reports are looked for
# too: AddressSanitizer, LeakSanitizer and ThreadSanitizer write to
# $reports (ending each report with a SUMMARY line; other lines there are
# notes such as a printf format the interceptor does not check), and
# UndefinedBehaviorSanitizer, beside AddressSanitizer, writes to stderr, which
# ctest keeps in Testing/Temporary/LastTest.log.
pattern='^SUMMARY: [A-Za-z]+Sanitizer|^(==[0-9]+==)?(ERROR|WARNING): [A-Za-z]+Sanitizer: [a-z-]+|:[0-9]+:[0-9]+: runtime error: '
mapfile -t found < <(grep -l -E "$pattern" "$reports"/* 2>/dev/null || true)
for f in "${found[@]}"; do
  printf '\n===== %s\n' "$f" >&2
  cat "$f" >&2
done
log="$dir/Testing/Temporary/LastTest.log"
if [ -f "$log" ] && grep -q -E "$pattern" "$log"; then
  printf '\n===== sanitizer output in %s\n' "$log" >&2
  grep -E -B2 -A20 "$pattern" "$log" >&2
  found+=("$log")
fi
if [ ${#found[@]} -gt 0 ]; then
  echo "sanitize: sanitizer reports in ${found[*]}" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "sanitize: $mode run clean"
exit "$status"
