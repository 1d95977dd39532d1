#!/usr/bin/env bash
# Makes the demo's on-demand media once into the folder given as $1: a short clip with sound as
# H.264/AAC MP4 (what the native player gets) and as VP8/Opus WebM (what WebKit's own <video> can play
# with the GStreamer plugins Debian installs by default), its subtitles in English and German (WebVTT),
# and a poster image for each item.
# Live channels are not made here: demo/live.sh encodes them while the demo runs.
set -euo pipefail

out=${1:?usage: make_media.sh FOLDER}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
seconds=10
# Bump when the media below change, so an older folder is made again.
version=4

mkdir -p "$out"
if [ "$(cat "$out/version" 2>/dev/null)" = "$version" ]; then
    exit 0
fi
rm -f "$out"/*.mp4 "$out"/*.webm "$out"/*.jpg "$out"/*.vtt "$out/version"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# A moving picture with the title and a running clock along the top (the bottom is the subtitles'),
# over a chord that fades out at the end.
video="testsrc2=size=1280x720:rate=30:duration=$seconds,
drawbox=x=0:y=0:w=iw:h=120:color=black@0.55:t=fill,
drawtext=fontfile=$font:text='Harbour Lights':fontsize=54:fontcolor=white:x=48:y=33,
drawtext=fontfile=$font:text='%{pts\:hms}':fontsize=30:fontcolor=white@0.85:x=w-tw-48:y=45"
audio="sine=frequency=220:sample_rate=48000:duration=${seconds}[a];
sine=frequency=277.18:sample_rate=48000:duration=${seconds}[b];
sine=frequency=329.63:sample_rate=48000:duration=${seconds}[c];
[a][b][c]amix=inputs=3,volume=0.6,afade=t=out:st=$((seconds - 2)):d=2"

ff -f lavfi -i "${video//$'\n'/}" -f lavfi -i "${audio//$'\n'/}" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -c:a aac -b:a 128k \
    -movflags +faststart "$out/clip.mp4"
ff -i "$out/clip.mp4" -c:v libvpx -deadline realtime -cpu-used 8 -b:v 1500k -c:a libopus -b:a 96k \
    "$out/clip.webm"

# Subtitles: a cue on screen at every moment, so any picture of the film shows one.
cat > "$out/clip.en.vtt" <<'EOF'
WEBVTT

00:00.000 --> 00:03.500
The harbour lights come on one by one.

00:03.500 --> 00:07.000
Subtitles from the page,
on whichever player shows the film.

00:07.000 --> 00:10.000
Goodnight, harbour.
EOF
cat > "$out/clip.de.vtt" <<'EOF'
WEBVTT

00:00.000 --> 00:03.500
Die Hafenlichter gehen nacheinander an.

00:03.500 --> 00:07.000
Untertitel von der Seite,
auf dem Player, der den Film zeigt.

00:07.000 --> 00:10.000
Gute Nacht, Hafen.
EOF

# Posters for the list: a frame of the clip below its title band, and flat cards for the rest.
ff -ss 3 -i "$out/clip.mp4" -frames:v 1 -vf crop=iw:ih-120:0:120,scale=480:-2 -q:v 4 "$out/poster-clip.jpg"
card() {  # name colour label
    ff -f lavfi -i "color=c=$2:size=480x270:duration=1" -frames:v 1 \
        -vf "drawtext=fontfile=$font:text='$3':fontsize=40:fontcolor=white@0.9:x=(w-tw)/2:y=(h-th)/2" \
        -q:v 4 "$out/poster-$1.jpg"
}
card one '#1d5c8c' 'TideLoom One'
card two '#2f7d6b' 'TideLoom Two'
card lost '#5a3a4a' 'Episode 4'

echo "$version" > "$out/version"
