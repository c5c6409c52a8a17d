#!/usr/bin/env bash
# Checks the library layering: no cycles between CMake targets, and every
# include of the probe points at its own library or one it links
# (scripts/check_layers.py). Configures a scratch tree (no build) and exits
# non-zero on a fault.
#
#   bash scripts/check-layers.sh [scratch dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$(mktemp -d)}
mkdir -p "$dir/.cmake/api/v1/query"
touch "$dir/.cmake/api/v1/query/codemodel-v2"
cmake -S "$root" -B "$dir" --graphviz="$dir/deps.dot" >/dev/null
python3 "$root/scripts/check_layers.py" "$root" "$dir"
