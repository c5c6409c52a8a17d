# Sourced by the build scripts: `configure DIR [cmake options...]` configures
# the tree DIR from the sources. A new tree is generated for Ninja when it is
# installed (scripts/deps.sh installs it): on two cores it builds the plain
# tree in about two thirds of the time of make, whose recursive passes over
# about a hundred targets cost as much processor time as a third of the
# compiles. An existing tree keeps the generator it was made with.
configure() {
  local dir=$1 generator=()
  shift
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$root" -B "$dir" "${generator[@]}" "$@"
}
