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
# The configure step names the tool's missing libraries when it leaves it out.
[ -x "$cli" ] || { echo "demo: $cli was not built (see the configure output above)" >&2; exit 1; }

# Writes a test-pattern movie (moving colour bars, a frame counter, a tone
# sweep), shows what it holds, then plays it headless through the library: a
# PNG a second, a contact sheet and the sound as WAV.
out=out/demo
mkdir -p "$out"
movie=$out/pattern.kbx
"$cli" make -y --pattern --duration 5 --name "kinobex demo" "$movie"
"$cli" info "$movie"
"$cli" play -y "$movie" --out "$out"
echo
echo "demo: the movie is $movie"
echo "demo: contact sheet $out/contact.png, sound $out/sound.wav, one frame a second in $out/frame*.png"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: to watch and hear it: $cli play --window $movie"
fi
