#!/usr/bin/env bash
# What the decoder library's conversion to RGB costs in PSNR on the real
# footage (bench/make_footage.sh: 640x480 and 320x240, 15 fps, 12 s),
# against the lossless source, mean squared error over all frames
# (bench/psnr.py):
#   round trip   the source taken to 4:2:0 as `kinobex make` takes it
#                (libswscale: bicubic, accurate rounding, full chroma), and
#                back to RGB by libswscale's default (its unscaled path: the
#                nearest chroma sample), by libswscale with
#                full_chroma_int+accurate_rnd (bicubic chroma), and by the
#                rows of each build (bench/yuv_rows.cpp): the ceiling each
#                conversion sets, with no coding loss
#   movie        `kinobex make`'s defaults, made once; its VP8 frames
#                decoded by ffmpeg (PSNR-Y of the decoded planes, which our
#                decoder matches bit for bit; RGB by libswscale's default),
#                and played by each build's `kinobex play` (its PNGs)
# PSNR-Y of an RGB picture is of the Y libswscale takes back from it, so it
# moves with the conversion too; the decoded planes' PSNR-Y does not.
#
#   bench/conversion_psnr.sh [--no-setup] [NAME=BUILD ...]
# BUILD: a build directory with tools/cli/kinobex and bench/kinobex_yuv_rows
# (default: build-bench, configured and built here); several are measured
# side by side on the same movie. Files in build-bench/conversion_psnr.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
setup=1
[ "${1:-}" = "--no-setup" ] && { setup=0; shift; }
[ "$setup" -eq 1 ] && "$ROOT/scripts/setup.sh" footage
names=() builds=()
for b in "$@"; do
    if [[ "$b" == *=* ]]; then names+=("${b%%=*}") builds+=("$(realpath "${b#*=}")"); else names+=("$(basename "$b")") builds+=("$(realpath "$b")"); fi
done
if [ ${#builds[@]} -eq 0 ]; then
    cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
    cmake --build "$ROOT/build-bench" -j "${JOBS:-6}" --target kinobex_cli kinobex_yuv_rows >/dev/null
    names=(ours) builds=("$ROOT/build-bench")
fi
OUT="$ROOT/build-bench/conversion_psnr"
mkdir -p "$OUT"
cd "$OUT"
"$ROOT/bench/make_footage.sh"

psnr() {  # decoded source w h: "PSNR-Y PSNR-RGB"
    /usr/bin/python3 "$ROOT/bench/psnr.py" "$1" "$2" "$3" "$4" | awk '{print $4, $7}'
}
row() {  # size what "y rgb"
    read -r y rgb <<<"$3"
    printf '%-8s %-44s %7s %9s\n' "$1" "$2" "$y" "$rgb"
}

printf '%-8s %-44s %7s %9s\n' size picture PSNR-Y PSNR-RGB
for s in 640 320; do
    w=$s h=$((s * 3 / 4))
    ffmpeg -v error -y -i src$s.mkv -sws_flags bicubic+accurate_rnd+full_chroma_int -pix_fmt yuv420p -f rawvideo rt$s.yuv
    raw420=(-f rawvideo -pix_fmt yuv420p -s ${w}x$h -r 15 -i rt$s.yuv)
    ffmpeg -v error -y "${raw420[@]}" -c:v ffv1 rt420_$s.mkv
    row ${w}x$h "round trip, libswscale default" "$(psnr rt420_$s.mkv src$s.mkv $w $h)"
    ffmpeg -v error -y "${raw420[@]}" -sws_flags bicubic+accurate_rnd+full_chroma_int -pix_fmt gbrp -c:v ffv1 rt_full_$s.mkv
    row ${w}x$h "round trip, libswscale full chroma" "$(psnr rt_full_$s.mkv src$s.mkv $w $h)"
    for i in "${!builds[@]}"; do
        "${builds[$i]}/bench/kinobex_yuv_rows" rgb $w $h <rt$s.yuv |
            ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s ${w}x$h -r 15 -i - -pix_fmt gbrp -c:v ffv1 rt_${names[$i]}_$s.mkv
        row ${w}x$h "round trip, ${names[$i]} rows" "$(psnr rt_${names[$i]}_$s.mkv src$s.mkv $w $h)"
    done

    [ -f k$s.kbx ] || "${builds[0]}/tools/cli/kinobex" make footage$s.mkv k$s.kbx >/dev/null 2>&1
    [ -f k$s.ivf ] || /usr/bin/python3 "$ROOT/bench/kbx_to_ivf.py" k$s.kbx k$s.ivf >/dev/null
    row ${w}x$h "movie, VP8 frames by ffmpeg + libswscale" "$(psnr k$s.ivf src$s.mkv $w $h)"
    for i in "${!builds[@]}"; do
        rm -rf play_${names[$i]}_$s
        "${builds[$i]}/tools/cli/kinobex" play k$s.kbx --out play_${names[$i]}_$s --every 1 --thumbs 0 --no-wav >/dev/null 2>&1
        row ${w}x$h "movie, ${names[$i]} kinobex play" "$(psnr "play_${names[$i]}_$s/frame%05d.png" src$s.mkv $w $h)"
    done
done
