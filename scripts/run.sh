#!/usr/bin/env bash
# Installs what is missing, builds what the tour needs (quietly: one line,
# and the build's output only when it fails), installs tamrix-probe into
# build/stage and runs it against a simulated machine: a private mount namespace (never the
# host's /var/log) in which the probe finds the machine's sysfs entries and
# install files at their real paths and the simulated platform libraries.
#
#   bash scripts/run.sh                      # a tour of the commands
#   bash scripts/run.sh -v --fmt json        # one command line of your own
#   TAMRIX_RUN_MACHINE=sim/machines/training-740a.json bash scripts/run.sh
#
# The default machine is the 2-card inference server of sim/machines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"

# Only what the tour runs: the probe, the simulated platform libraries and
# the fixture tool. The build's output is shown only when it fails.
build_log="$root/build/run-build.log"
mkdir -p "$root/build"
echo "Building tamrix-probe and the simulated platform in build/ (output in build/run-build.log) ..."
source "$root/scripts/configure.sh"
if ! { configure "$root/build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$root/build" -j "$(nproc)" --target tamrix-probe tamrix_sim_platform sandbox-run; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "run.sh: the build failed (above, and in $build_log)" >&2
  exit 1
fi

stage="$root/build/stage"
cmake --install "$root/build/probe/Cli" --prefix "$stage" >/dev/null
probe="$stage/tamrix-probe/bin/tamrix-probe"
machine=$(realpath "${TAMRIX_RUN_MACHINE:-$root/sim/machines/inference-2card.json}")

fixture="$root/build/run-machine"
rm -rf "$fixture"
"$root/build/sim/tamrix-sim-fixture" all --machine "$machine" --from "$root/build/sim/lib64" --out "$fixture" >/dev/null

sandbox=("$root/build/tests/sandbox/sandbox-run")
while read -r _kind source target; do
  sandbox+=(--ro-bind "$source:$target")
done < "$fixture/mounts"
sandbox+=(--env "LD_LIBRARY_PATH=$fixture/lib64" --env "TAMRIX_OPP_PATH=$fixture/opp"
          --env "TAMRIX_SIM_MACHINE=$machine")

# Runs each command line (one argument each, split at blanks) and shows its
# exit status, then the operation log of the whole session.
tour='
probe=$1; shift
for line in "$@"; do
  printf "\n\$ tamrix-probe %s\n" "$line"
  status=0
  $probe $line || status=$?
  printf "(exit status %d)\n" "$status"
done
printf "\n--- /var/log/tamrix-probe/tamrix-probe-operation.log\n"
cat /var/log/tamrix-probe/tamrix-probe-operation.log
'

echo "tamrix-probe on $(basename "$machine")"
if [ $# -gt 0 ]; then
  exec "${sandbox[@]}" -- "$probe" "$@"
fi
exec "${sandbox[@]}" -- bash -c "$tour" tour "$probe" \
  "--help" "-v" "--version --fmt json" "-v -h" "-v --format xml" "-x" "-i" "-i -dt" "-ci" \
  "-topo" "--topology --fmt json" "-c" "-c --fmt json" "-bw -t h2d -s 1048576" "-bw -t d2d -s 4096 --fmt json" \
  "-dg -i driver,kora,device"
