# Sourced by the CI scripts: `phase NAME COMMAND...` runs the command and
# prints how long it took ("phase NAME: N s" on stderr), so that a CI log
# shows where its time went. The command's status is returned.
phase() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "phase $name: $((SECONDS - start)) s" >&2
  return "$status"
}

# Tests run four per core: most spend their time waiting (timers, sampling
# intervals, stress durations, child programs). At two per core two cores
# stood idle two thirds of the time; at four the plain suite on two cores
# ended in 167 s in place of 281 s. The timing comparisons of the plain
# build hold on such a busy host (tests/sandbox/timing.hpp).
suite_jobs=$((4 * $(nproc)))

# The sanitized suites run three per core: their processes spend much of
# their time starting and ending (shadow memory, the leak check at exit) and
# waiting, and they compare no timings. On two cores both suites ended
# sooner than at two per core.
sanitized_suite_jobs=$((3 * $(nproc)))
