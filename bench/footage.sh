#!/usr/bin/env bash
# Figures on real footage: pans and zooms over nature photographs from a
# Debian wallpaper package, 15 fps, 12 s, at 320x240 and 640x480, with music
# from a Debian game package. Each size is made three ways and measured
# against the lossless source:
#   kinobex   `kinobex make` with its defaults (VP8, one 8192-byte block a frame)
#   vp8       libvpx through ffmpeg at the same video bitrate, one pass
#   mpeg1     ffmpeg's MPEG-1 at the same video bitrate
# For each: kbit/s (video), bits per pixel, PSNR-Y and PSNR-RGB (mean squared
# error over all frames, pictures as the decoder gives them: kinobex through
# its own player and colour conversion), and decode frames/s on one thread.
#
#   bench/footage.sh [--no-setup] [OUTDIR]   (default OUTDIR: build-bench/footage)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
setup=1
[ "${1:-}" = "--no-setup" ] && { setup=0; shift; }
OUT=${1:-$ROOT/build-bench/footage}
if [ "$setup" -eq 1 ]; then
    "$ROOT/scripts/setup.sh" footage
fi
cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
cmake --build "$ROOT/build-bench" --target kinobex_cli >/dev/null
K="$ROOT/build-bench/tools/cli/kinobex"
mkdir -p "$OUT"
cd "$OUT"

# ---- the footage ------------------------------------------------------------
"$ROOT/bench/make_footage.sh"

decode_fps() {  # file: frames/s of ffmpeg decoding into 32-bit RGB on one thread
    ffmpeg -threads 1 -benchmark -i "$1" -pix_fmt bgra -f null - 2>&1 |
        awk -v n=180 '/bench: utime/ { sub("utime=", "", $2); sub("s", "", $2); printf "%.0f", n / $2 }'
}

printf '%-8s %-8s %8s %6s %8s %9s %9s\n' size codec kbit/s bpp "PSNR-Y" "PSNR-RGB" "decode/s"
for s in 320 640; do
    w=$s; h=$((s * 3 / 4))
    rm -f k$s.kbx
    "$K" make footage$s.mkv k$s.kbx >/dev/null 2>&1
    /usr/bin/python3 "$ROOT/bench/kbx_to_ivf.py" k$s.kbx k$s.ivf >/dev/null
    video_bits=$(( $(stat -c %s k$s.ivf) * 8 ))
    kbps=$((video_bits / 12000))
    rm -rf play$s
    "$K" play k$s.kbx --out play$s --every 1 --thumbs 0 --no-wav >/dev/null
    start=$(date +%s.%N)
    "$K" play k$s.kbx --out play$s-timing --every 0 --thumbs 0 --no-wav >/dev/null
    kfps=$(echo "180 / ($(date +%s.%N) - $start)" | bc -l | xargs printf '%.0f')
    read -r y rgb < <(/usr/bin/python3 "$ROOT/bench/psnr.py" "play$s/frame%05d.png" src$s.mkv $w $h | awk '{print $4, $7}')
    printf '%-8s %-8s %8d %6.3f %8s %9s %9s\n' ${w}x$h kinobex $kbps "$(echo "$video_bits / (180 * $w * $h)" | bc -l)" "$y" "$rgb" "$kfps"
    ffmpeg -v error -y -i src$s.mkv -c:v libvpx -b:v ${kbps}k -deadline good -cpu-used 0 -auto-alt-ref 0 -threads 1 -pix_fmt yuv420p vp8_$s.webm
    ffmpeg -v error -y -i src$s.mkv -c:v mpeg1video -b:v ${kbps}k -strict -1 -pix_fmt yuv420p mpeg1_$s.mpg
    for c in vp8_$s.webm mpeg1_$s.mpg; do
        bits=$(( $(stat -c %s $c) * 8 ))
        read -r y rgb < <(/usr/bin/python3 "$ROOT/bench/psnr.py" $c src$s.mkv $w $h | awk '{print $4, $7}')
        printf '%-8s %-8s %8d %6.3f %8s %9s %9s\n' ${w}x$h "${c%%_*}" $((bits / 12000)) "$(echo "$bits / (180 * $w * $h)" | bc -l)" "$y" "$rgb" "$(decode_fps $c)"
    done
done
