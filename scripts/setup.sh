#!/usr/bin/env bash
# Installs the Debian packages that building and testing kinobex needs.
# Quick and silent when everything is already there (checked with dpkg).
#
#   scripts/setup.sh [all|build|test|m32|tools|fuzz|valgrind|mingw ...]
#
#   build     compiler, CMake, Ninja, pkg-config
#   test      build + GoogleTest/GoogleMock (packaged and as source)
#   m32       build + the 32-bit multilib toolchain (for the i686 build)
#   tools     build + the command-line tool's libraries (PNG, sndfile, SDL2, CLI11, cairo), Xvfb
#   fuzz      build + clang with libFuzzer and the sanitizer runtimes
#   footage   tools + ffmpeg, photographs and music for bench/footage.sh (not part of all)
#   valgrind  test + valgrind (memcheck over the tests)
#   mingw     build + the MinGW-w64 cross compiler for the 32-bit Windows DLL
#   wine      mingw + Wine with its 32-bit part (adds the i386 architecture);
#             best effort: where it cannot be installed the wine step skips
#   coverage  test + gcovr (the coverage step)
#   all       everything above (the default)
set -euo pipefail

pkgs_build=(cmake ninja-build g++ pkg-config)
pkgs_test=(googletest libgtest-dev libgmock-dev libvpx-dev)
pkgs_m32=(g++-multilib)
pkgs_tools=(libpng-dev libsndfile1-dev libsdl2-dev libcli11-dev libcairo2-dev xvfb xauth libvpx-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev)
# bench (for scripts/bench.sh, not part of all): Google Benchmark, libavcodec
# (the ADPCM decoders' throughput reference), valgrind (instruction counts),
# libvpx, libavcodec and libswscale (the VP8 decoders' references).
pkgs_bench=(libbenchmark-dev libavcodec-dev valgrind libvpx-dev libswscale-dev libavutil-dev)
# footage (bench/footage.sh): photographs, music, ffmpeg, numpy for PSNR.
pkgs_footage=(ffmpeg plasma-workspace-wallpapers frozen-bubble-data python3-numpy bc)
pkgs_fuzz=(clang libclang-rt-dev)
pkgs_valgrind=(valgrind)
pkgs_mingw=(g++-mingw-w64-i686)
pkgs_wine=(wine wine32:i386)
pkgs_coverage=(gcovr)

want=()
[ $# -eq 0 ] && set -- all
for purpose in "$@"; do
    case "$purpose" in
        build) want+=("${pkgs_build[@]}") ;;
        test)  want+=("${pkgs_build[@]}" "${pkgs_test[@]}") ;;
        m32)   want+=("${pkgs_build[@]}" "${pkgs_m32[@]}") ;;
        tools) want+=("${pkgs_build[@]}" "${pkgs_tools[@]}") ;;
        bench) want+=("${pkgs_build[@]}" "${pkgs_bench[@]}") ;;
        fuzz)  want+=("${pkgs_build[@]}" "${pkgs_fuzz[@]}") ;;
        footage) want+=("${pkgs_build[@]}" "${pkgs_tools[@]}" "${pkgs_footage[@]}") ;;
        valgrind) want+=("${pkgs_build[@]}" "${pkgs_test[@]}" "${pkgs_valgrind[@]}") ;;
        mingw) want+=("${pkgs_build[@]}" "${pkgs_mingw[@]}") ;;
        wine)  want+=("${pkgs_build[@]}" "${pkgs_mingw[@]}" "${pkgs_wine[@]}") ;;
        coverage) want+=("${pkgs_build[@]}" "${pkgs_test[@]}" "${pkgs_coverage[@]}") ;;
        all)   want+=("${pkgs_build[@]}" "${pkgs_test[@]}" "${pkgs_m32[@]}" "${pkgs_tools[@]}"
                      "${pkgs_fuzz[@]}" "${pkgs_valgrind[@]}" "${pkgs_mingw[@]}" "${pkgs_wine[@]}"
                      "${pkgs_coverage[@]}") ;;
        -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0"; exit 0 ;;
        *) echo "setup.sh: unknown purpose '$purpose' (all, build, test, m32, tools, bench, footage, fuzz, valgrind, mingw, wine, coverage)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${want[@]}"; do
    # skip duplicates
    case " ${missing[*]:-} " in *" $p "*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# Wine is installed on its own, after the rest, and may fail (no i386
# packages on this mirror): the wine step then says so and skips.
wine_missing=()
rest=()
for p in "${missing[@]}"; do
    case " ${pkgs_wine[*]} " in *" $p "*) wine_missing+=("$p") ;; *) rest+=("$p") ;; esac
done
missing=("${rest[@]}")

if [ ${#missing[@]} -eq 0 ] && [ ${#wine_missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

install_wine() {
    [ ${#wine_missing[@]} -eq 0 ] && return 0
    echo "setup: installing ${wine_missing[*]}"
    if ! { { dpkg --print-foreign-architectures | grep -qx i386 || "${SUDO[@]}" dpkg --add-architecture i386; } &&
           "${SUDO[@]}" apt-get "${apt_opts[@]}" update &&
           "${SUDO[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends "${wine_missing[@]}"; } >"$log" 2>&1; then
        tail -5 "$log" >&2
        echo "setup: Wine could not be installed; the wine step will be skipped" >&2
    fi
}
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    SUDO=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=300 -q)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    if ! { "${SUDO[@]}" apt-get "${apt_opts[@]}" update &&
           "${SUDO[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "setup: apt-get failed" >&2
        exit 1
    fi
fi
install_wine
echo "setup: done"
