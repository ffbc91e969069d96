#!/usr/bin/env bash
# Whole plays of real footage through the library against libvpx + libswscale
# (bench/vp8_play_bench.cpp) at 320x240, 640x480 and 1280x720: pans and zooms
# over Debian wallpapers (as bench/footage.sh makes them, 15 fps, 12 s, with
# music), made into movies by `kinobex make` with its defaults.
#
#   bench/vp8_play.sh [--no-setup] [REPETITIONS]   (movies in build-bench/play)
#
# Each size is played at the processor's level and at the SSSE3 and SSE2
# levels (KINOBEX_CPU_LEVEL, with libvpx and libswscale held to the same
# level); where the Wine build of scripts/wine_step.sh is there, the 32-bit
# DLLs play each movie under Wine beside the 64-bit library as well.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
setup=1
[ "${1:-}" = "--no-setup" ] && { setup=0; shift; }
REPS=${1:-7}
[ "$setup" -eq 1 ] && "$ROOT/scripts/setup.sh" footage
BUILD="$ROOT/build-bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-6}" --target kinobex_cli kinobex_vp8_play >/dev/null
K="$BUILD/tools/cli/kinobex"
OUT="$BUILD/play"
mkdir -p "$OUT"
cd "$OUT"

W=/usr/share/wallpapers
seg() {  # name image zoom x y width height
    ffmpeg -v error -y -loop 1 -framerate 15 -i "$2" -vf \
      "crop=2560:1440,scale=5120:2880,zoompan=z='$3':x='$4':y='$5':d=45:s=$6x$7:fps=15,format=yuv444p" \
      -frames:v 45 -c:v ffv1 "seg_$1_$6.mkv"
}
[ -f music.wav ] || ffmpeg -v error -y -i /usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg -t 12 -ar 22050 -ac 2 music.wav
for size in 320x240 640x480 1280x720; do
    w=${size%x*}; h=${size#*x}
    if [ ! -f footage$w.mkv ]; then
        seg path  $W/Path/contents/images/2560x1600.jpg       "1+0.006*on" "iw/2-(iw/zoom/2)" "ih/2-(ih/zoom/2)" $w $h
        seg water $W/BytheWater/contents/images/2560x1600.jpg "1.3" "(iw-iw/zoom)*on/44" "ih/2-(ih/zoom/2)" $w $h
        seg leaf  $W/FallenLeaf/contents/images/2560x1600.jpg "1.4-0.008*on" "iw/2-(iw/zoom/2)" "ih/2-(ih/zoom/2)" $w $h
        seg glow  $W/EveningGlow/contents/images/2560x1600.jpg "1.2+0.004*on" "(iw-iw/zoom)*(1-on/44)" "(ih-ih/zoom)*on/44" $w $h
        printf "file 'seg_%s_$w.mkv'\n" path water leaf glow > list$w.txt
        ffmpeg -v error -y -f concat -safe 0 -i list$w.txt -i music.wav -map 0:v -map 1:a -c:v ffv1 -c:a pcm_s16le footage$w.mkv
    fi
    [ -f k$w.kbx ] || "$K" make footage$w.mkv k$w.kbx >/dev/null 2>&1
    [ -f k$w.ivf ] || /usr/bin/python3 "$ROOT/bench/kbx_to_ivf.py" k$w.kbx k$w.ivf >/dev/null
    for level in "" 2 1; do
        KINOBEX_CPU_LEVEL=$level "$BUILD/bench/kinobex_vp8_play" k$w.kbx k$w.ivf "$REPS"
    done
done

# The 32-bit DLLs under Wine against the 64-bit library, whole plays, CPU
# time of the playing thread (Windows counts it in ticks of about 16 ms, so
# each figure is over 10 plays).
WINE_PLAY="$ROOT/build/wine/bin/kinobex_wine_play_time.exe"
if command -v wine >/dev/null && [ -f "$WINE_PLAY" ]; then
    cmake --build "$BUILD" -j "${JOBS:-6}" --target kinobex_vp8_play_time >/dev/null
    export WINEPREFIX=${KINOBEX_WINEPREFIX:-$ROOT/build/wineprefix} WINEDEBUG=-all
    for w in 320 640 1280; do
        for run in 1 2 3; do
            read -r _ native < <("$BUILD/bench/kinobex_vp8_play_time" k$w.kbx 10)
            read -r _ dll < <(wine "$WINE_PLAY" k$w.kbx 10 2>/dev/null)
            dll=${dll%$'\r'}
            echo "k$w.kbx: 64-bit library $native ms a play, 32-bit DLLs under Wine $dll ms: $(echo "$dll / $native" | bc -l | cut -c1-5)"
        done
    done
fi
