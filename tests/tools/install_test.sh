#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a small C host
# against it twice, with find_package(kinobex) and with pkg-config, and runs
# both on a movie: they must open it and play every frame. Then the installed
# example hosts are built the same two ways and run, and the version the
# header states must be the package's and the tool's.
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

# ---- The installed example hosts ---------------------------------------------
# (KINOBEX_EXAMPLES_INSTALLED=OFF when the build leaves the examples out.)
check_examples() {
    examples="$prefix/share/kinobex/examples"
    for f in play_to_files.c play_sdl.c CMakeLists.txt; do
        [ -f "$examples/$f" ] || fail "the example $f is not installed in share/kinobex/examples"
    done
    libdir=$(pkg-config --variable=libdir kinobex)

    # With pkg-config: no rpath, the loader does not find the library; with
    # LD_LIBRARY_PATH or an rpath it does.
    # shellcheck disable=SC2046,SC2086
    "$cc" $flags "$examples/play_to_files.c" -o to-files-plain $(pkg-config --cflags --libs kinobex libpng) ||
        fail "compiling play_to_files with pkg-config failed"
    if ./to-files-plain m.kbx . >/dev/null 2>&1; then
        fail "play_to_files built without an rpath found the library by itself"
    fi
    mkdir -p out-ld out-rpath
    got=$(LD_LIBRARY_PATH="$libdir" ./to-files-plain m.kbx out-ld) || fail "play_to_files with LD_LIBRARY_PATH failed"
    # shellcheck disable=SC2046,SC2086
    "$cc" $flags "$examples/play_to_files.c" -o to-files $(pkg-config --cflags --libs kinobex libpng) \
        -Wl,-rpath,"$libdir" || fail "compiling play_to_files with an rpath failed"
    got=$(./to-files m.kbx out-rpath) || fail "play_to_files with an rpath failed"
    case "$got" in "play_to_files: 7 of 7 frames, 7 pictures, "*) ;; *) fail "play_to_files printed '$got'" ;; esac
    pictures=$(find out-rpath -name 'frame[0-9]*.png' | wc -l)
    [ "$pictures" -eq 7 ] || fail "play_to_files wrote $pictures pictures, not 7"
    [ -s out-rpath/sound.wav ] || fail "play_to_files wrote no sound.wav"
    cmp -s out-ld/sound.wav out-rpath/sound.wav || fail "the two play_to_files builds wrote different sound"
    echo "pkg-config example: $got"

    if pkg-config --exists sdl2; then
        # shellcheck disable=SC2046,SC2086
        "$cc" $flags "$examples/play_sdl.c" -o sdl-player $(pkg-config --cflags --libs kinobex sdl2) \
            -Wl,-rpath,"$libdir" || fail "compiling play_sdl with pkg-config failed"
        got=$(ASAN_OPTIONS=detect_leaks=0 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./sdl-player m.kbx --frames 3) ||
            fail "play_sdl failed on the dummy drivers"
        case "$got" in "play_sdl: 3 of 7 frames shown"*) ;; *) fail "play_sdl printed '$got'" ;; esac
        echo "pkg-config example: $got"
    fi

    # With the CMake file installed beside them.
    cmake -S "$examples" -B examples-build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >cmake-examples.log 2>&1 ||
        { cat cmake-examples.log >&2; fail "configuring the installed examples failed"; }
    cmake --build examples-build >build-examples.log 2>&1 ||
        { cat build-examples.log >&2; fail "building the installed examples failed"; }
    mkdir -p out-cmake
    got=$(examples-build/play_to_files m.kbx out-cmake) || fail "the CMake-built play_to_files failed"
    cmp -s out-cmake/sound.wav out-rpath/sound.wav || fail "the CMake-built play_to_files wrote other sound"
    echo "find_package example: $got"
}
if [ "${KINOBEX_EXAMPLES_INSTALLED:-ON}" = OFF ]; then
    echo "examples: not part of this build"
else
    check_examples
fi

# ---- One version ---------------------------------------------------------------
cat >src/version.c <<'C'
#include <stdio.h>
#include <kinobex.h>
int main(void) {
    printf("%d.%d.%d\n", KINOBEX_VERSION_MAJOR, KINOBEX_VERSION_MINOR, KINOBEX_VERSION_PATCH);
    return 0;
}
C
# shellcheck disable=SC2046,SC2086
"$cc" $flags src/version.c -o version $(pkg-config --cflags kinobex) || fail "compiling the version check failed"
header_version=$(./version)
pc_version=$(pkg-config --modversion kinobex)
tool_version=$("$prefix/bin/kinobex" --version)
[ "$pc_version" = "$header_version" ] || fail "kinobex.pc says $pc_version, kinobex.h $header_version"
[ "$tool_version" = "kinobex $header_version" ] || fail "the tool says '$tool_version', kinobex.h $header_version"
echo "version: $header_version (header, pkg-config, tool)"
