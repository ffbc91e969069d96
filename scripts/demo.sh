#!/usr/bin/env bash
# Sets up the machine, builds the release configuration and runs the demo.
#
#   scripts/demo.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh build test tools
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"

cli=build/release/tools/cli/kinobex
if [ -x "$cli" ]; then
    # ---- DEMO: the command-line tool ------------------------------------
    # Writes a generated test-pattern movie, then plays it. Adjust the
    # arguments here to the tool's options as it grows.
    mkdir -p build/demo
    movie=build/demo/pattern.kbx
    "$cli" make --pattern "$movie"
    # Without a display, let SDL run headless.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
    fi
    "$cli" play "$movie"
else
    # ---- PLACEHOLDER until the tool exists ------------------------------
    # There is no command-line tool yet, so there is no movie to play. What
    # can be shown honestly: the library builds, and its C interface and
    # unit tests run.
    echo "demo: $cli is not built yet (no tools/cli); running the library's quick checks instead"
    build/release/tests/kinobex_c_header_check
    if [ -x build/release/tests/kinobex_tests ]; then
        build/release/tests/kinobex_tests --gtest_brief=1
    fi
fi
