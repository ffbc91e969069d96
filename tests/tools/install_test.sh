#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a small C host
# against it twice, with find_package(kinobex) and with pkg-config, and runs
# both on a movie: they must open it and play every frame.
#
#   install_test.sh BUILD_DIR WORK_DIR TOOL C_COMPILER [FLAGS...]
set -euo pipefail
build=$1 work=$2 tool=$3 cc=$4
shift 4
flags="$*"  # compile and link flags the library was built with (sanitizers)

fail() { echo "install_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/src"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"
"$tool" make --pattern --duration 0.7 --fps 10 --size 32x24 --frames-per-chunk 1 "$work/m.kbx" >/dev/null

cat >"$work/src/host.c" <<'C'
#include <stdio.h>
#include <kinobex.h>

int main(int argc, char** argv) {
    MovieStream* movie;
    VideoHandle* video;
    if (argc != 2 || Streamer_InitMovie(&movie, NULL, 0, argv[1], 1 << 20) != STREAMER_OK) return 1;
    if (Streamer_InitVideo(&video, Movie_GetXSize(movie), Movie_GetYSize(movie), 0, 0, 0, 0, 0, 0, 0, 0, 0)) return 1;
    Streamer_MapVideo(video, 0, 0);
    Streamer_InitStreaming(movie, video, NULL);
    for (int calls = 0; calls < 100000; ++calls)
        if (Streamer_Stream(movie, video, NULL, NULL, 1, 0, 0, 0) == STREAMER_LAST_FRAME) break;
    printf("frames %d, played %d\n", (int)Movie_GetTotalFrames(movie), (int)Movie_GetCurrentFrame(movie));
    Streamer_ShutDownVideo(video);
    Streamer_ShutDownMovie(movie);
    return 0;
}
C
cat >"$work/src/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(kinobex_host C)
find_package(kinobex 0.1 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE kinobex::kinobex)
CM

expected="frames 7, played 7"
cd "$work"  # the library takes paths of up to 79 characters

cmake -S src -B host-build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >cmake-host.log 2>&1 ||
    { cat cmake-host.log >&2; fail "configuring the host with find_package(kinobex) failed"; }
cmake --build host-build >build-host.log 2>&1 || { cat build-host.log >&2; fail "building the host failed"; }
got=$(host-build/host m.kbx) || fail "the find_package host failed to run"
[ "$got" = "$expected" ] || fail "find_package host printed '$got', expected '$expected'"
echo "find_package host: $got"

pc=$(find "$prefix" -name kinobex.pc | head -1)
[ -n "$pc" ] || fail "no kinobex.pc installed"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046,SC2086
"$cc" $flags src/host.c -o host-pc $(pkg-config --cflags --libs kinobex) \
    -Wl,-rpath,"$(pkg-config --variable=libdir kinobex)" || fail "compiling with pkg-config --cflags --libs failed"
got=$(./host-pc m.kbx) || fail "the pkg-config host failed to run"
[ "$got" = "$expected" ] || fail "pkg-config host printed '$got', expected '$expected'"
echo "pkg-config host: $got"
