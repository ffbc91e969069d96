#!/usr/bin/env bash
# The real footage the benchmarks measure on, made in the current folder if
# it is not there yet: pans and zooms over four Debian wallpapers, 15 fps,
# 12 s, at 640x480 and 320x240 (src640.mkv, src320.mkv, lossless), music
# from a Debian game package (music.wav, 22050 Hz stereo), and the two with
# their music (footage640.mkv, footage320.mkv). Packages: scripts/setup.sh footage.
#
#   bench/make_footage.sh
set -euo pipefail
[ -f footage640.mkv ] && [ -f footage320.mkv ] && exit 0
W=/usr/share/wallpapers
seg() {  # name image zoom x y
    ffmpeg -v error -y -loop 1 -framerate 15 -i "$2" -vf \
      "crop=2133:1600,scale=4266:3200,zoompan=z='$3':x='$4':y='$5':d=45:s=640x480:fps=15,format=yuv444p" \
      -frames:v 45 -c:v ffv1 "seg_$1.mkv"
}
seg path  $W/Path/contents/images/2560x1600.jpg       "1+0.006*on" "iw/2-(iw/zoom/2)" "ih/2-(ih/zoom/2)"
seg water $W/BytheWater/contents/images/2560x1600.jpg "1.3" "(iw-iw/zoom)*on/44" "ih/2-(ih/zoom/2)"
seg leaf  $W/FallenLeaf/contents/images/2560x1600.jpg "1.4-0.008*on" "iw/2-(iw/zoom/2)" "ih/2-(ih/zoom/2)"
seg glow  $W/EveningGlow/contents/images/2560x1600.jpg "1.2+0.004*on" "(iw-iw/zoom)*(1-on/44)" "(ih-ih/zoom)*on/44"
printf "file 'seg_%s.mkv'\n" path water leaf glow > list.txt
ffmpeg -v error -y -f concat -safe 0 -i list.txt -c copy src640.mkv
ffmpeg -v error -y -i src640.mkv -vf scale=320:240:flags=area -c:v ffv1 src320.mkv
ffmpeg -v error -y -i /usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg -t 12 -ar 22050 -ac 2 music.wav
for s in 640 320; do
    ffmpeg -v error -y -i src$s.mkv -i music.wav -map 0:v -map 1:a -c:v ffv1 -c:a pcm_s16le footage$s.mkv
done
