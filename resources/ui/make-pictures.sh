#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick and writes the files the
# resource script embeds (resources/ui/Reflasher-ui.rc):
#
#   program-50.bmp    50 x 50 program picture, main window
#   program-60.bmp    60 x 60 program picture, about dialog
#   logo-83x16.bmp    83 x 16 maker's logo, main window
#   logo-83x48.bmp    83 x 48 maker's logo, about dialog
#   program-100.bmp, program-120.bmp, logo-166x32.bmp, logo-166x96.bmp
#                     the same four drawn twice as large, for higher DPI
#                     settings (the program scales them down smoothly to
#                     125 or 150 % and shows them as they are at 200 %)
#   Reflasher.ico     the program icon: 16, 24, 32, 48 and 256 pixels
#
# The BMP files are 32 bits per pixel with an alpha channel. The program
# picture is a smart card on a blue tile with a green "update" badge; the
# logo is the maker's mark (a white ring on a blue tile) and its name.
#
#   resources/ui/make-pictures.sh [OUTPUT-FOLDER]   default: this script's folder
set -euo pipefail

out=${1:-$(cd "$(dirname "$0")" && pwd)}
font=/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf
[ -f "$font" ] || { echo "missing $font (fonts-liberation)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

blue_top='#4A8EE0'
blue_bottom='#173E78'
green='#2FA64E'
ink='#1F4E8C'

# Points of the update badge (a ring open at the upper right, with an arrow
# head at its end), centred at 388,388 in the 512-pixel drawing.
read -r wedge head < <(python3 - <<'PY'
import math
cx = cy = 388
r = 48
def pt(a, rr):
    return (cx + rr * math.cos(math.radians(a)), cy + rr * math.sin(math.radians(a)))
wedge = [(cx, cy)] + [pt(a, 75) for a in (292, 310, 330, 350, 10, 30, 42)]
end = math.radians(292)
p = pt(292, r)
t = (-math.sin(end), math.cos(end))
n = (math.cos(end), math.sin(end))
tip = (p[0] + 40 * t[0], p[1] + 40 * t[1])
base = (p[0] - t[0], p[1] - t[1])
b1 = (base[0] + 27 * n[0], base[1] + 27 * n[1])
b2 = (base[0] - 27 * n[0], base[1] - 27 * n[1])
fmt = lambda pts: ' '.join('%.1f,%.1f' % q for q in pts)
print(fmt(wedge).replace(' ', ';'), fmt([tip, b1, b2]).replace(' ', ';'))
PY
)
wedge=${wedge//;/ }
head=${head//;/ }

# The program picture, drawn at 512 x 512.
convert -size 512x512 xc:none -fill white -draw "roundrectangle 12,12 499,499 96,96" "$work/tile-mask.png"
convert -size 512x512 gradient:"$blue_top"-"$blue_bottom" "$work/tile-mask.png" \
  -alpha off -compose CopyOpacity -composite "$work/tile.png"
convert "$work/tile.png" \
  -fill '#00000040' -draw "roundrectangle 92,160 392,352 26,26" \
  -fill white -draw "roundrectangle 84,148 384,340 26,26" \
  -fill '#E8B53E' -stroke '#B7862A' -strokewidth 4 -draw "roundrectangle 120,200 200,262 12,12" \
  -draw "line 120,231 200,231" -draw "line 160,200 160,262" \
  -stroke none -fill '#9DB4D3' -draw "roundrectangle 228,206 352,222 8,8" \
  -draw "roundrectangle 228,240 322,256 8,8" -draw "roundrectangle 120,290 352,304 7,7" \
  -fill white -draw "circle 388,388 388,276" \
  -fill "$green" -draw "circle 388,388 388,292" \
  -fill none -stroke white -strokewidth 20 -draw "circle 388,388 436,388" \
  -stroke none -fill "$green" -draw "polygon $wedge" \
  -fill white -draw "polygon $head" \
  "$work/program.png"

# The maker's mark, drawn at 256 x 256.
convert -size 256x256 xc:none -fill white -draw "roundrectangle 0,0 255,255 56,56" "$work/mark-mask.png"
convert -size 256x256 gradient:"$blue_top"-"$blue_bottom" "$work/mark-mask.png" \
  -alpha off -compose CopyOpacity -composite \
  -fill none -stroke white -strokewidth 38 -draw "circle 128,128 196,128" \
  -stroke none -fill '#2A62A8' -draw "polygon 128,128 256,60 256,196" \
  -fill '#3FC060' -draw "circle 196,128 196,108" \
  "$work/mark.png"

maker=CORVANEX
name() {  # name POINTSIZE OUTPUT: the maker's name, trimmed
  convert -density 72 -background none -fill "$ink" -font "$font" -pointsize "$1" label:"$maker" -trim +repage "$2"
}
# fit_name MAX-POINTSIZE MAX-WIDTH OUTPUT: the name at the largest size up to
# MAX-POINTSIZE (in half points) whose trimmed picture is at most MAX-WIDTH wide.
fit_name() {
  local size=$(($1 * 2)) width
  while [ $size -ge 12 ]; do
    name "$(awk "BEGIN { print $size / 2 }")" "$3"
    width=$(identify -format '%w' "$3")
    [ "$width" -le "$2" ] && return 0
    size=$((size - 1))
  done
  echo "the name does not fit in $2 pixels" >&2
  return 1
}
# The small logo's name starts at column 17 and must end before column 78
# (the main window shows the first 78); the large one is centred in 83.
fit_name 12 60 "$work/name12.png"
fit_name 14 81 "$work/name14.png"
fit_name 24 120 "$work/name24.png"
fit_name 28 162 "$work/name28.png"
convert "$work/mark.png" -filter Lanczos -resize 14x14 "$work/mark14.png"
convert "$work/mark.png" -filter Lanczos -resize 28x28 "$work/mark28.png"
convert "$work/mark.png" -filter Lanczos -resize 56x56 "$work/mark56.png"

bmp() {  # bmp INPUT OUTPUT: 32-bit BMP with alpha, no metadata
  convert "$1" -strip -depth 8 -alpha on -define bmp:format=bmp4 "BMP:$2"
}

for size in 50 60 100 120; do
  convert "$work/program.png" -filter Lanczos -resize ${size}x$size "$work/program-$size.png"
done
# The main window shows the logo's first 78 columns (156 of the large one):
# the name ends there.
convert -size 83x16 xc:none "$work/mark14.png" -geometry +1+1 -composite \
  "$work/name12.png" -geometry +17+4 -composite "$work/logo-83x16.png"
convert -size 83x48 xc:none "$work/mark28.png" -geometry +27+2 -composite \
  "$work/name14.png" -gravity north -geometry +0+34 -composite "$work/logo-83x48.png"
convert -size 166x32 xc:none "$work/mark28.png" -geometry +2+2 -composite \
  "$work/name24.png" -geometry +34+8 -composite "$work/logo-166x32.png"
convert -size 166x96 xc:none "$work/mark56.png" -geometry +54+4 -composite \
  "$work/name28.png" -gravity north -geometry +0+68 -composite "$work/logo-166x96.png"

for picture in program-50 program-60 logo-83x16 logo-83x48 program-100 program-120 logo-166x32 logo-166x96; do
  bmp "$work/$picture.png" "$out/$picture.bmp"
done
convert "$work/program.png" -strip -define png:exclude-chunks=date,time \
  -define icon:auto-resize=256,48,32,24,16 "$out/Reflasher.ico"
echo "pictures written to $out"
