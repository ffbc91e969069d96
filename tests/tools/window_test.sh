#!/usr/bin/env bash
# kinobex play --window from the outside. Under Xvfb (when xvfb-run is given):
# the movie with its sound on SDL's dummy audio driver, which consumes it at
# the real rate (so a play takes the movie's time); without an audio device;
# with --no-sound; with --loop. Always: without a display, SDL's dummy and
# offscreen video drivers are refused with "no display".
#
#   window_test.sh TOOL WORK_DIR [XVFB_RUN]
set -euo pipefail
tool=$1 work=$2 xvfb=${3:-}
rm -rf "$work"
mkdir -p "$work"
"$tool" make --pattern --duration 1 --fps 10 --size 64x48 --sound-mode stereo "$work/w.kbx" >/dev/null
fail() { echo "window_test: $*" >&2; exit 1; }

# play NAME EXPECTED_STATUS [ENV=VALUE ...] -- ARGS...: stdout to $out, stderr to $err.
play() {
    local name=$1 want=$2; shift 2
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    local status=0
    env "${envs[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    out=$(cat "$work/$name.out") err=$(cat "$work/$name.err")
    echo "== $name (exit $status)"; echo "$out"; echo "$err"
    [ "$status" = "$want" ] || fail "$name: exit status $status, expected $want"
}
one_line() { [ "$(printf '%s\n' "$err" | grep -c .)" = 1 ] || fail "$1: stderr is not one line: $err"; }

for driver in dummy offscreen; do
    play "no_display_$driver" 1 SDL_VIDEODRIVER=$driver -- "$tool" play --window "$work/w.kbx"
    one_line "no_display_$driver"
    grep -q "no display" <<<"$err" || fail "no_display_$driver: no 'no display' in: $err"
    grep -q "in a window" <<<"$out" && fail "no_display_$driver: says it played in a window"
done
play no_display_unset 1 -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER -- "$tool" play --window "$work/w.kbx"
one_line no_display_unset
grep -q "no display" <<<"$err" || fail "no_display_unset: no 'no display' in: $err"

[ -n "$xvfb" ] || exit 0

play with_sound 0 SDL_AUDIODRIVER=dummy -- "$xvfb" -a "$tool" play --window "$work/w.kbx"
grep -q "10 frames shown of 10, .* 1 play to the end" <<<"$out" || fail "with_sound: not every frame was shown"
played=$(sed -n 's/.*sound: \([0-9.]*\) s played.*/\1/p' <<<"$out")
awk -v p="$played" 'BEGIN { exit !(p >= 1.0) }' || fail "with_sound: only ${played:-no} s of sound played"

play no_audio_device 0 SDL_AUDIODRIVER=none_here -- "$xvfb" -a "$tool" play --window "$work/w.kbx"
one_line no_audio_device
grep -q "^kinobex: warning: no audio device .*: playing the video alone$" <<<"$err" || fail "no_audio_device: warning: $err"
grep -q "10 frames shown of 10" <<<"$out" || fail "no_audio_device: not every frame was shown"
grep -q "sound: none" <<<"$out" || fail "no_audio_device: says it played sound"

play no_sound 0 SDL_AUDIODRIVER=dummy -- "$xvfb" -a "$tool" play --window --no-sound "$work/w.kbx"
[ -z "$err" ] || fail "no_sound: stderr: $err"
grep -q "sound: none" <<<"$out" || fail "no_sound: says it played sound"

play loop_twice 0 SDL_AUDIODRIVER=dummy -- "$xvfb" -a "$tool" play --window --loop 2 "$work/w.kbx"
grep -q "20 frames shown of 10, .* 2 plays to the end" <<<"$out" || fail "loop_twice: not two whole plays"
played=$(sed -n 's/.*sound: \([0-9.]*\) s played.*/\1/p' <<<"$out")
awk -v p="$played" 'BEGIN { exit !(p >= 2.0) }' || fail "loop_twice: only ${played:-no} s of sound played"
echo "window_test: all cases passed"
