#!/usr/bin/env bash
# Formats the C and C++ sources with clang-format 14, each file by the nearest
# .clang-format above it: the C style of safestr/ and rvk/, the C++ style of
# the rest (the one at the top of the tree).
#
#   bash scripts/format.sh                 # formats every tracked source in place
#   bash scripts/format.sh --check         # lists the files that would change;
#                                          # exits 1 when there is one
#   bash scripts/format.sh [--check] FILE...   # only these files
#
# Other versions of clang-format lay out some code differently, so the
# script insists on 14 (clang-format-14, or a clang-format that is 14).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

tool=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
    tool=$candidate
    break
  fi
done
if [ -z "$tool" ]; then
  echo "format: clang-format 14 not found (bash scripts/deps.sh installs it)" >&2
  exit 2
fi

cd "$root"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cc' '*.cpp' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 "$tool" -i --style=file
  exit 0
fi

# --check: one line per file whose formatted text differs.
changed=0
for f in "${files[@]}"; do
  if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    changed=1
  fi
done
if [ "$changed" -ne 0 ]; then
  echo "format: the files above are not formatted (bash scripts/format.sh formats them)" >&2
fi
exit "$changed"
