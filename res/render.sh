#!/usr/bin/env bash
# Renders the vector sources in res/src to the PNGs in res/art that the build compiles in.
# Needs rsvg-convert (librsvg2-bin), ImageMagick and the Noto CJK fonts (scripts/setup).
# The PNGs are kept in the repository so that a build needs none of these.
set -euo pipefail
cd "$(dirname "$0")"
out=art
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsvg-convert -w 1062 -h 583 src/129-backdrop.svg -o "$out/129.png"
# The caption skin is a 24-bit image: no alpha channel.
rsvg-convert -w 260 -h 120 src/134-caption-skin.svg -o "$tmp/134.png"
convert "$tmp/134.png" -strip -background '#1a0f18' -alpha remove -alpha off -define png:color-type=2 "$out/134.png"

# Small sizes have their own simpler drawing.
for size in 16 32; do
  rsvg-convert -w $size -h $size src/128-icon-small.svg -o "$out/128_$size.png"
done
for size in 48 256; do
  rsvg-convert -w $size -h $size src/128-icon.svg -o "$out/128_$size.png"
done

# link <normal id> <hover id> <text>
link() {
  local normal=$1 hover=$2 text=$3
  sed -e "s/@STATE@/normal/; s/@TOP@/#5a2a46/; s/@MID@/#3d1a31/; s/@BOTTOM@/#2a1022/" \
      -e "s/@SHINE@/0.08/; s/@GEM@/#c9a24a/; s/@INK@/#f2dca0/; s/@TEXT@/$text/g" \
      src/link-button.svg.in > "$tmp/$normal.svg"
  sed -e "s/@STATE@/hover/; s/@TOP@/#ffe7a0/; s/@MID@/#e0aa48/; s/@BOTTOM@/#a8701e/" \
      -e "s/@SHINE@/0.25/; s/@GEM@/#7a1f4a/; s/@INK@/#3a0f22/; s/@TEXT@/$text/g" \
      src/link-button.svg.in > "$tmp/$hover.svg"
  rsvg-convert "$tmp/$normal.svg" -o "$out/$normal.png"
  rsvg-convert "$tmp/$hover.svg" -o "$out/$hover.png"
}
link 142 141 官方网站
link 131 130 充值系统
link 138 137 游戏论坛
link 133 132 客服系统

# small <normal id> <hover id> <glyph path> <hover top> <hover bottom>
small() {
  local normal=$1 hover=$2 glyph=$3 top=$4 bottom=$5
  sed -e "s/@STATE@/normal/; s/@TOP@/#5a2a46/; s/@BOTTOM@/#2a1022/; s/@INK@/#f2dca0/; s|@GLYPH@|$glyph|" \
      src/small-button.svg.in > "$tmp/$normal.svg"
  sed -e "s/@STATE@/hover/; s/@TOP@/$top/; s/@BOTTOM@/$bottom/; s/@INK@/#ffffff/; s|@GLYPH@|$glyph|" \
      src/small-button.svg.in > "$tmp/$hover.svg"
  rsvg-convert "$tmp/$normal.svg" -o "$out/$normal.png"
  rsvg-convert "$tmp/$hover.svg" -o "$out/$hover.png"
}
small 140 139 "M5 12.5 L13 12.5" "#e0aa48" "#8a5a1e"
small 136 135 "M5.5 6 L12.5 13 M12.5 6 L5.5 13" "#f05a4a" "#8e1a22"
echo "render: $(ls "$out" | wc -l) images in res/$out"
