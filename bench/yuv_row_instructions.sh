#!/usr/bin/env bash
# Instructions a pixel of the decoder library's YUV rows (bench/yuv_rows.cpp)
# at each processor level and layout, beside libswscale's conversion of the
# same 4:2:0 pictures (SWS_BILINEAR, and with SWS_FULL_CHR_H_INT |
# SWS_ACCURATE_RND, its filtered chroma) held to the same level: callgrind's
# count for 4 pictures less its count for 2, over the pixels of 2 pictures,
# so start-up and the context's set-up drop out. Deterministic: no timing.
#
#   bench/yuv_row_instructions.sh [WIDTH HEIGHT] [BUILD...]
# BUILD: a build directory with bench/kinobex_yuv_rows, or NAME=DIRECTORY
# (default build-bench, configured and built here); given several, their
# figures side by side, under their names.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
W=640 H=480
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then W=$1 H=$2; shift 2; fi
names=() builds=()
for b in "$@"; do
    if [[ "$b" == *=* ]]; then names+=("${b%%=*}") builds+=("${b#*=}"); else names+=("$(basename "$b")") builds+=("$b"); fi
done
if [ ${#builds[@]} -eq 0 ]; then
    cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
    cmake --build "$ROOT/build-bench" -j "${JOBS:-6}" --target kinobex_yuv_rows >/dev/null
    names=(ours) builds=("$ROOT/build-bench")
fi
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

count() {  # command...: instructions callgrind counts
    valgrind --tool=callgrind --callgrind-out-file="$TMP/cg" "$@" >/dev/null 2>"$TMP/log" || { cat "$TMP/log" >&2; return 1; }
    awk '/^summary:/ { print $2 }' "$TMP/cg"
}
per_pixel() {  # command (without FRAMES)...
    local two four
    two=$(count "$@" 2) four=$(count "$@" 4)
    echo "scale=2; ($four - $two) / (2 * $W * $H)" | bc
}

levels=(portable sse2 ssse3 avx2)
# The layouts of codec/output_format.h's table, as the first build has them.
layouts=()
while read -r id name; do layouts[$id]=$name; done < <("${builds[0]}/bench/kinobex_yuv_rows" layouts)
printf '%dx%d pictures, instructions a pixel\n' "$W" "$H"
printf '%-9s %-9s' level layout
for n in "${names[@]}"; do printf ' %9s' "$n"; done
printf ' %9s %9s\n' swscale "sws full"
for level in 0 1 2 3; do
    for format in "${!layouts[@]}"; do
        printf '%-9s %-9s' "${levels[$level]}" "${layouts[$format]}"
        for b in "${builds[@]}"; do
            printf ' %9s' "$(per_pixel "$b/bench/kinobex_yuv_rows" ours $level $format "$W" "$H")"
        done
        y=${builds[0]}/bench/kinobex_yuv_rows
        printf ' %9s %9s\n' "$(per_pixel "$y" swscale $level $format "$W" "$H")" \
            "$(per_pixel "$y" swscale-full $level $format "$W" "$H")"
    done
done
