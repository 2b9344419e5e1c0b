#!/usr/bin/env bash
# Renders the icon drawings (src/*.svg, drawn for this program) into the PNG files
# that are compiled in (png/*.png, 64 x 64): the program does not depend on an SVG
# image plugin. Run after changing a drawing; needs ImageMagick.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for svg in src/*.svg; do
    name=$(basename "$svg" .svg)
    convert -background none -density 96 "$svg" -depth 8 "PNG32:png/$name.png"
done
