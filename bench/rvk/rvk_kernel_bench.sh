#!/usr/bin/env bash
# A real third-party build traced end to end: the Linux kernel from Debian's
# linux-source-6.1 package, `make ARCH=x86_64 tinyconfig`, then
# `make -j<jobs> vmlinux` on <cpus>, out of tree. In one run:
#   1. cost: untraced, traced without header rows, traced with header rows
#      (RVK_TRACE_HDEPS=m, a second compiler run per unit), and bear;
#   2. the traced build with header rows, under `strace -f`: every compiler,
#      assembler, linker, archiver and in-place tool exec has its command
#      row, with its output recorded; every file's last recorded checksum
#      equals sha256sum of the file on disk (vmlinux included); every compile
#      bear saw is a command row;
#   3. two traced builds with the reproducibility lists, by root on one host
#      name and by an unprivileged user on another, at different times:
#      vmlinux and every object byte-identical.
# It takes a long time (seven kernel builds). Needs root (setpriv, unshare),
# the packages linux-source-6.1 flex bison bc libelf-dev libssl-dev cpio kmod
# strace bear sqlite3, and a built tree.
#
#   bench/rvk/rvk_kernel_bench.sh <build dir> [scratch dir]
#   RVK_BENCH_CPUS=0-3 RVK_BENCH_JOBS=4 (defaults) choose the cores and jobs;
#   RVK_BENCH_PHASES="cost verify repro" (default) chooses the parts, which
#   can also run as separate invocations at once on one scratch folder;
#   RVK_BENCH_COST="untraced traced hdeps bear" (default) chooses the builds
#   of the cost part (untraced always runs: the ratios are against it);
#   RVK_BENCH_VERIFY_HDEPS=m (default; mm, or empty for none) the header rows
#   of the build under strace, whose every process start strace stops.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cpus=${RVK_BENCH_CPUS:-0-3}
jobs=${RVK_BENCH_JOBS:-4}
tarball=/usr/src/linux-source-6.1.tar.xz
schema=$repo/rvk/schema/rvk_trace.sql
[ "$(id -u)" -eq 0 ] || { echo "needs root (setpriv, unshare)"; exit 1; }
for f in "$build/rvk/librvk_env.so" "$tarball"; do [ -e "$f" ] || { echo "missing $f"; exit 1; }; done

# Not below /tmp: the ld parser takes nothing below /tmp/ for an input (the
# driver's scratch objects live there).
scratch=${2:-$build/rvk-kernel-bench}
mkdir -p "$scratch"
chmod 0755 "$scratch"
# A private copy of the library, readable by the unprivileged builder and
# safe from rebuilds of the tree while the benchmark runs.
# Left alone when unchanged: another invocation's build may have it mapped.
lib=$scratch/librvk_env.so
cmp -s "$build/rvk/librvk_env.so" "$lib" || install -m 0755 "$build/rvk/librvk_env.so" "$lib"
src=$scratch/linux-source-6.1
if [ ! -f "$src/Makefile" ]; then
  echo "extracting $tarball"
  tar -xf "$tarball" -C "$scratch"
fi
phases=" ${RVK_BENCH_PHASES:-cost verify repro} "
results=$scratch/results-$(echo $phases | tr ' ' '-').txt
: >"$results"
say() { echo "$*" | tee -a "$results"; }
has() { [[ $phases == *" $1 "* ]]; }

# kbuild <label> <out> <user> <host> [VAR=value...]: a fresh tree at <out>,
# made by <user> on host name <host>; "wall user sys" seconds of `make
# vmlinux` go to $scratch/<label>.time, its output to <label>.log. A label
# beginning with "strace-" runs under strace -f; one beginning with "bear-"
# under bear.
kbuild() {
  local label=$1 out=$2 user=$3 host=$4
  shift 4
  rm -rf "$out"
  mkdir -p "$out"
  local as=()
  if [ "$user" != root ]; then
    chown "$user:$user" "$out"
    as=(setpriv --reuid="$user" --regid="$user" --clear-groups)
  fi
  local env=(PATH=/usr/bin:/bin HOME="$out" LC_ALL=C TZ=UTC "$@")
  local make=(make -s -C "$src" O="$out" ARCH=x86_64)
  unshare --uts -- sh -c 'hostname "$1"; shift; exec "$@"' sh "$host" "${as[@]}" env -i PATH=/usr/bin:/bin \
    "${make[@]}" tinyconfig >/dev/null
  local wrap=()
  case $label in
    strace-*) wrap=(strace -f -qq --seccomp-bpf -s 65536 -e trace=execve,clone,clone3,fork,vfork
                    -o "$scratch/$label.strace") ;;
    bear-*) wrap=(bear --output "$scratch/$label.json" --) ;;
  esac
  local TIMEFORMAT='%R %U %S'
  { time unshare --uts -- sh -c 'hostname "$1"; shift; exec "$@"' sh "$host" "${as[@]}" "${wrap[@]}" \
      env -i "${env[@]}" taskset -c "$cpus" "${make[@]}" -j"$jobs" vmlinux >"$scratch/$label.log" 2>&1; } \
    2>"$scratch/$label.time"
  sha256sum "$out/vmlinux" | awk '{print $1}' >"$scratch/$label.vmlinux"
}

newdb() {
  rm -f "$scratch/$1.db"*
  sqlite3 "$scratch/$1.db" <"$schema" >/dev/null
  echo "$scratch/$1.db"
}
trace() { echo LD_PRELOAD="$lib" RVK_TRACE_ENABLE=yes RVK_TRACE_OUTPUT="$1"; }
repro=(RVK_TIME="2022-02-28 02:42:14" RVK_TIMELIST="date" RVK_CGTLIST="date" RVK_NAMELIST="uname hostname"
  RVK_UIDLIST="whoami id")

say "== Linux 6.1 (Debian linux-source-6.1), ARCH=x86_64 tinyconfig, make -j$jobs vmlinux on cpus $cpus"
say "   load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- 1. cost ---------------------------------------------------------------------
if has cost; then
cost=" ${RVK_BENCH_COST:-untraced traced hdeps bear} "
kbuild untraced "$scratch/out-untraced" root rvk-bench
# shellcheck disable=SC2046
[[ $cost != *" traced "* ]] || kbuild traced "$scratch/out-traced" root rvk-bench $(trace "$(newdb traced)")
# shellcheck disable=SC2046
[[ $cost != *" hdeps "* ]] || kbuild hdeps "$scratch/out-hdeps" root rvk-bench $(trace "$(newdb hdeps)") RVK_TRACE_HDEPS=m
[[ $cost != *" bear "* ]] || kbuild bear-run "$scratch/out-bear" root rvk-bench
say
say "== cost (seconds; cpu = user + system of the whole build)"
printf '%-36s %9s %7s %9s %7s\n' build wall ratio cpu ratio | tee -a "$results"
read -r bw bu bs <"$scratch/untraced.time"
for row in "untraced:untraced" "traced, no header rows:traced" "traced, header rows (HDEPS=m):hdeps" \
  "bear:bear-run"; do
  [ -s "$scratch/${row#*:}.time" ] || continue
  read -r w u s <"$scratch/${row#*:}.time"
  awk -v n="${row%%:*}" -v w="$w" -v c="$(echo "$u + $s" | bc)" -v bw="$bw" -v bc="$(echo "$bu + $bs" | bc)" \
    'BEGIN {printf "%-36s %9.1f %7.2f %9.1f %7.2f\n", n, w, w / bw, c, c / bc}' | tee -a "$results"
done
for label in traced hdeps; do
  [ -s "$scratch/$label.time" ] || continue
  say "rows of $label: $(sqlite3 "$scratch/$label.db" "select (select count(*) from build_command_table) || ' commands, ' ||
    (select count(*) from target_file_table) || ' targets, ' || (select count(*) from source_file_table) ||
    ' sources, ' || (select count(*) from head_file_table) || ' headers, ' ||
    (select count(*) from source_head_table) || ' source-header relations'")"
done
# No build step changes under the preload: the objects of the untraced and
# the traced build differ only where the build writes the time.
for label in traced hdeps; do
  [ -s "$scratch/$label.time" ] || continue
  say "objects differing between the untraced and the $label build: $(cd "$scratch/out-untraced" &&
    find . -name '*.o' -print0 | xargs -0 sha256sum | (cd "$scratch/out-$label" && sha256sum --quiet -c - 2>/dev/null) |
    sed 's/: FAILED//' | tr '\n' ' ')"
done
fi

# ---- 2. completeness, checksums, bear -------------------------------------------
# The two builds of the reproducibility check run at one path.
out=$scratch/out-repro
if has verify; then
db=$(newdb verify)
# shellcheck disable=SC2046
kbuild strace-verify "$out" root rvk-a $(trace "$db") RVK_TRACE_HDEPS="${RVK_BENCH_VERIFY_HDEPS-m}" "${repro[@]}"
say "traced with header rows, under strace: $(cat "$scratch/strace-verify.time") (wall user sys)"
cp "$out/vmlinux" "$scratch/vmlinux-a"
find "$out" -name '*.o' -printf '%P\n' | sort | (cd "$out" && xargs sha256sum) >"$scratch/objects-a"
say
say "== the traced build under strace -f (header rows: ${RVK_BENCH_VERIFY_HDEPS-m}, reproducibility lists, root on host rvk-a)"
RVK_CHECK_HDEPS="${RVK_BENCH_VERIFY_HDEPS-m}" \
  python3 "$here/rvk_kernel_check.py" "$db" "$scratch/strace-verify.strace" "$scratch/bear-run.json" "$out" |
  tee -a "$results" || true
fi

# ---- 3. reproducibility ----------------------------------------------------------
if has repro; then
sleep 2
# shellcheck disable=SC2046
kbuild repro-b "$out" 65534 rvk-b $(trace "$(newdb repro-b)") "${repro[@]}"
say
say "== reproducibility: root on rvk-a and uid 65534 on rvk-b, $(cat "$scratch/strace-verify.time" | cut -d' ' -f1)s apart"
if cmp -s "$scratch/vmlinux-a" "$out/vmlinux"; then
  say "vmlinux byte-identical: $(cat "$scratch/repro-b.vmlinux")"
else
  say "vmlinux DIFFERS: $(cat "$scratch/strace-verify.vmlinux") vs $(cat "$scratch/repro-b.vmlinux")"
fi
differ=$( (cd "$out" && sha256sum --quiet -c "$scratch/objects-a" 2>/dev/null) | wc -l)
say "objects: $(wc -l <"$scratch/objects-a"), differing: $differ"
fi
say "results in $results"
