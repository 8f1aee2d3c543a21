#!/usr/bin/env bash
# Builds runtime_check.c natively and in both VC2003 flavours with the sample
# runtime (the samples' tools and flags from BUILD/samples/flavours.sh), runs
# the 32-bit builds under pe-run and compares each output with the native one.
# usage: runtime_check.sh BUILD WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 work=$2
mkdir -p "$work"
# shellcheck source=/dev/null
. "$build/samples/flavours.sh"
cc -O1 -w -o "$work/native" "$here/runtime_check.c"
"$work/native" >"$work/native.txt"
status=0
for flavour in D03 R03; do
  cflags="${flavour}_CFLAGS[@]" ldflags="${flavour}_LDFLAGS[@]" entry=mainCRTStartup
  [ $flavour = D03 ] && entry=ilt_mainCRTStartup
  "$CLANG_CL" "${COMMON_CFLAGS[@]}" "${!cflags}" "/Fo$work/$flavour.obj" -- "$here/runtime_check.c"
  "$LLD_LINK" "${COMMON_LDFLAGS[@]}" "${!ldflags}" /subsystem:console "/entry:$entry" "/out:$work/$flavour.exe" \
    "$work/$flavour.obj" "$RUNTIME_OBJ_DIR/start_${flavour}_console.obj" "$RUNTIME_OBJ_DIR/crt_${flavour}_console.obj" \
    "$RUNTIME_OBJ_DIR/helpers.lib" "$RUNTIME_OBJ_DIR/kernel32.lib"
  "$build/tools/pe-run/pe-run" "$work/$flavour.exe" >"$work/$flavour.txt"
  if ! diff -u "$work/native.txt" "$work/$flavour.txt"; then
    echo "runtime_check: the $flavour build differs from the host's C library" >&2
    status=1
  fi
done
exit $status
