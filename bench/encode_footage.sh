#!/usr/bin/env bash
# `kinobex make` against libvpx through ffmpeg with the same settings (good
# deadline, cpu-used 0, two passes, alt-ref frames with 25 frames of
# look-ahead, key frames at most 50 apart, 4 threads), in one run:
#
#   quality  the 640x480 footage of bench/make_footage.sh (four pans and zooms
#            with cuts; the forest path is the hardest) and a gentler clip of
#            three of its photographs panned slowly, without the forest, each
#            made by `make` with its defaults (two passes), with --passes 1,
#            and by ffmpeg at the video rate `make` reached: kbit/s, PSNR-Y
#            and PSNR-RGB over all frames against the lossless source, both
#            decoded by ffmpeg (libvpx, its own 4:2:0 to RGB conversion), and
#            kinobex's PSNR-RGB through its own player (the decoders'
#            conversion); the late frames and sound halves of a host calling
#            once a frame with a 1 MiB buffer (`kinobex play`'s report).
#   speed    60 s of the 640x480 footage with its music: `make` with its
#            defaults against ffmpeg's two passes (their sum), wall and CPU
#            seconds, medians of interleaved repetitions.
#
#   bench/encode_footage.sh [--no-setup] [REPETITIONS] [OUTDIR]   (default 3, build-bench/encode)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
setup=1
[ "${1:-}" = "--no-setup" ] && { setup=0; shift; }
REPS=${1:-3}
OUT=${2:-$ROOT/build-bench/encode}
[ "$setup" -eq 1 ] && "$ROOT/scripts/setup.sh" footage
cmake -S "$ROOT" -B "$ROOT/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINOBEX_BENCH=ON >/dev/null
cmake --build "$ROOT/build-bench" --target kinobex_cli >/dev/null
K="$ROOT/build-bench/tools/cli/kinobex"
PY=/usr/bin/python3
mkdir -p "$OUT"
cd "$OUT"
"$ROOT/bench/make_footage.sh"

# The gentler clip: three photographs, 60 frames each, slow pans and zooms.
if [ ! -f gentle640.mkv ]; then
    W=/usr/share/wallpapers
    gseg() {  # name image zoom x y
        ffmpeg -v error -y -loop 1 -framerate 15 -i "$2" -vf \
          "crop=2133:1600,scale=4266:3200,zoompan=z='$3':x='$4':y='$5':d=60:s=640x480:fps=15,format=yuv444p" \
          -frames:v 60 -c:v ffv1 "gseg_$1.mkv"
    }
    gseg water $W/BytheWater/contents/images/2560x1600.jpg "1.1+0.002*on" "iw/2-(iw/zoom/2)" "ih/2-(ih/zoom/2)"
    gseg glow  $W/EveningGlow/contents/images/2560x1600.jpg "1.2" "(iw-iw/zoom)*on/120" "ih/2-(ih/zoom/2)"
    gseg leaf  $W/FallenLeaf/contents/images/2560x1600.jpg "1.3-0.002*on" "iw/2-(iw/zoom/2)" "ih/2-(ih/zoom/2)"
    printf "file 'gseg_%s.mkv'\n" water glow leaf > glist.txt
    ffmpeg -v error -y -f concat -safe 0 -i glist.txt -c copy gsrc640.mkv
    ffmpeg -v error -y -i gsrc640.mkv -i music.wav -map 0:v -map 1:a -c:v ffv1 -c:a pcm_s16le gentle640.mkv
fi

ffmpeg_vp8() {  # input kbit/s output
    local log="ffpass_$$"
    ffmpeg -v error -y -i "$1" -an -c:v libvpx -b:v "${2}k" -pass 1 -passlogfile "$log" -deadline good -cpu-used 0 \
        -auto-alt-ref 1 -lag-in-frames 25 -g 50 -threads 4 -pix_fmt yuv420p -f null /dev/null
    ffmpeg -v error -y -i "$1" -an -c:v libvpx -b:v "${2}k" -pass 2 -passlogfile "$log" -deadline good -cpu-used 0 \
        -auto-alt-ref 1 -lag-in-frames 25 -g 50 -threads 4 -pix_fmt yuv420p "$3"
    rm -f "$log"-0.log
}

psnr() {  # decoded source -> "PSNR-Y PSNR-RGB"
    $PY "$ROOT/bench/psnr.py" "$1" "$2" 640 480 | awk '{print $4, $7}'
}

echo "== quality (640x480, 15 fps, 12 s; PSNR over all frames against the lossless source)"
printf '%-8s %-18s %8s %8s %8s %9s %13s %s\n' clip coding "video" "in all" "PSNR-Y" "PSNR-RGB" "RGB (player)" "host once a frame, 1 MiB"
for clip in footage gentle; do
    in=${clip}640.mkv
    src=$([ $clip = footage ] && echo src640.mkv || echo gsrc640.mkv)
    for passes in 2 1; do
        m=${clip}_p$passes.kbx
        "$K" make -y "$in" "$m" --passes $passes > make_$clip$passes.txt 2>&1
        $PY "$ROOT/bench/kbx_to_ivf.py" "$m" "${m%.kbx}.ivf" >/dev/null
        vkbps=$(grep -o 'VP8 [0-9]* kbit/s' make_$clip$passes.txt | awk '{print $2}')
        all=$(grep -o '[0-9]* kbit/s in all' make_$clip$passes.txt | awk '{print $1}')
        read -r y rgb < <(psnr "${m%.kbx}.ivf" $src)
        rm -rf play_$clip$passes
        "$K" play "$m" --buffer 1M --out play_$clip$passes --every 1 --thumbs 0 --no-wav > playlog_$clip$passes.txt 2>&1
        read -r _ prgb < <(psnr "play_$clip$passes/frame%05d.png" $src)
        late=$(grep 'a host calling once a frame' playlog_$clip$passes.txt | sed 's/.*bytes: //' || true)
        printf '%-8s %-18s %8s %8s %8s %9s %13s %s\n' $clip "kinobex, $passes pass$([ $passes = 2 ] && echo es)" \
            "$vkbps" "$all" "$y" "$rgb" "$prgb" "$late"
        [ $passes = 2 ] && peer_kbps=$vkbps && peer_all=$all
    done
    ffmpeg_vp8 "$in" "$peer_kbps" ff_$clip.webm
    bits=$(( $(stat -c %s ff_$clip.webm) * 8 ))
    read -r y rgb < <(psnr ff_$clip.webm $src)
    printf '%-8s %-18s %8d %8s %8s %9s %13s %s\n' $clip "libvpx two-pass" $((bits / 12000)) "(+sound)" "$y" "$rgb" "-" \
        "asked for the kinobex video rate, $peer_kbps"
done

echo
echo "== speed (60 s of 640x480 footage with its music; medians of $REPS interleaved runs)"
[ -f long640.mkv ] || ffmpeg -v error -y -stream_loop 4 -i footage640.mkv -c copy long640.mkv
kw=(); kc=(); fw=(); fc=()
for r in $(seq "$REPS"); do
    read -r cpu wall _ < <($PY "$ROOT/bench/rusage.py" "$K" make -y long640.mkv long640.kbx)
    kw+=("$wall"); kc+=("$cpu")
    read -r c1 w1 _ < <($PY "$ROOT/bench/rusage.py" bash -c "$(declare -f ffmpeg_vp8); ffmpeg_vp8 long640.mkv 780 long640.webm")
    fw+=("$w1"); fc+=("$c1")
done
med() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mkw=$(med "${kw[@]}"); mkc=$(med "${kc[@]}"); mfw=$(med "${fw[@]}"); mfc=$(med "${fc[@]}")
printf '%-28s %8s %8s\n' "" "wall s" "CPU s"
printf '%-28s %8.2f %8.2f\n' "kinobex make (2 passes)" "$mkw" "$mkc"
printf '%-28s %8.2f %8.2f\n' "ffmpeg libvpx (2 passes)" "$mfw" "$mfc"
printf '%-28s %8.2f %8.2f\n' "ratio kinobex / ffmpeg" "$(echo "$mkw / $mfw" | bc -l)" "$(echo "$mkc / $mfc" | bc -l)"
