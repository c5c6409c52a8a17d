#!/usr/bin/env bash
# Checks what librvk_env shows the processes it is preloaded into:
#   - its only dependency is the C library;
#   - it exports exactly the names of its version script;
#   - it calls none of the environment functions by name: a program that
#     defines its own (bash does) would get the calls, and the environment
#     the program hands to its children would never change;
#   - it runs no constructor but its own (the toolchain's frame_dummy aside)
#     and needs no C++ runtime or unwinder.
#   check_exports.sh <librvk_env.so> <librvk_env.map>
set -euo pipefail
lib=$1
map=$2
fail=0

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
  echo "dependencies: expected only libc.so.6, got: $needed"
  fail=1
fi

want=$(grep -oE '^ +[A-Za-z_][A-Za-z_0-9]*;' "$map" | tr -d ' ;' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$want" != "$have" ]; then
  echo "exports differ from the version script (< script only, > library only):"
  diff <(echo "$want") <(echo "$have") || true
  fail=1
fi

undefined=$(nm -D --undefined-only "$lib" | awk '{print $2}' | grep -vE '^__cxa_finalize' | grep -E '^(__cxa_|_Unwind_|__gxx_|_ZN|sqlite3_)' || true)
if [ -n "$undefined" ]; then
  echo "unexpected undefined symbols: $undefined"
  fail=1
fi

env_calls=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' |
  grep -xE '(secure_)?getenv|setenv|unsetenv|putenv|clearenv' | tr '\n' ' ' || true)
if [ -n "$env_calls" ]; then
  echo "environment functions called by name: $env_calls"
  fail=1
fi

# Constructors: the init array holds the toolchain's frame_dummy and rvk_init.
# A slot's address is the addend of the slot's relative relocation; ld also
# writes it into the slot, lld leaves the slot zero.
read -r start size < <(readelf -SW "$lib" | sed 's/^ *\[ *[0-9]*\]//' | awk '$1 == ".init_array" {print $3, $5}')
read -r -a words <<<"$(objdump -s -j .init_array "$lib" | awk '/^ [0-9a-f]+ /{print $2, $3, $4, $5}')"
hex=$(printf '%s' "${words[@]}")
relocations=$(readelf -rW "$lib")
ctors=()
for ((i = 0; i + 16 <= ${#hex}; i += 16)); do
  slot=$(printf '%016x' $((16#$start + i / 2)))
  addend=$(awk -v o="$slot" '$1 == o && $3 ~ /RELATIVE$/ {print $4}' <<<"$relocations")
  if [ -n "$addend" ]; then
    addr=$(printf '%016x' "0x$addend")
  else
    le=${hex:i:16}
    addr=""
    for ((j = 14; j >= 0; j -= 2)); do addr+=${le:j:2}; done
    addr=$(printf '%016x' "0x$addr")
  fi
  name=$(nm "$lib" | awk -v a="$addr" '$1 == a && ($2 == "t" || $2 == "T") {print $3}' | head -1)
  ctors+=("${name:-?}")
done
for c in "${ctors[@]}"; do
  case "$c" in
    rvk_init|frame_dummy) ;;
    *) echo "unexpected constructor: $c"; fail=1 ;;
  esac
done
printf '%s\n' "${ctors[@]}" | grep -qx rvk_init || { echo "rvk_init is not a constructor"; fail=1; }

if [ "$fail" -eq 0 ]; then
  echo "ok: only libc.so.6; $(echo "$have" | wc -l) exports as scripted; constructors: ${ctors[*]}"
fi
exit "$fail"
