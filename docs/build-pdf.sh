#!/usr/bin/env bash
# Typesets one guide (groff ms source with tables) as a PDF. The PDF appears only when groff
# succeeded, so a failed build leaves no half-written file behind.
# Usage: build-pdf.sh SOURCE.ms OUTPUT.pdf
set -euo pipefail
name=build-pdf.sh

if [ $# -ne 2 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
    echo "usage: $name SOURCE.ms OUTPUT.pdf" >&2
    exit 2
fi
source="$1"
out="$2"

# groff-base alone has groff but not its PDF output.
if ! command -v groff >/dev/null || ! command -v gropdf >/dev/null; then
    echo "$name: groff's PDF output is missing (scripts/install-deps.sh docs)" >&2
    exit 1
fi

mkdir -p "$(dirname "$out")"
tmp="$(mktemp "$out.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
groff -ms -t -Tpdf -wall "$source" >"$tmp"
# mktemp makes the file private; the web server must be able to read the guide.
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
