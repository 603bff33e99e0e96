#!/usr/bin/env bash
# Draws the Vornik logo (255 x 158 PNG) with ImageMagick: the word "Vornik" whose "o" is a
# magnifying glass, over a short line that says what the site is.
# Usage: draw-logo.sh OUTPUT.png
set -euo pipefail
name=draw-logo.sh

if [ $# -ne 1 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
    echo "usage: $name OUTPUT.png" >&2
    exit 2
fi
out="$1"

# Debian puts the real ImageMagick in /usr/bin; prefer it over any other convert on the PATH.
convert=/usr/bin/convert
[ -x "$convert" ] || convert="$(command -v convert || true)"
if [ -z "$convert" ]; then
    echo "$name: ImageMagick's convert is missing (scripts/install-deps.sh docs)" >&2
    exit 1
fi

blue='#1f4e96'
light='#dbe8fb'
orange='#e8772e'
font=DejaVu-Sans-Bold

# The word sits on the baseline y=86; the lens stands where the "o" would, its handle in the
# space below the baseline.
"$convert" -size 255x158 xc:none \
    -font "$font" -pointsize 62 -fill "$blue" \
    -annotate +8+86 'V' \
    -annotate +103+86 'rnik' \
    -fill "$light" -stroke "$blue" -strokewidth 7 \
    -draw 'circle 80,64 80,46' \
    -stroke "$orange" -strokewidth 9 -draw 'line 93,78 106,94' \
    -stroke none -fill "$orange" -draw 'circle 106,94 106,98.5' \
    -fill "$blue" -font DejaVu-Sans -pointsize 17 -gravity North -annotate +0+112 'web search engine' \
    -strip -define png:exclude-chunks=date,time \
    "PNG32:$out"
