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
phase "build plain" bash "$root/scripts/build.sh" "$root/build" -DTAMRIX_WERROR=ON -DTAMRIX_BUILD_BENCH=OFF
phase "suite plain" ctest --test-dir "$root/build" --output-on-failure -j "$suite_jobs" --timeout 600
bash "$root/scripts/sanitize.sh" address
bash "$root/scripts/sanitize.sh" thread
