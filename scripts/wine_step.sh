#!/usr/bin/env bash
# The 32-bit Windows DLLs at run time: cross-builds the play and reliability
# tests with MinGW-w64 (GoogleTest from /usr/src/googletest) next to
# libkinobex.dll, libkinobex_sc.dll and libkinobex_ec.dll, and runs them under
# Wine, so the Windows file code and the DLL calls are executed, not only
# compiled. Used by `scripts/test.sh wine`; needs `scripts/setup.sh mingw wine`.
#
# The VP8 conformance streams are written first by a native build's
# kinobex_vp8_stream_writer (libvpx encodes and decodes them), for
# kinobex_wine_vp8 to decode through libkinobex_sc.dll at the SSE2 level.
#
# Where the cross compiler or Wine is missing, or Wine cannot start or run a
# 32-bit program, prints one "wine: skipped: ..." line and exits 77.
#
# Environment: JOBS (build jobs, default nproc), KINOBEX_WINEPREFIX (default
# build/wineprefix; created on the first run).
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
dir="$ROOT/build/wine"
bin="$dir/bin"
start=$SECONDS

skip() {
    echo "wine: skipped: $*"
    exit 77
}

command -v i686-w64-mingw32-g++-posix >/dev/null || skip "no MinGW-w64 cross compiler (scripts/setup.sh mingw)"
WINE=$(command -v wine) || skip "wine is not installed (scripts/setup.sh wine)"
[ -d /usr/src/googletest ] || skip "no GoogleTest source in /usr/src/googletest (scripts/setup.sh test)"

# A prefix of our own, no display, no Mono or Gecko prompts.
export WINEPREFIX=${KINOBEX_WINEPREFIX:-$ROOT/build/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX" 2>/dev/null || skip "cannot create the Wine prefix $WINEPREFIX"

boot=$SECONDS
if ! timeout 180 wineboot -u >"$dir.wineboot.log" 2>&1 </dev/null; then
    skip "Wine cannot start (wineboot failed; see $dir.wineboot.log)"
fi
boot=$((SECONDS - boot))
echo "--- wineboot ${boot}s ($("$WINE" --version 2>/dev/null), prefix $WINEPREFIX)"

echo "--- configure and build (-j$JOBS)"
build=$SECONDS
streams="$ROOT/build/wine-vp8-streams"
native="$ROOT/build/wine-native"
rm -rf "$streams" && mkdir -p "$streams"
if cmake -S "$ROOT" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_TOOLS=OFF >/dev/null &&
    cmake --build "$native" -j "$JOBS" --target kinobex_vp8_stream_writer >/dev/null 2>&1; then
    "$native/tests/kinobex_vp8_stream_writer" "$streams" || { echo "wine: writing the VP8 streams failed"; exit 1; }
else
    echo "--- no native libvpx build: kinobex_wine_vp8 will skip"
    streams=""
fi
cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686-wine.cmake" \
    -DKINOBEX_GTEST_FROM_SOURCE=ON -DKINOBEX_TOOLS=OFF \
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" \
    -DKINOBEX_VP8_STREAMS_DIR="$streams" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" >/dev/null || { echo "wine: configure failed"; exit 1; }
cmake --build "$dir" -j "$JOBS" --target kinobex_wine_calls kinobex_wine_reliability kinobex_wine_dll kinobex_wine_vp8 ||
    { echo "wine: build failed"; exit 1; }
build=$((SECONDS - build))
for dll in libkinobex.dll libkinobex_sc.dll libkinobex_ec.dll; do
    [ -f "$bin/$dll" ] || { echo "wine: $dll was not built in $bin"; exit 1; }
done

# A 32-bit program must start at all; where it cannot (no wine32), skip.
if ! timeout 120 "$WINE" "$bin/kinobex_wine_dll.exe" --gtest_list_tests >"$dir.probe.log" 2>&1 </dev/null; then
    skip "Wine cannot run a 32-bit program (wine32:i386 missing?); see $dir.probe.log"
fi

echo "--- run under Wine"
run=$SECONDS
(cd "$dir" && ctest -V --timeout 170 -j 3 -R '^kinobex_wine_') 2>&1 | tee "$dir.ctest.log"
rc=${PIPESTATUS[0]}
run=$((SECONDS - run))
"$(dirname "$WINE")/wineserver" -w 2>/dev/null || true

passed=$(grep -Eo '\[  PASSED  \] [0-9]+ test' "$dir.ctest.log" | grep -Eo '[0-9]+' | paste -sd+ - | bc 2>/dev/null)
failed=$(grep -Eo '\[  FAILED  \] [0-9]+ test' "$dir.ctest.log" | grep -Eo '[0-9]+' | paste -sd+ - | bc 2>/dev/null)
times="wineboot ${boot}s, build ${build}s, run ${run}s, total $((SECONDS - start))s"
if [ "$rc" -ne 0 ]; then
    echo "wine: FAILED (${failed:-?} failed, ${passed:-0} passed; $times)"
    exit 1
fi
echo "wine: ${passed:-0} tests passed in 4 binaries with the three DLLs ($times)"
