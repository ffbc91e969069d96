#!/usr/bin/env bash
# Plays a short movie with `kinobex play --window`: under Xvfb when xvfb-run
# is given, else on SDL's dummy video driver; sound on SDL's dummy driver,
# which consumes it at the real rate, so the run takes the movie's time.
#
#   window_test.sh TOOL WORK_DIR [XVFB_RUN]
set -euo pipefail
tool=$1 work=$2 xvfb=${3:-}
rm -rf "$work"
mkdir -p "$work"
"$tool" make --pattern --duration 1 --fps 10 --size 64x48 --sound-mode stereo "$work/w.kbx" >/dev/null
export SDL_AUDIODRIVER=dummy
if [ -n "$xvfb" ]; then
    out=$("$xvfb" -a "$tool" play --window "$work/w.kbx")
else
    out=$(SDL_VIDEODRIVER=dummy "$tool" play --window "$work/w.kbx")
fi
echo "$out"
grep -q "10 of 10 frames handed out" <<<"$out" || { echo "window_test: not every frame was shown" >&2; exit 1; }
played=$(sed -n 's/.*sound: \([0-9.]*\) s played.*/\1/p' <<<"$out")
awk -v p="$played" 'BEGIN { exit !(p >= 1.0) }' || { echo "window_test: only ${played:-no} s of sound played" >&2; exit 1; }
