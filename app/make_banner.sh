#!/usr/bin/env bash
# Draws the banner quillmarsh.jpg that the program shows along the bottom of its window.
# Usage: make_banner.sh OUTPUT
set -euo pipefail
out=${1:?usage: make_banner.sh OUTPUT}

if command -v magick >/dev/null 2>&1; then
    im=(magick)
else
    im=(convert)
fi

# Drawn large for smooth edges, then brought to the shown 300x100 here, once, rather than
# at every start-up.
"${im[@]}" -size 600x200 gradient:'#17324a-#3d7a86' \
    -fill '#f4efe1' -stroke none -draw 'polygon 40,170 130,30 150,38 62,176' \
    -fill '#c9b98f' -draw 'line 52,172 138,36' \
    -font Nimbus-Sans-Bold -pointsize 78 -fill white -gravity west -annotate +175-14 'Quillmarsh' \
    -font Nimbus-Sans-Regular -pointsize 24 -fill '#d8ecef' -annotate +180+46 'tweets kept, links archived' \
    -filter Lanczos -resize '300x100!' -strip -quality 92 "jpg:$out"
