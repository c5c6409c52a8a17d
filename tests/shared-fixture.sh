#!/usr/bin/env bash
# Makes a generated test fixture folder, or copies the one that an earlier
# run of the same generator made for another build tree.
#
#   shared-fixture.sh <name> <folder> <inputs...> -- <generator command...>
#
# The generator command makes <folder>; <inputs> are the files and folders
# it reads to make it (its scripts and their data, the sources of the
# programs it runs). Without TAMRIX_SHARED_FIXTURES every run generates. With
# it set to a folder (scripts/test.sh sets one for its three build trees), a
# run keeps a copy of what it made there, named by <name> and a hash of the
# inputs, this script and the openssl version, and a later run whose hash is
# the same copies that instead of generating again; any change of them makes
# a fresh folder.
set -euo pipefail
usage="usage: shared-fixture.sh <name> <folder> <inputs...> -- <generator command...>"
name=${1:?$usage}
out=${2:?$usage}
shift 2
inputs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  inputs+=("$1")
  shift
done
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
shift

store=${TAMRIX_SHARED_FIXTURES:-}
[ -n "$store" ] || exec "$@"

key=$(
  {
    find "${inputs[@]}" "$0" -type f -print0 | sort -z | xargs -0 cat
    openssl version
  } | sha256sum | cut -c1-16
)
kept="$store/$name-$key"
if [ -d "$kept" ]; then
  rm -rf "$out"
  cp -a "$kept" "$out"
  echo "$name: copied $kept"
  exit 0
fi
"$@"
# Kept whole or not at all: another tree may look for it at the same time.
mkdir -p "$store"
tmp=$(mktemp -d "$store/.$name.XXXXXX")
cp -a "$out/." "$tmp/"
chmod --reference="$out" "$tmp"
mv -T "$tmp" "$kept" 2>/dev/null || rm -rf "$tmp"
