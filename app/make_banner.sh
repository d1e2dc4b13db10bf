#!/usr/bin/env bash
# Draws the banner quillmarsh.jpg that the program shows along the bottom of its window.
# Usage: make_banner.sh OUTPUT [WIDTHxHEIGHT]
# The size is 600x200 unless given: the window shows it over 300x100 logical pixels, sharp on
# a screen at 2x and brought down with Lanczos at 1x.
set -euo pipefail
out=${1:?usage: make_banner.sh OUTPUT [WIDTHxHEIGHT]}
size=${2:-600x200}

if command -v magick >/dev/null 2>&1; then
    im=(magick)
else
    im=(convert)
fi

# Drawn at 1200x400 for smooth edges, then brought to its size here, once.
"${im[@]}" -size 1200x400 gradient:'#17324a-#3d7a86' \
    -fill '#f4efe1' -stroke none -draw 'polygon 80,340 260,60 300,76 124,352' \
    -fill '#c9b98f' -stroke '#c9b98f' -strokewidth 2 -draw 'line 104,344 276,72' -stroke none \
    -font Nimbus-Sans-Bold -pointsize 156 -fill white -gravity west -annotate +350-28 'Quillmarsh' \
    -font Nimbus-Sans-Regular -pointsize 48 -fill '#d8ecef' -annotate +360+92 'tweets kept, links archived' \
    -filter Lanczos -resize "${size}!" -strip -quality 92 "jpg:$out"
