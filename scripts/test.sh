#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test three ways, each in its
# own directory under build/, and the reliability checks after them:
#   release   x86-64, -DCMAKE_BUILD_TYPE=Release
#   asan      x86-64 with AddressSanitizer + UndefinedBehaviorSanitizer
#   i686      32-bit (-m32), GoogleTest built from source, no tools
#   fuzz      the libFuzzer targets, 35 s each side by side (scripts/fuzz.sh)
#   valgrind  the release build's test binaries under memcheck
#   dll       the 32-bit Windows DLLs (MinGW-w64) and their export tables
#   wine      the play and reliability tests cross-built with MinGW-w64, run
#             under Wine with the three DLLs (skipped where Wine cannot run)
#   coverage  a gcc --coverage build's tests, line and branch figures (gcovr)
#
#   scripts/test.sh [--no-setup] [release] [asan] [i686] [fuzz] [valgrind] [dll] [wine] [coverage]
#
# All selected builds run even when one fails; the exit status is non-zero if
# any configure, build or test step failed.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)

setup=1
builds=()
for arg in "$@"; do
    case "$arg" in
        --no-setup) setup=0 ;;
        release|asan|i686|fuzz|valgrind|dll|wine|coverage) builds+=("$arg") ;;
        -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0"; exit 0 ;;
        *) echo "test.sh: unknown argument '$arg'" >&2; exit 2 ;;
    esac
done
[ ${#builds[@]} -eq 0 ] && builds=(release asan i686 fuzz valgrind dll wine coverage)

if [ "$setup" -eq 1 ]; then
    "$ROOT/scripts/setup.sh" all || { echo "test.sh: setup failed" >&2; exit 1; }
fi

JOBS=$(nproc 2>/dev/null || echo 2)
declare -A result summary seconds

# run_build NAME [cmake configure arguments...]
run_build() {
    local name=$1; shift
    local dir="$ROOT/build/$name"
    local log="$ROOT/build/$name.ctest.log"
    local start=$SECONDS
    mkdir -p "$ROOT/build"
    echo
    echo "=== [$name] configure"
    if ! cmake -S "$ROOT" -B "$dir" -G Ninja "$@"; then
        result[$name]="configure failed"; seconds[$name]=$((SECONDS - start)); return 1
    fi
    echo "=== [$name] build (-j$JOBS)"
    if ! cmake --build "$dir" -j "$JOBS"; then
        result[$name]="build failed"; seconds[$name]=$((SECONDS - start)); return 1
    fi
    echo "=== [$name] test"
    (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 300 -j "$JOBS") 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    summary[$name]=$(grep -E '[0-9]+% tests passed' "$log" | tail -1)
    [ -n "${summary[$name]}" ] || summary[$name]=$(grep -E 'No tests were found' "$log" | tail -1)
    seconds[$name]=$((SECONDS - start))
    if [ "$rc" -ne 0 ]; then
        result[$name]="tests failed"; return 1
    fi
    result[$name]="ok"
}

# ---- Reliability steps: fuzzing, memcheck, the Windows DLL ------------------

# run_step NAME COMMAND...: runs a step that is not a ctest build, logging to build/NAME.log.
run_step() {
    local name=$1; shift
    local log="$ROOT/build/$name.log" start=$SECONDS
    mkdir -p "$ROOT/build"
    echo
    echo "=== [$name]"
    "$@" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    seconds[$name]=$((SECONDS - start))
    summary[$name]=$(grep -E '^(fuzz\.sh|valgrind|dll|wine|coverage):' "$log" | tail -1)
    if [ "$rc" -eq 77 ]; then result[$name]="skipped"; return 0; fi
    if [ "$rc" -ne 0 ]; then result[$name]="failed"; return 1; fi
    result[$name]="ok"
}

fuzz_step() { "$ROOT/scripts/fuzz.sh" 35; }

# The end-to-end tests under memcheck on the release build (built here if the
# release step did not run); the sweeps are left out for time.
valgrind_step() {
    local dir="$ROOT/build/release"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build "$dir" -j "$JOBS" --target kinobex_tests kinobex_call_tests || return 1
    local failed=0
    for bin in kinobex_call_tests kinobex_tests; do
        echo "--- valgrind $bin"
        (cd "$dir/tests" && valgrind -q --error-exitcode=1 --leak-check=full \
            --errors-for-leak-kinds=definite,indirect --suppressions="$ROOT/scripts/valgrind.supp" \
            "./$bin" --gtest_brief=1 --gtest_filter='-*Sweep*') || { echo "valgrind: $bin FAILED"; failed=1; }
    done
    [ "$failed" -eq 0 ] && echo "valgrind: no errors, no leaks"
    return "$failed"
}

# The library and both stand-in decoders as 32-bit Windows DLLs; each exports
# exactly what its header declares, undecorated.
dll_step() {
    local dir="$ROOT/build/mingw"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DKINOBEX_TESTS=OFF -DKINOBEX_TOOLS=OFF >/dev/null &&
        cmake --build "$dir" -j "$JOBS" || return 1
    local check="$ROOT/scripts/dll_exports.sh" failed=0
    "$check" "$dir/libkinobex.dll" "$ROOT/include/kinobex.h:$ROOT/include/kinobex_ext.h" KINOBEX_API || failed=1
    "$check" "$dir/decoders/libkinobex_sc.dll" "$ROOT/include/kinobex_decoder.h" KINOBEX_DECODER_API SC_ || failed=1
    "$check" "$dir/decoders/libkinobex_ec.dll" "$ROOT/include/kinobex_decoder.h" KINOBEX_DECODER_API EC_ || failed=1
    [ "$failed" -eq 0 ] && echo "dll: three DLLs, exports as declared"
    return "$failed"
}

failed=0
for b in "${builds[@]}"; do
    case "$b" in
        release)
            run_build release -DCMAKE_BUILD_TYPE=Release || failed=1 ;;
        asan)
            ASAN_OPTIONS=detect_leaks=1 \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                run_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINOBEX_SANITIZE=ON || failed=1 ;;
        i686)
            run_build i686 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i686.cmake" \
                -DKINOBEX_GTEST_FROM_SOURCE=ON -DKINOBEX_TOOLS=OFF || failed=1 ;;
        fuzz) run_step fuzz fuzz_step || failed=1 ;;
        valgrind) run_step valgrind valgrind_step || failed=1 ;;
        dll) run_step dll dll_step || failed=1 ;;
        wine) run_step wine env JOBS="$JOBS" "$ROOT/scripts/wine_step.sh" || failed=1 ;;
        coverage) run_step coverage env JOBS="$JOBS" "$ROOT/scripts/coverage_step.sh" || failed=1 ;;
    esac
done

echo
echo "=== summary"
for b in "${builds[@]}"; do
    printf '%-8s %-17s %4ss  %s\n' "$b" "${result[$b]:-not run}" "${seconds[$b]:-0}" "${summary[$b]:-}"
done
if [ "$failed" -ne 0 ]; then
    echo "test.sh: FAILED"
    exit 1
fi
echo "test.sh: all builds passed"
