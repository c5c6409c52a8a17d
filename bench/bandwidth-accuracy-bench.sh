#!/usr/bin/env bash
# Runs the bandwidth accuracy bench as root in a private mount namespace (the
# bench mounts a simulated machine's sysfs tree and writes the run log there),
# with the simulated platform libraries on the loader's path from the start.
#   bandwidth-accuracy-bench.sh <sandbox-run> <bandwidth-bench binary> <simulated library folder> [benchmark options...]
# <sandbox-run> is the test tree's sandbox runner (<build>/tests/sandbox/sandbox-run).
set -euo pipefail
runner=$1
bench=$2
libraries=$3
shift 3
exec "$runner" --env "LD_LIBRARY_PATH=$libraries" -- "$bench" "$@"
