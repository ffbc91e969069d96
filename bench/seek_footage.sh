#!/usr/bin/env bash
# Seeks in a 10-minute 640x480 25 fps movie of real footage against libav's
# accurate seek in a WebM holding the same VP8 frames.
#
# The footage: pans and zooms over eight Debian wallpapers, 3 s each, looped
# to 10 minutes, with music from a Debian game package (looped as well).
# `kinobex make` writes it with its defaults, and again at two other
# --keyframe-interval values for the table of seek time against file size;
# bench/kbx_to_ivf.py and `ffmpeg -c copy` put each movie's VP8 frames into a
# WebM. ffmpeg's psnr filter gives each interval's picture quality (make
# holds the bitrate, so the interval shows there more than in the size).
# Then kinobex_bench_seek_footage times the seeks (CPU time, median of
# repetitions) and checks each picture against a straight play.
#
#   bench/seek_footage.sh [--no-setup] [--remake] [--reps N] [--budget S] [OUTDIR]
#
#   --remake    write the movies again (the footage is kept)
#   --reps N    repetitions of each case, at most (default 7)
#   --budget S  CPU seconds after which a case stops repeating (default 10)
#   OUTDIR      default build-bench/seek
#
# Everything is kept in OUTDIR: a second run reuses the footage, the movies
# and their PSNR (the first run spends some 20 minutes writing them). The
# movies are written again by themselves when the code that writes them
# (tools/, movie/) differs from the one that wrote them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
setup=1
remake=0
bench_args=()
OUT=$ROOT/build-bench/seek
while [ $# -gt 0 ]; do
    case "$1" in
        --no-setup) setup=0 ;;
        --remake) remake=1 ;;
        --reps) bench_args+=(--reps "$2"); shift ;;
        --budget) bench_args+=(--budget "$2"); shift ;;
        -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0"; exit 0 ;;
        -*) echo "seek_footage.sh: unknown argument '$1'" >&2; exit 2 ;;
        *) OUT=$1 ;;
    esac
    shift
done
if [ "$setup" -eq 1 ]; then
    "$ROOT/scripts/setup.sh" footage bench
fi
cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
cmake --build "$ROOT/build-bench" -j 6 --target kinobex_cli kinobex_bench_seek_footage >/dev/null
K="$ROOT/build-bench/tools/cli/kinobex"
mkdir -p "$OUT"
cd "$OUT"

# ---- the footage: 24 s of pictures, listed 25 times --------------------------
FPS=25
SEG=75  # frames a wallpaper
LOOPS=25
W=/usr/share/wallpapers
seg() {  # name wallpaper zoom x y
    [ -s "seg_$1.mkv" ] && return 0
    ffmpeg -v error -y -loop 1 -framerate $FPS -i "$W/$2/contents/images/2560x1600.jpg" -vf \
      "crop=2133:1600,scale=4266:3200,zoompan=z='$3':x='$4':y='$5':d=$SEG:s=640x480:fps=$FPS,format=yuv444p" \
      -frames:v $SEG -c:v ffv1 "seg_$1.tmp.mkv"
    mv "seg_$1.tmp.mkv" "seg_$1.mkv"
}
last=$((SEG - 1))
seg path   Path         "1+0.0036*on"   "iw/2-(iw/zoom/2)"           "ih/2-(ih/zoom/2)"
seg water  BytheWater   "1.3"           "(iw-iw/zoom)*on/$last"      "ih/2-(ih/zoom/2)"
seg leaf   FallenLeaf   "1.4-0.0048*on" "iw/2-(iw/zoom/2)"           "ih/2-(ih/zoom/2)"
seg glow   EveningGlow  "1.2+0.0024*on" "(iw-iw/zoom)*(1-on/$last)"  "(ih-ih/zoom)*on/$last"
seg autumn Autumn       "1.25"          "(iw-iw/zoom)*(1-on/$last)"  "(ih-ih/zoom)/3"
seg ripple ColdRipple   "1+0.004*on"    "(iw-iw/zoom)/2"             "(ih-ih/zoom)*0.6"
seg kite   Kite         "1.35"          "(iw-iw/zoom)*0.4"           "(ih-ih/zoom)*on/$last"
seg stands OneStandsOut "1.5-0.004*on"  "(iw-iw/zoom)*on/$last"      "(ih-ih/zoom)/2"
if [ ! -s footage.ffconcat ]; then
    {
        echo "ffconcat version 1.0"
        for _ in $(seq $LOOPS); do printf "file 'seg_%s.mkv'\n" path water leaf glow autumn ripple kite stands; done
    } > footage.ffconcat.tmp
    mv footage.ffconcat.tmp footage.ffconcat
fi
seconds=$((LOOPS * 8 * SEG / FPS))
if [ ! -s music.wav ]; then
    ffmpeg -v error -y -stream_loop -1 -i /usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg -t $seconds \
        -ar 22050 -ac 2 music.tmp.wav
    mv music.tmp.wav music.wav
fi

# ---- the movies ---------------------------------------------------------------
# What wrote them: the movie writer and the tool, committed and not.
stamp=$({ git -C "$ROOT" rev-parse HEAD:tools HEAD:movie 2>/dev/null || true
          git -C "$ROOT" diff HEAD -- tools movie 2>/dev/null || true; } | sha1sum | cut -c1-16)
if [ "$remake" -eq 1 ] || [ "$(cat movies.stamp 2>/dev/null)" != "$stamp" ]; then
    rm -f k*.kbx k*.ivf k*.webm k*.psnr movies.stamp
fi
default_interval=$("$K" make --help | sed -n 's/.*--keyframe-interval[^0-9]*\([0-9][0-9]*\).*/\1/p')
[ -n "$default_interval" ] || { echo "seek_footage.sh: cannot read make's default --keyframe-interval" >&2; exit 1; }
intervals=("$default_interval")
for i in 25 100; do [ "$i" = "$default_interval" ] || intervals+=("$i"); done
make_movie() {  # interval
    local m=k$1.kbx args=()
    [ "$1" = "$default_interval" ] || args=(--keyframe-interval "$1")
    [ -s "$m" ] && [ -s "k$1.webm" ] && return 0
    rm -f "$m" "k$1.tmp.kbx"
    "$K" make footage.ffconcat --sound music.wav "${args[@]}" "k$1.tmp.kbx" > "k$1.make.log" 2>&1 ||
        { cat "k$1.make.log" >&2; return 1; }
    mv "k$1.tmp.kbx" "$m"
    /usr/bin/python3 "$ROOT/bench/kbx_to_ivf.py" "$m" "k$1.ivf" >/dev/null
    ffmpeg -v error -y -i "k$1.ivf" -c copy "k$1.tmp.webm"
    mv "k$1.tmp.webm" "k$1.webm"
}
# Each make keeps about two cores busy: two at a time.
pids=()
for i in "${intervals[@]}"; do
    if [ ! -s "k$i.kbx" ] || [ ! -s "k$i.webm" ]; then
        echo "seek bench: writing k$i.kbx (key-frame interval $i)"
        make_movie "$i" & pids+=($!)
        if [ ${#pids[@]} -ge 2 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
    fi
done
for p in "${pids[@]}"; do wait "$p"; done
for i in "${intervals[@]}"; do [ -s "k$i.kbx" ] && [ -s "k$i.webm" ] || { echo "seek bench: k$i missing" >&2; exit 1; }; done
echo "$stamp" > movies.stamp
for i in "${intervals[@]}"; do
    { tr '\r' '\n' < "k$i.make.log" | grep -m1 "wrote" || true; } 2>/dev/null | sed 's/^/  /; s/\.tmp\.kbx/.kbx/'
done

# ---- what the key frames cost -------------------------------------------------
# make holds the bitrate, so a shorter key-frame interval shows in the picture
# more than in the file size: PSNR of the VP8 frames (as libav decodes the WebM)
# against the footage, luma and the mean of the three planes.
psnr() {  # interval
    [ -s "k$1.psnr" ] && return 0
    ffmpeg -nostats -threads 2 -i "k$1.webm" -threads 2 -i footage.ffconcat \
        -lavfi "[1:v]format=yuv420p[ref];[0:v][ref]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.]*\) .*average:\([0-9.]*\) .*/\1 \2/p' > "k$1.psnr.tmp"
    [ -s "k$1.psnr.tmp" ] && mv "k$1.psnr.tmp" "k$1.psnr"
}
pids=()
for i in "${intervals[@]}"; do psnr "$i" & pids+=($!); done
for p in "${pids[@]}"; do wait "$p"; done
echo "key-frame interval: picture quality at make's bitrate"
printf '  %-9s %8s %10s\n' interval "PSNR-Y" "PSNR-YUV"
for i in "${intervals[@]}"; do
    read -r y avg < "k$i.psnr" || { echo "seek bench: no PSNR for k$i" >&2; exit 1; }
    printf '  %-9s %8.2f %10.2f\n' "$i" "$y" "$avg"
done

# ---- the benchmark --------------------------------------------------------------
movies=()
for i in "${intervals[@]}"; do movies+=("$i" "k$i.kbx" "k$i.webm"); done
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
"$ROOT/build-bench/bench/kinobex_bench_seek_footage" "${bench_args[@]}" "${movies[@]}"
