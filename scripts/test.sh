#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the whole suite
# again under AddressSanitizer + UndefinedBehaviorSanitizer and the thread
# tests under ThreadSanitizer (scripts/sanitize.sh). Exits non-zero on any
# failure, compiler warning or sanitizer report. CI runs this (.ci/run).
#
# The plain build treats warnings as errors and leaves out the benchmarks
# (README: Benchmarks builds them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
# The sources are formatted by scripts/format.sh (.clang-format files).
bash "$root/scripts/format.sh" --check
source "$root/scripts/phase.sh"
# Links and includes point downwards through the layers (README: Layout).
phase "layers" bash "$root/scripts/check-layers.sh"
# The generated openssl fixtures (certificates, CRLs, signatures) are made
# once, by the first tree's suite, and copied by the others; each run starts
# afresh (tests/shared-fixture.sh).
export TAMRIX_SHARED_FIXTURES="$root/build-shared-fixtures"
rm -rf "$TAMRIX_SHARED_FIXTURES"
# No test leaves its temporary folders behind (sandbox::TempDir, named
# tamrix-test.* below ${TMPDIR:-/tmp}): after each suite, one made during
# this run and still there fails it. Nothing else on a CI host makes such
# names; the folders of earlier runs are left alone.
temp_dirs() { find "${TMPDIR:-/tmp}/" -maxdepth 1 -name 'tamrix-test.*' -printf '%f\n' | sort; }
earlier_temp_dirs=$(temp_dirs)
no_temp_dirs_left() {
  local left
  left=$(comm -13 <(printf '%s\n' "$earlier_temp_dirs") <(temp_dirs))
  if [ -n "$left" ]; then
    printf 'test: the %s suite left these folders in %s:\n%s\n' "$1" "${TMPDIR:-/tmp}" "$left" >&2
    return 1
  fi
}
phase "build plain" bash "$root/scripts/build.sh" "$root/build" -DTAMRIX_WERROR=ON -DTAMRIX_BUILD_BENCH=OFF
phase "suite plain" ctest --test-dir "$root/build" --output-on-failure -j "$suite_jobs" --timeout 600
no_temp_dirs_left plain
bash "$root/scripts/sanitize.sh" address
no_temp_dirs_left address
bash "$root/scripts/sanitize.sh" thread
no_temp_dirs_left thread
