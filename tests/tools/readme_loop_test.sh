#!/usr/bin/env bash
# The host loop of README.md ("Using the library"), built as it stands
# against the library and played on a movie the tool makes: it must reach
# the last frame, see the sound end once and stop asking for halves then.
#
#   readme_loop_test.sh README TOOL INCLUDE_DIR LIBRARY WORK_DIR CC [FLAGS...]
set -euo pipefail
readme=$1 tool=$2 include=$3 library=$4 work=$5 cc=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The first C block after the heading.
awk '/^## Using the library/ { on = 1 } on && /^```c$/ { take = 1; next } take && /^```$/ { exit } take' \
    "$readme" >readme_loop.inc
[ -s readme_loop.inc ] || { echo "readme_loop_test: no C block under 'Using the library'" >&2; exit 1; }
"$cc" -std=c99 -Wall -Werror -Wno-unused-variable "$@" -I"$include" -I. "$here/readme_loop_harness.c" \
    -o loop "$library" -Wl,-rpath,"$(dirname "$library")"
"$tool" make --pattern --duration 2 --fps 15 --rate 22050 --sound-mode stereo --size 320x240 intro.kbx >/dev/null
./loop
