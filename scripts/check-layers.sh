#!/usr/bin/env bash
# Checks the library layering (scripts/check_layers.py): no cycles between
# CMake targets, every link and include pointing downwards in the order of
# the layers, every include reaching a library its file links, and the rules
# that have no exception (the product never includes the simulated platform
# or the tests; rvk/ and safestr/ include nothing of ours but safestr/).
# Configures a scratch tree (no build) and exits non-zero on a fault.
#
#   bash scripts/check-layers.sh [scratch dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  dir=$1
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
mkdir -p "$dir/.cmake/api/v1/query"
touch "$dir/.cmake/api/v1/query/codemodel-v2"
cmake -S "$root" -B "$dir" -DTAMRIX_BUILD_BENCH=OFF --graphviz="$dir/deps.dot" >/dev/null
python3 "$root/scripts/check_layers.py" "$root" "$dir"
