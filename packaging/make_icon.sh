#!/usr/bin/env bash
# Draws the menu icon: a quill over marsh reeds on a rounded tile, the banner's colours.
# Usage: make_icon.sh SIZE OUTPUT.png
set -euo pipefail
size=${1:?usage: make_icon.sh SIZE OUTPUT.png}
out=${2:?usage: make_icon.sh SIZE OUTPUT.png}

if command -v magick >/dev/null 2>&1; then
    im=(magick)
else
    im=(convert)
fi

# Drawn at 512 for smooth edges, then brought down to the size asked for; without its
# metadata and time chunks the file is the same from build to build.
"${im[@]}" -size 512x512 xc:none \
    \( -size 512x512 gradient:'#17324a-#3d7a86' \) \
    \( -size 512x512 xc:none -fill white -draw 'roundrectangle 16,16 495,495 88,88' \) \
    -delete 0 -compose CopyOpacity -composite -compose Over \
    -stroke '#8fb7a4' -strokewidth 14 -fill none \
    -draw 'path "M 96,470 Q 110,380 92,300"' \
    -draw 'path "M 140,470 Q 150,360 176,290"' \
    -draw 'path "M 190,470 Q 196,400 232,350"' \
    -stroke none -fill '#f4efe1' \
    -draw 'path "M 420,70 C 330,90 200,200 190,380 C 270,360 400,230 420,70 Z"' \
    -stroke '#c9b98f' -strokewidth 10 -fill none -draw 'path "M 420,70 Q 280,220 150,450"' \
    -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "png32:$out"
