#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, build/fuzz) and runs them side by side,
# each for the given number of seconds (default 300):
#
#   scripts/fuzz.sh [seconds] [header|play|decoder ...]
#
# Each target first replays its seeds (fuzz/corpus/<target>) and kept crash
# inputs (fuzz/regressions/<target>), then fuzzes. New inputs collect in
# build/fuzz/work/<target> (kept between runs, so runs add up); a crash is
# written to build/fuzz/artifacts/<target>-crash-* and the script fails.
# Minimise one with: build/fuzz/fuzz/fuzz_<target> -minimize_crash=1 -runs=20000 <file>
# and keep the result in fuzz/regressions/<target>/. KINOBEX_FUZZ_BUILD=<dir> builds elsewhere.
#
# The seeds are the generator's (fuzz/make_corpus.cpp) and, as found-*, the
# smallest 300 inputs of a libFuzzer set-cover merge of long runs' corpora
# (15 minutes a target, three workers each): they reach the compactions,
# seeks and damaged catalogues a short run from the generator's seeds alone
# would not (play: 3429 coverage edges from the start instead of 1746), so
# the CI's short run fuzzes from there.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
BUILD="${KINOBEX_FUZZ_BUILD:-$ROOT/build/fuzz}"  # another folder for a run beside CI's

seconds=300
targets=()
for arg in "$@"; do
    case "$arg" in
        header|play|decoder) targets+=("$arg") ;;
        -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0"; exit 0 ;;
        *[!0-9]*|'') echo "fuzz.sh: unknown argument '$arg'" >&2; exit 2 ;;
        *) seconds=$arg ;;
    esac
done
[ ${#targets[@]} -eq 0 ] && targets=(header play decoder)

echo "=== [fuzz] configure and build ($BUILD)"
mkdir -p "$BUILD"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKINOBEX_FUZZ=ON -DKINOBEX_TESTS=OFF -DKINOBEX_TOOLS=OFF >"$BUILD/configure.log" 2>&1 ||
    { cat "$BUILD/configure.log"; echo "fuzz.sh: configure failed" >&2; exit 1; }
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_header fuzz_play fuzz_decoder ||
    { echo "fuzz.sh: build failed" >&2; exit 1; }

mkdir -p "$BUILD/artifacts"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run_target NAME: replays the kept inputs, then fuzzes; the log is build/fuzz/NAME.log.
run_target() {
    local t=$1 bin="$BUILD/fuzz/fuzz_$1" log="$BUILD/$1.log"
    local seeds=("$ROOT/fuzz/corpus/$t")
    [ -d "$ROOT/fuzz/regressions/$t" ] && seeds+=("$ROOT/fuzz/regressions/$t")
    local kept=()
    for d in "${seeds[@]}"; do
        for f in "$d"/*; do [ -f "$f" ] && kept+=("$f"); done
    done
    if [ ${#kept[@]} -gt 0 ] && ! "$bin" -runs=1 "${kept[@]}" >"$log.replay" 2>&1; then
        echo "replay failed (see $log.replay)" >"$log"
        return 1
    fi
    mkdir -p "$BUILD/work/$t"
    local dict=()
    [ "$t" != decoder ] && dict=(-dict="$ROOT/fuzz/movie.dict")
    # Playing needs movies of several 8192-byte blocks to read while it plays.
    [ "$t" = play ] && dict+=(-max_len=49152)
    "$bin" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$BUILD/artifacts/$t-" "$BUILD/work/$t" "${seeds[@]}" >"$log" 2>&1
}

echo "=== [fuzz] ${targets[*]}: ${seconds}s each, side by side"
declare -A pids
for t in "${targets[@]}"; do
    run_target "$t" &
    pids[$t]=$!
done
failed=0
for t in "${targets[@]}"; do
    if wait "${pids[$t]}"; then status=ok; else status=FAILED; failed=1; fi
    log="$BUILD/$t.log"
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    execs=$(grep -E 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    printf '%-8s %-7s executions %-10s %s\n' "$t" "$status" "${execs:-?}" "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+')"
    if [ "$status" != ok ]; then
        grep -E 'ERROR|SUMMARY|runtime error|check failed|replay failed' "$log" | head -5
        ls "$BUILD/artifacts/$t-"* 2>/dev/null | head -3
    fi
done
[ "$failed" -eq 0 ] || { echo "fuzz.sh: FAILED"; exit 1; }
echo "fuzz.sh: no crash"
