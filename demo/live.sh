#!/usr/bin/env bash
# Encodes one live channel in real time as a sliding-window HLS playlist (six one-second segments,
# older ones deleted), the way a live origin serves it. Runs until it is killed.
#
#   live.sh FOLDER NAME PATTERN     PATTERN is "bars" or "cells"
set -euo pipefail

dir=${1:?usage: live.sh FOLDER NAME PATTERN}
name=${2:?}
pattern=${3:?}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

case $pattern in
    bars) source="testsrc2=size=640x360:rate=25" ;;
    cells) source="life=size=320x180:rate=25:mold=10:ratio=0.12:death_color=#0e2233:life_color=#3cc8a8,scale=640:360:flags=neighbor" ;;
    *) echo "live.sh: unknown pattern $pattern" >&2; exit 2 ;;
esac

mkdir -p "$dir"
rm -f "$dir"/*.ts "$dir"/*.m3u8
# The wall clock in the corner shows that the picture is live.
exec ffmpeg -nostdin -hide_banner -loglevel error -re \
    -f lavfi -i "$source,drawbox=x=0:y=0:w=iw:h=64:color=black@0.5:t=fill,drawtext=fontfile=$font:text='$name':fontsize=30:fontcolor=white:x=20:y=16,drawtext=fontfile=$font:text='LIVE  %{localtime\:%H\\\\\:%M\\\\\:%S}':fontsize=24:fontcolor=#ff6b6b:x=w-tw-20:y=20" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:beep_factor=2" \
    -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 \
    -c:a aac -b:a 64k \
    -f hls -hls_time 1 -hls_list_size 6 -hls_flags delete_segments+temp_file+omit_endlist \
    -hls_segment_filename "$dir/seg%06d.ts" "$dir/index.m3u8"
