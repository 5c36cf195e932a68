#!/usr/bin/env bash
# Regenerates the PNG pictures in src/gui/shared/pictures/ and src/gui/pe/pictures/.
# Needs ImageMagick 6 (`convert`, package imagemagick) and the DejaVu fonts
# (package fonts-dejavu-core). Run by hand after changing a picture here; the
# build only uses the committed PNGs.
set -euo pipefail
cd "$(dirname "$0")/.."

out=src/gui/shared/pictures
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
mkdir -p "$out"

# save_png NAME convert-arguments...
# Runs convert and writes $out/NAME as an 8-bit RGBA PNG without metadata, so
# regenerating gives the same bytes.
save_png() {
    local name=$1
    shift
    convert "$@" -strip -define png:bit-depth=8 -define png:exclude-chunks=date,time \
        "PNG32:$out/$name"
}

# pixel_art NAME [extra convert options]
# Reads a picture from stdin: first "c=#RRGGBBAA" palette lines, then one line
# of characters per pixel row. "." is always transparent.
pixel_art() {
    local name=$1
    shift
    awk '
        /^.=#/ { colour[substr($0, 1, 1)] = substr($0, 4); next }
        NF == 0 { next }
        { rows[h++] = $0; if (length($0) > w) w = length($0) }
        END {
            printf "# ImageMagick pixel enumeration: %d,%d,255,srgba\n", w, h
            for (y = 0; y < h; y++) {
                if (length(rows[y]) != w) {
                    printf "row %d has %d pixels, not %d\n", y, length(rows[y]), w > "/dev/stderr"
                    exit 1
                }
                for (x = 0; x < w; x++) {
                    c = substr(rows[y], x + 1, 1)
                    if (c == ".") { print x "," y ": (0,0,0,0)"; continue }
                    if (!(c in colour)) { print "unknown colour " c > "/dev/stderr"; exit 1 }
                    v = colour[c]
                    printf "%d,%d: (%d,%d,%d,%d)\n", x, y,
                        hex(substr(v, 1, 2)), hex(substr(v, 3, 2)),
                        hex(substr(v, 5, 2)), hex(substr(v, 7, 2))
                }
            }
        }
        function hex(s,   i, n) {
            n = 0
            for (i = 1; i <= 2; i++) n = n * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1
            return n
        }
    ' | save_png "$name" txt:- "$@"
}

# ---------------------------------------------------------------- tool bar

# Framed digits: the two "open a build" buttons.
frame_palette='F=#2E5A8CFF
w=#FFFFFFFF
d=#14284EFF'

pixel_art open1.png <<EOF
$frame_palette
................
..FFFFFFFFFFFF..
.FwwwwwwwwwwwwF.
.FwwwwwddwwwwwF.
.FwwwwdddwwwwwF.
.FwwwddddwwwwwF.
.FwwwwwddwwwwwF.
.FwwwwwddwwwwwF.
.FwwwwwddwwwwwF.
.FwwwwwddwwwwwF.
.FwwwwwddwwwwwF.
.FwwwwwddwwwwwF.
.FwwwddddddwwwF.
.FwwwwwwwwwwwwF.
..FFFFFFFFFFFF..
................
EOF

pixel_art open2.png <<EOF
$frame_palette
................
..FFFFFFFFFFFF..
.FwwwwwwwwwwwwF.
.FwwwwddddwwwwF.
.FwwwddwwddwwwF.
.FwwwwwwwddwwwF.
.FwwwwwwwddwwwF.
.FwwwwwwddwwwwF.
.FwwwwwddwwwwwF.
.FwwwwddwwwwwwF.
.FwwwddwwwwwwwF.
.FwwwddwwwwwwwF.
.FwwwddddddwwwF.
.FwwwwwwwwwwwwF.
..FFFFFFFFFFFF..
................
EOF

# A text document with a folded corner.
pixel_art save.png <<'EOF'
O=#4E5560FF
w=#FFFFFFFF
f=#D5DAE1FF
g=#8C96A3FF
................
..OOOOOOOO......
..OwwwwwwOO.....
..OwwwwwwOfO....
..OwggggwOffO...
..OwwwwwwOOOOO..
..OwggggggggwO..
..OwwwwwwwwwwO..
..OwggggggggwO..
..OwwwwwwwwwwO..
..OwggggggggwO..
..OwwwwwwwwwwO..
..OwgggggwwwwO..
..OwwwwwwwwwwO..
..OOOOOOOOOOOO..
................
EOF

# Green double arrows; "previous" is the mirror image of "next".
arrow_art='o=#1D6B1DFF
l=#7AD47AFF
g=#3BAF3BFF
................
................
..o.....o.......
..oo....oo......
..olo...olo.....
..oglo..oglo....
..ogglo.ogglo...
..oggglooggglo..
..oggggooggggo..
..ogggo.ogggo...
..oggo..oggo....
..ogo...ogo.....
..oo....oo......
..o.....o.......
................
................'
pixel_art next.png <<<"$arrow_art"
pixel_art previous.png -flop <<<"$arrow_art"

# A blue information sign.
pixel_art sections.png <<'EOF'
a=#1B4E9C70
o=#1B4E9CFF
b=#2F6FCCFF
w=#FFFFFFFF
......aaaa......
....aooooooa....
..aoobbbbbbooa..
..oobbbwwbbboo..
.aobbbbwwbbbboa.
.obbbbbbbbbbbbo.
aobbbbwwwbbbbboa
aobbbbbwwbbbbboa
aobbbbbwwbbbbboa
aobbbbbwwbbbbboa
.obbbbbwwbbbbbo.
.aobbbbwwbbbboa.
..oobbwwwwbboo..
..aoobbbbbbooa..
....aooooooa....
......aaaa......
EOF

# ---------------------------------------------------------------- banner

# White-to-dark-blue strip with the name twice in light letters, softly
# outlined so they stay readable over the pale top of the gradient.
banner_text=(-font "$font" -pointsize 21 -gravity NorthWest
    -annotate +14+3 Twinscope -annotate +306+3 Twinscope)
save_png banner.png -size 584x30 gradient:'#FFFFFF'-'#0B2B6B' \
    \( -size 584x30 xc:none -fill '#0B2B6B' -stroke '#0B2B6B' -strokewidth 1.6 \
        "${banner_text[@]}" -blur 0x0.9 \) -composite \
    \( -size 584x30 xc:none -fill '#F4F8FF' "${banner_text[@]}" \) -composite

# ---------------------------------------------------------------- application icon

# One page at ($1,$2): 126 x 180 with a folded top-right corner and five text
# lines, line number $3 (0-based) highlighted; written to $4.
page_layer() {
    local x=$1 y=$2 mark=$3 file=$4
    local w=126 h=180 f=34
    local lines=(54 80 106 132 158)
    local ends=(70 104 94 104 78)
    local text_lines="" i
    for i in "${!lines[@]}"; do
        text_lines+="line 24,${lines[i]} ${ends[i]},${lines[i]} "
    done
    convert -size 256x256 xc:none \
        -draw "translate $x,$y fill #FFFFFF stroke #2F4F7F stroke-width 6 stroke-linejoin round
               polygon 0,0 $((w - f)),0 $w,$f $w,$h 0,$h" \
        -draw "translate $x,$y fill #90EE90 stroke none
               roundrectangle 12,$((lines[mark] - 12)) $((w - 12)),$((lines[mark] + 12)) 7,7" \
        -draw "translate $x,$y fill none stroke #8E9BAD stroke-width 8 stroke-linecap round $text_lines" \
        -draw "translate $x,$y fill #DCE5F0 stroke #2F4F7F stroke-width 6 stroke-linejoin round
               polygon $((w - f)),0 $((w - f)),$f $w,$f" \
        "$file"
}

# The back page's highlighted line continues straight into the front page's.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
page_layer 20 24 3 "$tmp/back.png"
page_layer 110 50 2 "$tmp/front.png"
save_png twinscope.png -size 256x256 xc:none \
    \( "$tmp/back.png" -background '#0A1E3C' -shadow 30x4+3+4 \) "$tmp/back.png" \
    \( "$tmp/front.png" -background '#0A1E3C' -shadow 40x4+3+4 \) "$tmp/front.png" \
    -background none -layers flatten

# ---------------------------------------------------------------- collapsible lists

out=src/gui/pe/pictures
mkdir -p "$out"

# A group whose rows are hidden: an outlined triangle pointing at them.
pixel_art collapsed.png <<'EOF'
g=#6E6E6EFF
w=#FFFFFFFF
................
................
................
.....g..........
.....gg.........
.....gwg........
.....gwwg.......
.....gwwwg......
.....gwwg.......
.....gwg........
.....gg.........
.....g..........
................
................
................
................
EOF

# A group whose rows are shown: a filled triangle leaning down into them.
pixel_art expanded.png <<'EOF'
o=#1D6B1DFF
g=#3BAF3BFF
................
................
................
................
...........o....
..........oo....
.........ogo....
........oggo....
.......ogggo....
......oggggo....
.....ooooooo....
................
................
................
................
................
EOF

# No picture at all, for rows that need none but keep the column's indent.
pixel_art blank.png <<'EOF'
................
................
................
................
................
................
................
................
................
................
................
................
................
................
................
................
EOF

# A file's top-level groups: a small window with a green plus and a grey minus.
pixel_art module.png <<'EOF'
F=#2E5A8CFF
b=#5B8FD0FF
w=#FFFFFFFF
g=#2E9B2EFF
m=#8C8C8CFF
................
.FFFFFFFFFFFFFF.
.FbbbbbbbbbbbbF.
.FFFFFFFFFFFFFF.
.FwwwwwwwwwwwwF.
.FwwwggwwwwwwwF.
.FwwwggwwwwwwwF.
.FwggggggwmmmwF.
.FwggggggwmmmwF.
.FwwwggwwwwwwwF.
.FwwwggwwwwwwwF.
.FwwwwwwwwwwwwF.
.FwwwwwwwwwwwwF.
.FwwwwwwwwwwwwF.
.FFFFFFFFFFFFFF.
................
EOF
