#!/usr/bin/env bash
# Runs the bandwidth accuracy bench as root in a private mount namespace (the
# bench mounts a simulated machine's sysfs tree and writes the run log there),
# with the simulated platform libraries on the loader's path from the start.
#   bandwidth-accuracy-bench.sh <bandwidth-bench binary> <simulated library folder> [benchmark options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bench=$1
libraries=$2
shift 2
exec "$here/../tests/sandbox/sandbox-run" --env "LD_LIBRARY_PATH=$libraries" -- "$bench" "$@"
