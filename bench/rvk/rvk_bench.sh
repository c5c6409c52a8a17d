#!/usr/bin/env bash
# Benchmarks of librvk_env, in one run:
#   1. per-call cost of stat, fstat, readdir (10,000 entries), clock_gettime,
#      getpid and a 4 KiB read: no preload / preloaded, program unlisted /
#      preloaded, program listed;
#   2. wall time of a generated 200-file C project built with make -j: no
#      preload / preloaded with lists that name none of the build's programs
#      / preloaded with the reproducible-build lists;
#   3. the same build traced into sqlite vs untraced, traced with header
#      rows (RVK_TRACE_HDEPS=m and mm: a second compiler run per unit), and
#      recorded by bear, and where the traced time goes (build_time_table of
#      a run in log mode "buildtime").
#
#   bench/rvk/rvk_bench.sh <build dir> [jobs] [repeats]
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
jobs=${2:-8}
repeats=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
lib=$build/rvk/librvk_env.so
hookbench=$build/bench/rvk-hook-bench
schema=$repo/rvk/schema/rvk_trace.sql
for f in "$lib" "$hookbench" "$build/tests/sandbox/sandbox-run"; do [ -e "$f" ] || { echo "missing $f (build the project first)"; exit 1; }; done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rvk-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

# ---- 1. per call -------------------------------------------------------------
unlisted_env=(RVK_TIMELIST="cc1 tar" RVK_FILE_TIME_LIST="tar ar" RVK_DIRLIST="tar" RVK_RANDOMLIST="gen"
  RVK_CGTLIST="gen" RVK_INOLIST="tar")
listed_env=(RVK_TIMELIST=rvk-hook-bench RVK_FILE_TIME_LIST=rvk-hook-bench RVK_DIRLIST=rvk-hook-bench
  RVK_RANDOMLIST=rvk-hook-bench RVK_CGTLIST=rvk-hook-bench RVK_INOLIST=rvk-hook-bench)
mkdir "$scratch/hooks"
# One CPU for every run of the per-call measurement: less noise from the
# scheduler and from other load on the machine.
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$(($(nproc) - 1))")
fi
for ((i = 0; i < repeats; i++)); do
  env -i PATH=/usr/bin:/bin "${pin[@]}" "$hookbench" "$scratch/hooks" >>"$scratch/none.txt"
  env -i PATH=/usr/bin:/bin LD_PRELOAD="$lib" "${unlisted_env[@]}" "${pin[@]}" "$hookbench" "$scratch/hooks" \
    >>"$scratch/unlisted.txt"
  env -i PATH=/usr/bin:/bin LD_PRELOAD="$lib" "${listed_env[@]}" "${pin[@]}" "$hookbench" "$scratch/hooks" \
    >>"$scratch/listed.txt"
done
echo "== per-call cost, ns (median of $repeats runs, each the median of 7 rounds)"
printf '%-14s %10s %10s %10s %9s %9s\n' call none unlisted listed unl/none lst/none
for op in stat fstat readdir clock_gettime getpid read4k; do
  n=$(awk -v o=$op '$1 == o {print $2}' "$scratch/none.txt" | median)
  u=$(awk -v o=$op '$1 == o {print $2}' "$scratch/unlisted.txt" | median)
  l=$(awk -v o=$op '$1 == o {print $2}' "$scratch/listed.txt" | median)
  printf '%-14s %10.1f %10.1f %10.1f %9s %9s\n' "$op" "$n" "$u" "$l" "$(ratio "$u" "$n")" "$(ratio "$l" "$n")"
done

# ---- 2. and 3. a 200-file build ---------------------------------------------------
proj=$scratch/proj
mkdir -p "$proj/src"
cat >"$proj/src/common.h" <<'C'
#ifndef COMMON_H
#define COMMON_H
#include <stdio.h>
#include <string.h>
struct item { int id; char name[32]; double weight; };
int checksum(const char *text);
#endif
C
for ((i = 0; i < 200; i++)); do
  {
    echo '#include "common.h"'
    for ((k = 0; k < 8; k++)); do
      cat <<C
static int helper_${i}_${k}(struct item *it, int n)
{
    int acc = 0;
    for (int j = 0; j < n; j++) {
        acc += it[j].id * (j + $k) + (int)(it[j].weight * $i);
        snprintf(it[j].name, sizeof(it[j].name), "item-%d-%d", $i, j);
        acc ^= checksum(it[j].name);
    }
    return acc;
}
C
    done
    echo "int unit_$i(void) { struct item it[4]; memset(it, 0, sizeof(it)); int s = 0;"
    for ((k = 0; k < 8; k++)); do echo "  s += helper_${i}_${k}(it, 4);"; done
    echo "  return s; }"
  } >"$proj/src/unit$i.c"
done
{
  echo '#include "common.h"'
  echo 'int checksum(const char *t) { int h = 0; while (*t) h = h * 31 + *t++; return h; }'
  for ((i = 0; i < 200; i++)); do echo "int unit_$i(void);"; done
  echo 'int main(void) { long s = 0;'
  for ((i = 0; i < 200; i++)); do echo "  s += unit_$i();"; done
  echo '  printf("%ld\n", s); return 0; }'
} >"$proj/src/main.c"
cat >"$proj/Makefile" <<'MK'
UNITS := $(patsubst src/%.c,obj/%.o,$(wildcard src/unit*.c))
all: app
obj/%.o: src/%.c src/common.h | obj
	gcc -O2 -c $< -o $@
obj:
	mkdir -p obj
libunits.a: $(UNITS)
	ar rcs $@ $^
app: obj/main.o libunits.a
	gcc -o $@ obj/main.o libunits.a
	strip $@
clean:
	rm -rf obj libunits.a app
MK

# time_build [wrapper... --] [env...]: "wall cpu" seconds of one clean build
# (cpu: user and system time of make and everything it ran; less disturbed
# by other load on the machine than the wall time)
time_build() {
  local wrap=()
  if [ "${1:-}" = bear ]; then
    wrap=(bear --output "$scratch/cc.json" --)
    shift
  fi
  make -C "$proj" -s clean >/dev/null
  local TIMEFORMAT='%R %U %S'
  { time "${wrap[@]}" env -i PATH=/usr/bin:/bin HOME="$scratch" "$@" make -C "$proj" -s -j"$jobs" >/dev/null; } 2>&1 |
    awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}

repro_env=(LD_PRELOAD="$lib" RVK_TIME="2022-02-28 02:42:14" RVK_TIMELIST="cc1 ar" RVK_FILE_TIME_LIST="ar"
  RVK_UIDLIST="ar" RVK_DIRLIST="make")
trace_env() { echo "RVK_TRACE_ENABLE=yes" "RVK_TRACE_OUTPUT=$1"; }
: >"$scratch/b_none"; : >"$scratch/b_unlisted"; : >"$scratch/b_repro"; : >"$scratch/b_trace"
: >"$scratch/b_hdeps"; : >"$scratch/b_hdeps_mm"; : >"$scratch/b_bear"
for ((i = 0; i < repeats; i++)); do
  time_build >>"$scratch/b_none"
  time_build LD_PRELOAD="$lib" "${unlisted_env[@]}" >>"$scratch/b_unlisted"
  time_build "${repro_env[@]}" >>"$scratch/b_repro"
  rm -f "$scratch/trace.db"*
  sqlite3 "$scratch/trace.db" <"$schema" >/dev/null
  # shellcheck disable=SC2046
  time_build LD_PRELOAD="$lib" $(trace_env "$scratch/trace.db") >>"$scratch/b_trace"
  rm -f "$scratch/hdeps.db"*
  sqlite3 "$scratch/hdeps.db" <"$schema" >/dev/null
  # shellcheck disable=SC2046
  time_build LD_PRELOAD="$lib" $(trace_env "$scratch/hdeps.db") RVK_TRACE_HDEPS=m >>"$scratch/b_hdeps"
  rm -f "$scratch/hdeps_mm.db"*
  sqlite3 "$scratch/hdeps_mm.db" <"$schema" >/dev/null
  # shellcheck disable=SC2046
  time_build LD_PRELOAD="$lib" $(trace_env "$scratch/hdeps_mm.db") RVK_TRACE_HDEPS=mm >>"$scratch/b_hdeps_mm"
  time_build bear >>"$scratch/b_bear"
done
col() { awk -v c="$1" '{print $c}' "$2" | median; }
none=$(col 1 "$scratch/b_none"); none_c=$(col 2 "$scratch/b_none")
echo
echo "== 200-file build, make -j$jobs, seconds (median of $repeats; cpu = user + system of the whole build)"
printf '%-34s %8s %8s %8s %8s\n' build wall ratio cpu ratio
for row in "no preload:b_none" "preloaded, unlisted programs:b_unlisted" "preloaded, reproducible lists:b_repro" \
  "preloaded, traced into sqlite:b_trace" "traced, header rows (HDEPS=m):b_hdeps" \
  "traced, header rows (HDEPS=mm):b_hdeps_mm" "bear:b_bear"; do
  w=$(col 1 "$scratch/${row#*:}"); c=$(col 2 "$scratch/${row#*:}")
  printf '%-34s %8s %8s %8s %8s\n' "${row%%:*}" "$w" "$(ratio "$w" "$none")" "$c" "$(ratio "$c" "$none_c")"
done
echo "rows of the last traced build: $(sqlite3 "$scratch/trace.db" 'select count(*) from build_command_table') commands," \
  "$(sqlite3 "$scratch/trace.db" 'select count(*) from target_file_table') targets," \
  "$(sqlite3 "$scratch/trace.db" 'select count(*) from source_file_table') sources;" \
  "with header rows: $(sqlite3 "$scratch/hdeps.db" 'select count(*) from head_file_table') headers," \
  "$(sqlite3 "$scratch/hdeps.db" 'select count(*) from source_head_table') source-header relations (m)," \
  "$(sqlite3 "$scratch/hdeps_mm.db" 'select count(*) from head_file_table') headers," \
  "$(sqlite3 "$scratch/hdeps_mm.db" 'select count(*) from source_head_table') source-header relations (mm)"

# Where the traced time goes: one run in log mode "buildtime" (which also
# logs every hook, so its absolute times are higher), its messages received
# by a sink bound at /dev/log in a private mount namespace.
rm -f "$scratch/trace.db"*
sqlite3 "$scratch/trace.db" <"$schema" >/dev/null
make -C "$proj" -s clean >/dev/null
python3 - "$scratch/log.sock" <<'PY' &
import socket, sys, os
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(30)
try:
    while True:
        s.recv(65536)
except Exception:
    pass
PY
sink=$!
for k in $(seq 50); do [ -S "$scratch/log.sock" ] && break; sleep 0.1; done
"$build/tests/sandbox/sandbox-run" --bind "$scratch/log.sock:/dev/log" -- \
  env -i PATH=/usr/bin:/bin HOME="$scratch" LD_PRELOAD="$lib" RVK_LOG=buildtime \
  RVK_TRACE_ENABLE=yes RVK_TRACE_OUTPUT="$scratch/trace.db" make -C "$proj" -s -j"$jobs" >/dev/null
kill "$sink" 2>/dev/null || true
echo
echo "== where the traced time goes (log mode buildtime; ms summed over the commands that recorded files)"
sqlite3 -header -column "$scratch/trace.db" "select replace(t.filename, rtrim(t.filename, replace(t.filename, '/', '')), '') as tool, count(*) as commands,
    sum(runtime_ms) as program_ms, sum(total_ms) as traced_total_ms, sum(sha256_ms) as sha256_ms,
    sum(exec_ms) as statements_ms, sum(query_ms) as queries_ms,
    sum(total_ms) - sum(runtime_ms) as overhead_ms
  from build_time_table b join build_command_table c on c.id = b.build_id
  join tool_file_table t on t.id = c.tool_id group by tool order by overhead_ms desc"
