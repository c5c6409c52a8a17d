#!/usr/bin/env bash
# A real build made twice under different clocks, host names, users and
# directory creation orders: with librvk_env preloaded the outputs are
# byte-identical; without it they differ (the negative control shows the
# test can fail).
#   repro_test.sh <librvk_env.so>
set -euo pipefail
lib=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root (unshare, setpriv)"; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/rvk-repro.XXXXXX")
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
# The unprivileged build must reach the library even when the build tree sits
# in a folder closed to others.
install -m 0755 "$lib" "$root/librvk_env.so"
lib=$root/librvk_env.so
src=$root/src
mkdir "$src"

# The project: a generator that writes what the machine and the moment say
# into a header, a static library, a program embedding __DATE__/__TIME__ and
# the header, and a tar archive of data files and the program's output.
cat >"$src/gen.c" <<'C'
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    char host[64] = "";
    gethostname(host, sizeof(host));
    unsigned char r[8] = {0}, u[8] = {0};
    getrandom(r, sizeof(r), 0);
    int fd = open("/dev/urandom", O_RDONLY);
    if (fd >= 0) { if (read(fd, u, sizeof(u)) < 0) return 1; close(fd); }
    struct timeval tv;
    gettimeofday(&tv, NULL);
    struct stat st;
    char path[512];
    snprintf(path, sizeof(path), "%s/a", argv[1]);
    stat(path, &st);
    printf("#define BUILD_HOST \"%s\"\n#define BUILD_UID %u\n#define BUILD_PID %d\n", host, getuid(), getpid());
    printf("#define BUILD_RANDOM \"%02x%02x%02x%02x%02x%02x%02x%02x-%02x%02x%02x%02x-%d\"\n", r[0], r[1], r[2], r[3],
           r[4], r[5], r[6], r[7], u[0], u[1], u[2], u[3], rand());
    printf("#define BUILD_NOW %ld\n#define BUILD_USEC %ld\n#define BUILD_MTIME %ld\n", (long)time(NULL),
           (long)tv.tv_usec, (long)st.st_mtime);
    printf("#define BUILD_DIRS \"");
    DIR *d = opendir(argv[1]);
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        printf("%s,", e->d_name);
    }
    closedir(d);
    printf("\"\n");
    (void)argc;
    return 0;
}
C
cat >"$src/app.c" <<'C'
#include <stdio.h>
#include "gen.h"
int part1(void);
int part2(void);
int main(void)
{
    printf("built %s %s on %s uid %d pid %d random %s now %d.%d mtime %d dirs %s parts %d\n", __DATE__, __TIME__,
           BUILD_HOST, BUILD_UID, BUILD_PID, BUILD_RANDOM, BUILD_NOW, BUILD_USEC, BUILD_MTIME, BUILD_DIRS,
           part1() + part2());
    return 0;
}
C
echo 'int part1(void) { return 1; }' >"$src/part1.c"
echo 'int part2(void) { return 2; }' >"$src/part2.c"
cat >"$src/build.sh" <<'SH'
set -eu
gcc -O1 -o gen gen.c
./gen data >gen.h
gcc -O1 -c part1.c part2.c
ar rcU libparts.a part1.o part2.o
gcc -O1 -o app app.c libparts.a
./app >app.out
tar -cf - data app.out | cat >dist.tar
tar -tf dist.tar >/dev/null
SH

# build <outdir> <host> <user> <date> <order> [preload]
build() {
  local out=$1 host=$2 user=$3 when=$4 order=$5 preload=${6:-}
  local work=$root/work
  rm -rf "$work"
  mkdir -m 0777 "$work"
  cp "$src"/*.c "$src/build.sh" "$work/"
  mkdir "$work/data"
  for f in $order; do echo "$f" >"$work/data/$f"; done
  touch -d "$when" "$work"/*.c "$work/data"/* "$work/data"
  chmod -R a+rwX "$work"
  local env=(PATH=/usr/bin:/bin TZ=UTC LC_ALL=C HOME="$work")
  if [ -n "$preload" ]; then
    env+=(LD_PRELOAD="$lib" RVK_TIME="2022-02-28 02:42:14"
      RVK_TIMELIST="cc1 gen tar ar" RVK_CGTLIST="gen" RVK_GTDLIST="gen"
      RVK_FILE_TIME_LIST="gen tar ar" RVK_DIRLIST="gen tar" RVK_RANDOMLIST="gen"
      RVK_UIDLIST="gen tar ar" RVK_NAMELIST="gen")
  fi
  local as=()
  if [ "$user" != root ]; then
    as=(setpriv --reuid="$user" --regid="$user" --clear-groups)
  fi
  unshare --uts -- sh -c 'hostname "$1"; shift; cd "$1"; shift; exec "$@"' sh "$host" "$work" \
    "${as[@]}" env -i "${env[@]}" sh build.sh
  mkdir -p "$out"
  cp "$work/app" "$work/app.out" "$work/libparts.a" "$work/dist.tar" "$out/"
}

sums() { (cd "$1" && sha256sum app app.out libparts.a dist.tar); }

build "$root/with-a" hosta root "2001-02-03 04:05:06" "a b c" preload
sleep 1
build "$root/with-b" hostb 65534 "2011-06-07 08:09:10" "c b a" preload
build "$root/without-a" hosta root "2001-02-03 04:05:06" "a b c"
sleep 1
build "$root/without-b" hostb 65534 "2011-06-07 08:09:10" "c b a"

status=0
if ! diff <(sums "$root/with-a") <(sums "$root/with-b"); then
  echo "FAIL: outputs differ under librvk_env"
  cat "$root/with-a/app.out" "$root/with-b/app.out"
  status=1
fi
for f in app.out libparts.a dist.tar; do
  if cmp -s "$root/without-a/$f" "$root/without-b/$f"; then
    echo "FAIL: negative control: $f is identical without librvk_env"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "ok: identical with librvk_env:"
  sums "$root/with-a"
  echo "different without it:"
  cat "$root/without-a/app.out" "$root/without-b/app.out"
fi
exit "$status"
