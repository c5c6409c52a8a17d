#!/usr/bin/env bash
# Formats the C and C++ sources with clang-format 14, each file by the nearest
# .clang-format above it: the C style of safestr/ and rvk/, the C++ style of
# the rest (the one at the top of the tree).
#
#   bash scripts/format.sh                 # formats our tracked sources in place
#                                          # (safestr probe sigv cert rvk sim tests
#                                          # bench oplog checkedopen abi; not
#                                          # fixtures or corpora)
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
folders=(safestr probe sigv cert rvk sim tests bench oplog checkedopen abi)
if [ $# -gt 0 ]; then
  files=("$@")
else
  # Our own sources only: test fixtures and fuzz corpora are data.
  mapfile -t files < <(git ls-files -- "${folders[@]/%//*.c}" "${folders[@]/%//*.h}" \
    "${folders[@]/%//*.cc}" "${folders[@]/%//*.cpp}" "${folders[@]/%//*.hpp}" |
    grep -v -E '/(fixtures|corpus)/' | sort -u)
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$tool" -i --style=file
  exit 0
fi

# --check: one line per file whose formatted text differs (clang-format
# reports each such file; the files are checked in parallel).
mapfile -t changed < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" "$tool" --style=file --dry-run -Werror 2>&1 |
  sed -n -E 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#changed[@]} -ne 0 ]; then
  printf '%s\n' "${changed[@]}"
  echo "format: the files above are not formatted (bash scripts/format.sh formats them)" >&2
  exit 1
fi
