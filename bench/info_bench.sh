#!/usr/bin/env bash
# `kinobex info` against `ffprobe -count_packets`, by movie length: time and
# peak memory of each on the same content, and the cost per chunk.
#
# The footage is bench/footage.sh's: pans and zooms over Debian wallpapers,
# 15 fps, 12 s, 320x240, with music, made into a movie by `kinobex make`
# with its defaults (two frames a chunk). Movies of 10 s, 1, 10 and 60
# minutes are its chunks over and over (bench/repeat_movie.py); ffprobe
# reads the same VP8 frames, copied into IVF (bench/kbx_to_ivf.py) and then
# into WebM (ffmpeg -c copy), and counts their packets.
#
# Each tool runs ROUNDS times per movie, the two interleaved, after one run
# that warms the page cache; the table gives the median CPU time (user +
# sys), wall time and peak resident memory (the maximum resident set size
# /usr/bin/time -v reports, here from wait4 through bench/rusage.py, which
# also gives the CPU time to the microsecond).
#
#   bench/info_bench.sh [--no-setup] [--before KINOBEX] [--rounds N] [OUTDIR]
#     --before KINOBEX  also measures another kinobex binary (the one before a change)
#     OUTDIR            default build-bench/info
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
setup=1 before="" rounds=5
while [ $# -gt 0 ]; do
    case "$1" in
        --no-setup) setup=0 ;;
        --before) before=$(realpath "$2"); shift ;;
        --rounds) rounds=$2; shift ;;
        -*) echo "info_bench.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
OUT=$(realpath -m "${1:-$ROOT/build-bench/info}")
[ "$setup" -eq 1 ] && "$ROOT/scripts/setup.sh" footage
cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
cmake --build "$ROOT/build-bench" --target kinobex_cli >/dev/null
K="$ROOT/build-bench/tools/cli/kinobex"
mkdir -p "$OUT"
cd "$OUT"

# ---- the footage, as bench/footage.sh makes it -------------------------------
"$ROOT/bench/make_footage.sh"
[ -f k320.kbx ] || "$K" make -y footage320.mkv k320.kbx >/dev/null 2>&1

# ---- the movies: name, chunks (two frames of 1/15 s each) --------------------
lengths=("10s 75" "1min 450" "10min 4500" "60min 27000")
for l in "${lengths[@]}"; do
    read -r name chunks <<<"$l"
    if [ ! -f "m$name.webm" ]; then
        python3 "$ROOT/bench/repeat_movie.py" k320.kbx "m$name.kbx" "$chunks" >/dev/null
        python3 "$ROOT/bench/kbx_to_ivf.py" "m$name.kbx" "m$name.ivf" >/dev/null
        ffmpeg -v error -y -i "m$name.ivf" -c copy "m$name.webm"
        rm -f "m$name.ivf"
    fi
done

# ---- the measurements ---------------------------------------------------------
# measure LABEL CMD...: one run's "cpu wall rss_kib" appended to LABEL.runs
measure() {
    local label=$1; shift
    python3 "$ROOT/bench/rusage.py" "$@" >> "$label.runs" || { echo "info_bench.sh: failed: $*" >&2; exit 1; }
}
median() {  # FILE COLUMN
    sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
tools=(kinobex ffprobe)
[ -n "$before" ] && tools=(before kinobex ffprobe)
run_tool() {  # TOOL NAME
    case "$1" in
        kinobex) measure "$2.kinobex" "$K" info "m$2.kbx" ;;
        before) measure "$2.before" "$before" info "m$2.kbx" ;;
        ffprobe) measure "$2.ffprobe" ffprobe -v error -count_packets -select_streams v:0 \
                     -show_entries stream=nb_read_packets -of csv=p=0 "m$2.webm" ;;
    esac
}
for l in "${lengths[@]}"; do
    read -r name chunks <<<"$l"
    for t in "${tools[@]}"; do rm -f "$name.$t.runs"; run_tool "$t" "$name"; rm -f "$name.$t.runs"; done  # warm
    for _ in $(seq "$rounds"); do
        for t in "${tools[@]}"; do run_tool "$t" "$name"; done
    done
done

# us/chunk: the CPU time over the chunks; above 10 s: what a chunk adds, the
# 10 s movie's time (mostly starting the program) taken off.
printf '%-6s %6s | %-8s %8s %7s %9s %8s %14s\n' length chunks tool "cpu s" "wall s" "peak MiB" "us/chunk" \
    "above 10 s"
declare -A base
for l in "${lengths[@]}"; do
    read -r name chunks <<<"$l"
    for t in "${tools[@]}"; do
        f="$name.$t.runs"
        cpu=$(median "$f" 1) wall=$(median "$f" 2) rss=$(median "$f" 3)
        above="-"
        if [ -z "${base[$t]:-}" ]; then
            base[$t]="$cpu $chunks"
        else
            read -r c0 n0 <<<"${base[$t]}"
            above=$(printf '%.2f' "$(echo "($cpu - $c0) * 1000000 / ($chunks - $n0)" | bc -l)")
        fi
        printf '%-6s %6d | %-8s %8.4f %7.4f %9.1f %8.2f %14s\n' "$name" "$chunks" "$t" "$cpu" "$wall" \
            "$(echo "$rss / 1024" | bc -l)" "$(echo "$cpu * 1000000 / $chunks" | bc -l)" "$above"
    done
done
