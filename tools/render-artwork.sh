#!/usr/bin/env bash
# Renders the editor artwork: resources/art/*.svg -> resources/temp*.png (8-bit RGBA).
#
# Needs these Debian packages (apt-get install -y ...):
#   librsvg2-bin      rsvg-convert, the SVG renderer
#   imagemagick       convert/identify: alpha rules and the RGBA colour type
#   optipng           lossless PNG size reduction
#   fonts-urw-base35  fonts "Nimbus Sans" (labels), "URW Gothic" (maker's logo), "Z003" (product name)
#   fonts-dejavu-core fallback for all of them
# The SVGs name fonts by family only, so the output depends on these packages being installed.
#
# Usage: tools/render-artwork.sh [--no-optimise]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
art="$root/resources/art"
out="$root/resources"
optimise=1
[ "${1:-}" = "--no-optimise" ] && optimise=0

for tool in rsvg-convert optipng; do
    command -v "$tool" >/dev/null || { echo "missing $tool (see the package list at the top of $0)" >&2; exit 1; }
done
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
    echo "ImageMagick convert is missing: apt-get install -y imagemagick" >&2; exit 1
fi
for family in "Nimbus Sans" "URW Gothic" "Z003"; do
    fc-list : family | grep -qx "$family" || { echo "font family '$family' missing: apt-get install -y fonts-urw-base35" >&2; exit 1; }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# name width height
images=(
    "temp1 736 474"
    "temp8 44 59"
    "temp2 45 89" "temp3 45 89" "temp4 45 89" "temp5 45 89"
    "temp6 45 89" "temp7 45 89" "temp9 45 89" "temp10 45 89" "temp11 45 89"
)

for entry in "${images[@]}"; do
    read -r name w h <<<"$entry"
    rsvg-convert --width "$w" --height "$h" --format png -o "$tmp/$name.png" "$art/$name.svg"
    if [ "$h" = 89 ]; then
        # Fader caps: rows 0..80 fully opaque, rows 81..88 fully transparent (the cap art ends there).
        convert "$tmp/$name.png" \
            \( -size "${w}x81" xc:white -size "${w}x8" xc:black -append \) \
            -alpha off -compose CopyOpacity -composite "PNG32:$tmp/$name.png"
    else
        # Background and footswitch are fully opaque.
        convert "$tmp/$name.png" -background black -alpha remove -alpha on "PNG32:$tmp/$name.png"
    fi
    if [ "$optimise" = 1 ]; then
        # Lossless; -nc -nb keep the colour type and bit depth (the resources must be 8-bit RGBA).
        optipng -quiet -o5 -nc -nb -strip all "$tmp/$name.png"
    fi
    # Check size and colour type before replacing the resource.
    got="$(identify -format '%w %h' "$tmp/$name.png")"
    [ "$got" = "$w $h" ] || { echo "$name: rendered $got, expected $w $h" >&2; exit 1; }
    ctype="$(od -An -tu1 -j25 -N1 "$tmp/$name.png" | tr -d ' ')"
    depth="$(od -An -tu1 -j24 -N1 "$tmp/$name.png" | tr -d ' ')"
    [ "$ctype" = 6 ] && [ "$depth" = 8 ] || { echo "$name: PNG is not 8-bit RGBA (type $ctype, depth $depth)" >&2; exit 1; }
    cp "$tmp/$name.png" "$out/$name.png"
    printf '%-7s %3sx%-3s %7s bytes\n' "$name" "$w" "$h" "$(stat -c %s "$out/$name.png")"
done
