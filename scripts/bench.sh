#!/usr/bin/env bash
# Builds and runs the benchmarks and prints the ratios:
#   - ADPCM decode of 5 minutes of sound against libavcodec and memcpy
#   - VP8 decode with conversion to XRGB8888 (320x240, 640x480, 1920x1080)
#     against libvpx and libavcodec, one thread each
#   - whole movies (50, 100, 200, 400 MB) streamed with a null decoder against
#     a plain read() loop, by movie length and by buffer size
#   - instructions per Streamer_Stream call by pump state (callgrind)
#
#   scripts/bench.sh [--no-setup] [--quick]
#
# Release build in build-bench (-DKINOBEX_BENCH=ON). The movies are written
# to build-bench/movies once and read before the run so they come from the
# page cache. --quick: one repetition, only the 50 MB movie.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
BUILD="$ROOT/build-bench"
MOVIES="$BUILD/movies"

setup=1
quick=0
for arg in "$@"; do
    case "$arg" in
        --no-setup) setup=0 ;;
        --quick) quick=1 ;;
        -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0"; exit 0 ;;
        *) echo "bench.sh: unknown argument '$arg'" >&2; exit 2 ;;
    esac
done
if [ "$setup" -eq 1 ]; then
    "$ROOT/scripts/setup.sh" bench || { echo "bench.sh: setup failed" >&2; exit 1; }
fi

JOBS=$(nproc 2>/dev/null || echo 2)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target kinobex_bench_adpcm kinobex_bench_stream kinobex_pump_driver \
    kinobex_bench_vp8

sizes=(50 100 200 400)
reps=5
if [ "$quick" -eq 1 ]; then sizes=(50); reps=1; fi
mkdir -p "$MOVIES"
for mb in "${sizes[@]}"; do
    movie="$MOVIES/movie-$mb.kbx"
    if [ ! -s "$movie" ]; then
        echo "bench: writing $movie"
        "$BUILD/bench/kinobex_pump_driver" make "$movie.tmp" "$mb" && mv "$movie.tmp" "$movie"
    fi
done
# Only the sizes asked for take part.
RUN_MOVIES="$BUILD/movies-run"
rm -rf "$RUN_MOVIES" && mkdir -p "$RUN_MOVIES"
for mb in "${sizes[@]}"; do ln -s "$MOVIES/movie-$mb.kbx" "$RUN_MOVIES/movie-$mb.kbx"; done
cat "$MOVIES"/movie-*.kbx >/dev/null

common=(--benchmark_repetitions=$reps --benchmark_enable_random_interleaving=true
        --benchmark_report_aggregates_only=true --benchmark_out_format=json)
echo "=== ADPCM decode"
"$BUILD/bench/kinobex_bench_adpcm" "${common[@]}" --benchmark_out="$BUILD/adpcm.json" >/dev/null
echo "=== VP8 decode"
"$BUILD/bench/kinobex_bench_vp8" "${common[@]}" --benchmark_out="$BUILD/vp8.json" >/dev/null
echo "=== streaming"
"$BUILD/bench/kinobex_bench_stream" "$RUN_MOVIES" "${common[@]}" --benchmark_out="$BUILD/stream.json" >/dev/null

echo
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
python3 "$ROOT/bench/ratios.py" adpcm "$BUILD/adpcm.json"
python3 "$ROOT/bench/ratios.py" vp8 "$BUILD/vp8.json"
python3 "$ROOT/bench/ratios.py" stream "$BUILD/stream.json"

if command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
    small="$BUILD/movies/movie-20.kbx"
    [ -s "$small" ] || "$BUILD/bench/kinobex_pump_driver" make "$small" 20
    echo "Instructions (callgrind, 20 MB movie, 1 MB buffer; user space only, read() itself not counted)"
    for mode in adpcm raw none; do
        out="$BUILD/callgrind.$mode.out"
        calls=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
                "$BUILD/bench/kinobex_pump_driver" play "$small" 1048576 1 "$mode" 2>/dev/null | sed -n 's/.*calls \([0-9]*\).*/\1/p')
        echo " sound $mode:"
        python3 "$ROOT/bench/ratios.py" callgrind "$out" "$calls"
    done
fi
