#!/usr/bin/env bash
# Builds the signature library's decoder fuzz target with clang and libFuzzer
# (the CMake setting TAMRIX_FUZZ: AddressSanitizer, UndefinedBehaviorSanitizer
# and coverage) and runs it from the committed corpus, tests/sigv/fuzz/corpus.
#
#   scripts/fuzz-sigv.sh [seconds per job (default 60)] [jobs (default 1)]
#
# Work files go to build-fuzz-sigv/ (ignored by git): the build tree, the
# corpus the run grows and any crash inputs (crash-*). Once its fault is
# fixed, a crash input joins tests/sigv/fuzz/corpus (keep it small), which
# every build replays as the test sigv_fuzz_corpus. Not run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-1}
out="$root/build-fuzz-sigv"
command -v clang++ >/dev/null || { echo "fuzz-sigv: clang++ not found" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$out/tree" -DCMAKE_BUILD_TYPE=Release -DTAMRIX_FUZZ=ON \
  -DTAMRIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$out/tree" -j "$(nproc)" --target sigv_decode_fuzz

mkdir -p "$out/corpus"
cd "$out"
"$out/tree/tests/sigv/sigv_decode_fuzz" -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" -max_len=8192 \
  -artifact_prefix="$out/" "$out/corpus" "$root/tests/sigv/fuzz/corpus"
