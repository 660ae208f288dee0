#!/bin/sh
# The Windows suite, one case per run: vemdra.exe runs under wine next to the
# Linux build, on the same generated inputs and with the same arguments, and
# must give the same exit status, the same standard error text (apart from
# its "\r\n" line ends) and byte-identical files. The size warning, a message
# box on Windows, is checked through wine's call trace.
#
# Usage: suite.sh CASE WINDOWS_EXE LINUX_EXE WORK_FOLDER
# Environment: RUN, the wine runner (tools/wine-run.sh); WINEPREFIX, the wine
# prefix (DEFAULT_WINEPREFIX when unset).
set -eu
if [ $# -ne 4 ]; then
    echo "usage: suite.sh CASE WINDOWS_EXE LINUX_EXE WORK_FOLDER" >&2
    exit 2
fi
case_name=$1 win_exe=$2 linux_exe=$3 work=$4
: "${RUN:?RUN must name the wine runner (tools/wine-run.sh)}"
export WINEPREFIX="${WINEPREFIX:-${DEFAULT_WINEPREFIX:?set WINEPREFIX or DEFAULT_WINEPREFIX}}"
export LC_ALL=C.UTF-8
limit=60 # seconds for one run of either build

if [ ! -x "$linux_exe" ]; then
    echo "FAIL: no Linux build at $linux_exe to compare with (cmake --workflow --preset dev builds it)"
    exit 1
fi
if [ ! -f "$win_exe" ]; then
    echo "FAIL: no Windows build at $win_exe"
    exit 1
fi

rm -rf "$work"
mkdir -p "$work/win" "$work/lin" "$work/log" "$work/data"
win=$work/win lin=$work/lin log=$work/log
# Files kept before they are replaced go to the freedesktop Trash under
# $work/data, for both builds (Wine's Recycle Bin is that Trash too), never
# to the Trash of whoever runs the suite.
export XDG_DATA_HOME="$work/data"
failures=0

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

# run BUILD FOLDER LABEL ARGS...: runs vemdra (BUILD: win or lin) in FOLDER,
# or with BUILD wine, the Windows command ARGS (cmd /c x.bat, say);
# its output, standard error and exit status go to $log/LABEL.{out,err,status}.
# Every run has a time limit; nothing is read from a terminal.
run() {
    run_build=$1 run_folder=$2 run_label=$3
    shift 3
    run_status=0
    if [ "$run_build" = wine ]; then
        (cd "$run_folder" && exec timeout -k 5 "$limit" "$RUN" "$@") \
            </dev/null >"$log/$run_label.out" 2>"$log/$run_label.err" || run_status=$?
    elif [ "$run_build" = win ]; then
        (cd "$run_folder" && exec timeout -k 5 "$limit" "$RUN" "$win_exe" "$@") \
            </dev/null >"$log/$run_label.out" 2>"$log/$run_label.err" || run_status=$?
        # Once in a while (seen once in five suite runs) wine ends a run with
        # status 1 before the program prints anything; such a run is tried
        # once more, and says so (not where silence is the expected outcome:
        # silent=1).
        if [ "${silent:-0}" -eq 0 ] && [ "$run_status" -eq 1 ] && [ ! -s "$log/$run_label.err" ] && [ ! -s "$log/$run_label.out" ]; then
            echo "note: $run_label: status 1 and no output; running it once more" >&2
            run_status=0
            (cd "$run_folder" && exec timeout -k 5 "$limit" "$RUN" "$win_exe" "$@") \
                </dev/null >"$log/$run_label.out" 2>"$log/$run_label.err" || run_status=$?
        fi
    else
        (cd "$run_folder" && exec timeout -k 5 "$limit" "$linux_exe" "$@") \
            </dev/null >"$log/$run_label.out" 2>"$log/$run_label.err" || run_status=$?
    fi
    echo "$run_status" >"$log/$run_label.status"
    [ "$run_status" -ne 124 ] && [ "$run_status" -ne 137 ] || fail "$run_label: no end within ${limit} s"
}

status_of() { cat "$log/$1.status"; }

# Windows text streams end lines with "\r\n": checks that every line of
# LABEL's standard error does, and leaves the text with "\n" ends in LABEL.err.lf.
to_lf() {
    sed 's/\r$//' "$log/$1.err" >"$log/$1.err.lf"
    crs=$(tr -cd '\r' <"$log/$1.err" | wc -c)
    lfs=$(tr -cd '\n' <"$log/$1.err" | wc -c)
    if [ "$crs" -ne "$lfs" ] || [ "$(tr -cd '\r' <"$log/$1.err.lf" | wc -c)" -ne 0 ]; then
        fail "$1: not every line of the standard error ends with \\r\\n"
    fi
}

# both LABEL ARGS...: runs both builds with ARGS, each in its own folder, and
# checks that Windows did what Linux did: exit status, standard error text
# (where error lines name files, Windows joins folder and name with a
# backslash: both are read as slashes there), standard output (both empty).
both() {
    label=$1
    shift
    run win "$win" "$label.win" "$@"
    run lin "$lin" "$label.lin" "$@"
    to_lf "$label.win"
    # Windows joins a folder and a file name with a backslash, and calls the
    # Trash the Recycle Bin.
    for text in "$log/$label.win.err.lf" "$log/$label.lin.err"; do
        sed -e '/^Error: /s|\\|/|g' -e 's/in the Recycle Bin/in the Trash/' "$text" >"$text.slash"
    done
    [ "$(status_of "$label.win")" = "$(status_of "$label.lin")" ] ||
        fail "$label: exit status $(status_of "$label.win") on Windows, $(status_of "$label.lin") on Linux"
    if ! cmp -s "$log/$label.win.err.lf.slash" "$log/$label.lin.err.slash"; then
        fail "$label: the standard error text differs (Linux <, Windows >):"
        diff "$log/$label.lin.err.slash" "$log/$label.win.err.lf.slash" | head -n 12
    fi
    [ ! -s "$log/$label.win.out" ] && [ ! -s "$log/$label.lin.out" ] ||
        fail "$label: something was written to the standard output"
}

# expect LABEL STATUS [LINE...]: the Linux run LABEL.lin (which Windows
# matched) ended with STATUS and printed exactly LINE..., so that two builds
# that fail the same way do not pass.
expect() {
    label=$1 want=$2
    shift 2
    [ "$(status_of "$label.lin")" = "$want" ] || fail "$label: exit status $(status_of "$label.lin"), not $want"
    if [ $# -gt 0 ]; then
        printf '%s\n' "$@" >"$log/$label.want"
        cmp -s "$log/$label.want" "$log/$label.lin.err" || fail "$label: standard error is not: $*"
    fi
}

# The two work folders hold the same files, byte for byte (so no temporary
# file was left behind either).
same_files() {
    if ! diff -r "$win" "$lin" >"$log/tree.diff" 2>&1; then
        fail "the files written differ (Windows < , Linux >):"
        head -n 12 "$log/tree.diff"
    fi
}

# count_files FOLDER: the number of entries in FOLDER.
count_files() { ls -A "$1" | wc -l; }

# make_sheet PATH WIDTH HEIGHT SEED: a 24-bit sheet of pseudo-random bytes
# (row padding included), so that any misplaced byte shows.
make_sheet() {
    python3 - "$@" <<'EOF'
import random, struct, sys
path, width, height, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
stride = (3 * width + 3) // 4 * 4
pixels = random.Random(seed).randbytes(stride * height)
header = b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54 + len(pixels), 0, 0, 54, 40, width, height,
                             1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open(path, "wb") as f:
    f.write(header + pixels)
EOF
}

# sheet_in_both NAME WIDTH HEIGHT SEED
sheet_in_both() {
    make_sheet "$win/$1" "$2" "$3" "$4"
    cp "$win/$1" "$lin/$1"
}

# relay_count LABEL PATTERN: lines of LABEL's call trace that match PATTERN.
relay_count() { grep -cE "$2" "$log/$1.err" || true; }

warning='Tileset bitmap must be 874 x 1461 or larger'
message_box_call=":Call user32\\.MessageBoxA\\(00000000,[0-9a-f]+ \"$warning\",[0-9a-f]+ \"Pelmar\",00000030\\)"
any_message_box=':Call user32\.MessageBox[AW]\('

case_usage() {
    # No command word: the usage text, status 0. One that is not recognised:
    # the usage text, status 2.
    n=0
    set -f
    for row in "" "Extract" "EXTRACT sheet.bmp tiles" "Rebuild x.bmp" "help" "-h extract" "-v"; do
        n=$((n + 1))
        # shellcheck disable=SC2086 # the row is split into arguments on purpose
        both "usage$n" $row
        if [ -z "$row" ]; then expect "usage$n" 0; else expect "usage$n" 2; fi
        [ -z "$(head -n 1 "$log/usage$n.lin.err")" ] &&
            head -n 2 "$log/usage$n.lin.err" | tail -n 1 | grep -q '^ Tools for Tiles' ||
            fail "usage$n: no usage text"
    done
    # The flags alone: the usage text or the version on the standard
    # output, status 0, as on Linux (with "\r\n" line ends).
    for flag in --help -h "/?" --version -V; do
        n=$((n + 1))
        run win "$win" "flag$n.win" "$flag"
        run lin "$lin" "flag$n.lin" "$flag"
        for build in win lin; do
            [ "$(status_of "flag$n.$build")" -eq 0 ] && [ ! -s "$log/flag$n.$build.err" ] ||
                fail "$flag on $build: status $(status_of "flag$n.$build"), says $(cat "$log/flag$n.$build.err")"
        done
        sed 's/\r$//' "$log/flag$n.win.out" | cmp -s - "$log/flag$n.lin.out" ||
            fail "$flag: the standard output differs from Linux's (for the version: are both builds of the same commit? rebuild build/dev)"
        [ "$(tr -cd '\r' <"$log/flag$n.win.out" | wc -c)" -eq "$(tr -cd '\n' <"$log/flag$n.win.out" | wc -c)" ] ||
            fail "$flag: not every line of the standard output ends with \\r\\n"
    done
    grep -q '^ Tools for Tiles' "$log/flag$((n - 4)).lin.out" || fail "--help: no usage text"
    grep -qE '^vemdra [0-9]+\.[0-9]+\.[0-9]+' "$log/flag$n.lin.out" || fail "-V: no version"
    set +f
    [ "$(count_files "$win")" -eq 0 ] || fail "the usage text left files behind"
    same_files
}

case_index() {
    # The index of sheets with and without margins, of a PNG sheet, under a
    # .png name, over an earlier index; then the refusals.
    n=0
    for size in "1000 1500" "875 1462" "874 1461"; do
        n=$((n + 1))
        set -- $size
        sheet_in_both "sheet$n.bmp" "$1" "$2" "$n"
        both "index$n" index "sheet$n.bmp"
        expect "index$n" 0 "sheet$n.bmp: index written to sheet$n.index.bmp."
    done
    png_in_both sheet.png 1000 1500 4 rgba
    both index_png index sheet.png index.png
    expect index_png 0 "sheet.png: index written to index.png (a BMP picture, whatever its name says)."
    both index_again index sheet1.bmp
    expect index_again 0 "sheet1.bmp: index written to sheet1.index.bmp."
    mkdir "$win/tiles" "$lin/tiles"
    both extract extract sheet1.bmp tiles
    both index_in_tiles index sheet1.bmp tiles/index.bmp
    expect index_in_tiles 1
    both index_over_sheet index sheet1.bmp sheet1.bmp
    expect index_over_sheet 1
    same_files
}

case_round_trip() {
    # Sheet sizes: margins on both sides, margins one pixel wide with row
    # padding, none, only a right margin, only a bottom margin.
    n=0
    for size in "1000 1500" "875 1462" "874 1461" "900 1461" "874 1500"; do
        n=$((n + 1))
        set -- $size
        sheet_in_both "sheet$n.bmp" "$1" "$2" "$n"
        both "extract$n" extract "sheet$n.bmp" "tiles$n"
        expect "extract$n" 0 "Done!"
        files=$((180 + ($1 > 874) + ($2 > 1461)))
        [ "$(count_files "$lin/tiles$n")" -eq "$files" ] || fail "extract$n: not $files files"
        both "rebuild$n" rebuild "rebuilt$n.bmp" "tiles$n"
        expect "rebuild$n" 0 "Done!"
        [ -f "$win/rebuilt$n.bmp" ] || fail "rebuild$n: no sheet"
    done
    same_files
}

# make_png PATH WIDTH HEIGHT SEED KIND: a PNG of pseudo-random pixels,
# deflated by zlib. KIND: rgba (every alpha 255), rgb16, palette (with a
# tRNS of opaque entries), interlaced (RGB, Adam7), clear (RGBA with one
# pixel of alpha 0, at x 5, y 2).
make_png() {
    python3 - "$@" <<'EOF'
import random, struct, sys, zlib
path, width, height, seed, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rnd = random.Random(seed)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
colour, depth, interlace = {"rgba": (6, 8, 0), "clear": (6, 8, 0), "rgb16": (2, 16, 0),
                            "interlaced": (2, 8, 1), "palette": (3, 8, 0)}[kind]
extra = b""
if kind == "palette":
    extra = chunk(b"PLTE", rnd.randbytes(3 * 256)) + chunk(b"tRNS", b"\xff" * 256)
size = {6: 4, 2: 3, 3: 1}[colour] * depth // 8
pixels = [[bytearray(rnd.randbytes(size)) for x in range(width)] for y in range(height)]
if colour == 6:
    for row in pixels:
        for p in row:
            p[3] = 255
if kind == "clear":
    pixels[2][5][3] = 0
def rows(xs, ys):
    return b"".join(b"\0" + b"".join(pixels[y][x] for x in xs) for y in ys)
if interlace:
    passes = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2), (0, 1, 1, 2)]
    raw = b"".join(rows(range(x0, width, dx), range(y0, height, dy))
                   for x0, dx, y0, dy in passes if x0 < width and y0 < height)
else:
    raw = rows(range(width), range(height))
ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
with open(path, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
EOF
}

# png_in_both NAME WIDTH HEIGHT SEED KIND
png_in_both() {
    make_png "$win/$1" "$2" "$3" "$4" "$5"
    cp "$win/$1" "$lin/$1"
}

case_png_pictures() {
    # A sheet saved as PNG, extracted by both builds into the same bitmaps.
    png_in_both Terrain96x48.png 1000 1500 1 rgba
    both extract extract Terrain96x48.png tiles
    expect extract 0 "Done!"
    # Tiles and a margin saved as PNG of several kinds, their bitmaps deleted.
    n=0
    for kind in rgba rgb16 palette interlaced; do
        n=$((n + 1))
        rm "$win/tiles/tile_r0${n}_c0${n}.bmp" "$lin/tiles/tile_r0${n}_c0${n}.bmp"
        png_in_both "tiles/tile_r0${n}_c0${n}.png" 96 72 $((10 + n)) "$kind"
    done
    rm "$win/tiles/Right.bmp" "$lin/tiles/Right.bmp"
    png_in_both tiles/Right.png 126 1461 20 rgb16
    both rebuild rebuild Terrain96x48.bmp tiles
    expect rebuild 0 "Done!"
    [ -f "$win/Terrain96x48.bmp" ] || fail "rebuild: no sheet"
    # A tile with a transparent pixel is refused by both, and no sheet made.
    rm "$win/tiles/tile_r07_c07.bmp" "$lin/tiles/tile_r07_c07.bmp"
    png_in_both tiles/tile_r07_c07.png 96 72 30 clear
    both clear rebuild clear.bmp tiles
    expect clear 1 "Error: Can't use tiles/tile_r07_c07.png: 1 of its pixels is transparent (the first at x 5, y 2 from the top left); the sheet has no transparency, so fill them with a colour and save again." \
        "Error: clear.bmp was not written; fix or remove the files above and run again."
    same_files
}

case_unicode_names() {
    name='Tilés_漢'
    sheet_in_both "$name.bmp" 1000 1500 7
    both extract extract "$name.bmp" "$name"
    expect extract 0 "Done!"
    [ "$(count_files "$win/$name")" -eq 182 ] || fail "extract: not 182 files in $name"
    # The folder comes from the sheet path.
    both rebuild rebuild "$name/Neu_ü漢.bmp"
    expect rebuild 0 "Done!"
    [ -f "$win/$name/Neu_ü漢.bmp" ] || fail "rebuild: no $name/Neu_ü漢.bmp"
    # Error lines name the path as it was typed.
    both missing extract "Fehlt_ö漢.bmp" "Zoë"
    expect missing 1 "Error: Can't open Fehlt_ö漢.bmp for reading: there is no such file."
    [ ! -e "$win/Zoë" ] || fail "missing: a folder Zoë was made for nothing"
    both nowhere rebuild "Nicht_da_漢/x.bmp" "$name"
    expect nowhere 1 "Error: Can't open Nicht_da_漢/x.bmp for writing: its folder does not exist."
    printf 'BM broken' >"$win/$name/tile_r03_c04.bmp"
    cp "$win/$name/tile_r03_c04.bmp" "$lin/$name/tile_r03_c04.bmp"
    both broken rebuild "$name/Neu_ü漢.bmp" "$name"
    expect broken 1
    grep -q "^Error: Can't read $name/tile_r03_c04.bmp: " "$log/broken.lin.err" ||
        fail "broken: no line naming $name/tile_r03_c04.bmp"
    same_files
    # A console shows the same line: wine's console on a terminal decodes what
    # the program writes in the console's code page. (The input is not the
    # console, or the program would wait for Enter: see case_console.)
    timeout -k 5 "$limit" script -qec "cd '$win' && '$RUN' '$win_exe' extract Fehlt_ö漢.bmp Zoë </dev/null" /dev/null \
        </dev/null >"$log/console.tty" 2>&1 || true
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b\][^\x07]*\x07//g; s/\r//g' "$log/console.tty" >"$log/console.txt"
    grep -qxF "Error: Can't open Fehlt_ö漢.bmp for reading: there is no such file." "$log/console.txt" ||
        fail "console: the error line reads: $(cat "$log/console.txt")"
}

case_windows_paths() {
    # What only Windows accepts: backslashes, a drive letter, paths longer
    # than MAX_PATH. The files must equal those of the plain Linux commands.
    sheet_in_both sheet.bmp 1000 1500 11
    run lin "$lin" plain_extract.lin extract sheet.bmp tiles
    run lin "$lin" plain_rebuild.lin rebuild again.bmp tiles
    expect plain_extract 0 "Done!"
    expect plain_rebuild 0 "Done!"
    mkdir "$win/sub"
    run win "$win" backslash extract sheet.bmp 'sub\tiles'
    [ "$(status_of backslash)" -eq 0 ] || fail "backslash: exit status $(status_of backslash)"
    diff -r "$win/sub/tiles" "$lin/tiles" >/dev/null 2>&1 || fail "backslash: the tiles differ from Linux's"
    drive=$(printf 'Z:%s' "$win" | tr / '\\')
    run win "$win" drive rebuild "$drive\\again.bmp" 'sub\tiles'
    [ "$(status_of drive)" -eq 0 ] || fail "drive: exit status $(status_of drive)"
    cmp -s "$win/again.bmp" "$lin/again.bmp" || fail "drive: $drive\\again.bmp differs from Linux's"
    run win "$win" derived rebuild 'sub\tiles\derived.bmp'
    [ "$(status_of derived)" -eq 0 ] || fail "derived: exit status $(status_of derived)"
    cmp -s "$win/sub/tiles/derived.bmp" "$lin/again.bmp" || fail "derived: sub\\tiles\\derived.bmp differs"
    for label in backslash drive derived; do
        to_lf "$label"
        printf 'Done!\n' | cmp -s - "$log/$label.err.lf" || fail "$label: standard error is not Done!"
    done
    # A folder quoted as players type it, ending in a backslash: the runtime
    # hands it over as sub\tiles" (it reads \" as a quote inside the
    # argument). Typed into a batch file, so that cmd passes the line as is.
    printf '@"%s" rebuild quoted.bmp "sub\\tiles\\"\r\n' "$(printf 'Z:%s' "$win_exe" | tr / '\\')" >"$win/quoted.bat"
    run wine "$win" quoted cmd /c quoted.bat
    to_lf quoted
    [ "$(status_of quoted)" -eq 0 ] || fail "quoted: exit status $(status_of quoted): $(cat "$log/quoted.err.lf")"
    cmp -s "$win/quoted.bmp" "$lin/again.bmp" || fail "quoted: quoted.bmp differs from Linux's again.bmp"
    rm -f "$win/quoted.bat"
    # About 330 characters: the folder is created through the "\\?\" form.
    deep=$(printf 'long_folder_name_%02d_xxxxxxxxxxxxx/' 1 2 3 4 5 6 7 8 9 10)
    mkdir -p "$win/$deep"
    WINEDEBUG=-all,+relay run win "$win" long extract sheet.bmp "${deep}tiles"
    [ "$(status_of long)" -eq 0 ] || fail "long: exit status $(status_of long)"
    diff -r "$win/${deep}tiles" "$lin/tiles" >/dev/null 2>&1 || fail "long: the tiles differ from Linux's"
    [ "$(relay_count long ':Call KERNEL32\.CreateDirectoryW\([0-9a-f]+ L"\\\\\\\\\?\\\\Z:')" -eq 1 ] ||
        fail "long: the folder was not created through its \\\\?\\ form"
}

case_replace_existing() {
    sheet_in_both first.bmp 1000 1500 21
    sheet_in_both second.bmp 1000 1500 22
    sheet_in_both out.bmp 1200 1600 23 # an older, larger sheet in the way
    cp "$lin/out.bmp" "$log/old_out.bmp"
    both extract1 extract first.bmp tiles
    expect extract1 0 "Done!"
    cp "$lin/tiles/tile_r00_c00.bmp" "$log/first_tile.bmp"
    both rebuild1 rebuild out.bmp tiles
    expect rebuild1 0 "out.bmp was 1200 x 1600 and is now 1000 x 1500: tiles has a Right.bmp 126 pixels wide and a Bottom.bmp 39 rows high." \
        "The previous out.bmp is in the Trash." "Done!"
    ! cmp -s "$win/out.bmp" "$log/old_out.bmp" || fail "rebuild1: out.bmp was not replaced"
    # A second extract replaces every file of the first.
    both extract2 extract second.bmp tiles
    expect extract2 0 "180 edited tiles, Bottom.bmp and Right.bmp of tiles were replaced; their previous versions are in the Trash." "Done!"
    ! cmp -s "$win/tiles/tile_r00_c00.bmp" "$log/first_tile.bmp" || fail "extract2: the tiles were not replaced"
    both rebuild2 rebuild out.bmp tiles
    expect rebuild2 0 "Done!"
    # The new sheet is flushed to the disk before it takes the old one's
    # name, and the rename itself goes through to the disk.
    WINEDEBUG=-all,+relay run win "$win" trace_replace rebuild out.bmp tiles
    [ "$(status_of trace_replace)" -eq 0 ] || fail "trace_replace: exit status $(status_of trace_replace)"
    # Only the program's own thread counts: a Wine service started meanwhile
    # writes its calls into the same trace.
    move=$(grep -nE ':Call KERNEL32\.MoveFileExW\(.*,00000009\)' "$log/trace_replace.err" | tail -n 1)
    move_line=$(echo "$move" | cut -d: -f1)
    thread=$(echo "$move" | cut -d: -f2)
    flush_line=$(grep -nE "^$thread:Call KERNEL32\.FlushFileBuffers\(" "$log/trace_replace.err" | tail -n 1 | cut -d: -f1)
    [ -n "$flush_line" ] || fail "trace_replace: no FlushFileBuffers"
    [ -n "$move_line" ] || fail "trace_replace: no MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH"
    [ -z "$flush_line" ] || [ -z "$move_line" ] || [ "$flush_line" -lt "$move_line" ] ||
        fail "trace_replace: the rename came before the flush"
    # A read-only sheet (the attribute, as Wine shows a file without write
    # permission) stays as it is, on both systems.
    chmod 444 "$win/out.bmp" "$lin/out.bmp"
    cp "$lin/out.bmp" "$log/kept_out.bmp"
    both read_only rebuild out.bmp tiles
    expect read_only 1 "Error: out.bmp is read-only; it was left as it was."
    cmp -s "$win/out.bmp" "$log/kept_out.bmp" || fail "read_only: the read-only sheet was changed"
    chmod 644 "$win/out.bmp" "$lin/out.bmp"
    # A temporary file that a killed run left behind goes with the next run
    # that writes into its folder; a player's file of a like name stays.
    printf x >"$win/~vemdra-999999-0.tmp"
    printf x >"$win/~vemdra-notes.tmp"
    touch -d '1 hour ago' "$win/~vemdra-999999-0.tmp" "$win/~vemdra-notes.tmp"
    run win "$win" stale rebuild out.bmp tiles
    [ "$(status_of stale)" -eq 0 ] || fail "stale: exit status $(status_of stale)"
    [ ! -e "$win/~vemdra-999999-0.tmp" ] || fail "stale: the old temporary file is still there"
    [ -e "$win/~vemdra-notes.tmp" ] || fail "stale: a file that is not a temporary file was removed"
    rm -f "$win/~vemdra-notes.tmp"
    same_files
}

case_write_failures() {
    sheet_in_both sheet.bmp 1000 1500 31
    both extract extract sheet.bmp tiles
    expect extract 0 "Done!"
    # The folder's parent is missing: one line, nothing written.
    both no_parent extract sheet.bmp missing/tiles
    expect no_parent 1 "Error: Can't make the folder missing/tiles: there is no folder missing."
    [ ! -e "$win/missing" ] || fail "no_parent: something was made"
    # The sheet's place is taken by a folder, or its folder is missing.
    mkdir "$win/folder.bmp" "$lin/folder.bmp"
    both onto_folder rebuild folder.bmp tiles
    expect onto_folder 1 "Error: Can't open folder.bmp for writing: it is a folder."
    [ "$(count_files "$win/folder.bmp")" -eq 0 ] || fail "onto_folder: something was written into folder.bmp"
    both no_folder rebuild nowhere/out.bmp tiles
    expect no_folder 1 "Error: Can't open nowhere/out.bmp for writing: its folder does not exist."
    # A name Windows refuses: the file beside it is written, the rename
    # fails, and the file beside it is removed (same_files finds any left).
    run win "$win" bad_name.win rebuild 'bad<name>.bmp' tiles
    to_lf bad_name.win
    [ "$(status_of bad_name.win)" -eq 1 ] || fail "bad_name: exit status $(status_of bad_name.win)"
    grep -q "^Error: Can't write bad<name>\\.bmp: can't replace the file (Windows error 123" \
        "$log/bad_name.win.err.lf" || fail "bad_name: no line naming bad<name>.bmp"
    [ "$(wc -l <"$log/bad_name.win.err.lf")" -eq 1 ] || fail "bad_name: not one line (a sheet not written is not done)"
    # Sheets that can't be read: the default name (absent here), a folder, a device.
    both default_sheet extract
    expect default_sheet 1 "Error: Can't open Terrain96x48.bmp for reading: there is no such file."
    both folder_sheet extract folder.bmp tiles2
    expect folder_sheet 1 "Error: Can't open folder.bmp for reading: it is a folder, not a sheet (the sheet comes first: vemdra extract <sheet> <folder>)."
    # NUL is a device only on Windows: refused at once, as no regular file.
    run win "$win" device_sheet.win extract NUL tiles3
    to_lf device_sheet.win
    [ "$(status_of device_sheet.win)" -eq 1 ] || fail "device_sheet: exit status $(status_of device_sheet.win)"
    [ "$(cat "$log/device_sheet.win.err.lf")" = "Error: Can't read NUL: it is not a regular file." ] ||
        fail "device_sheet: standard error is not the line for a device"
    same_files
}

case_interruption() {
    # Ctrl-C while a 52 MB sheet is being written (Wine turns SIGINT into the
    # console's Ctrl-C event): the temporary file goes, the old sheet stays.
    # The old sheet is the folder's own (nothing of it to keep), so it stays
    # in place while the new one is written.
    mkdir "$win/Tiles"
    make_sheet "$win/Tiles/Bottom.bmp" 874 20000 41
    run win "$win" first rebuild sheet.bmp Tiles
    [ "$(status_of first)" -eq 0 ] || fail "first: exit status $(status_of first)"
    cp "$win/sheet.bmp" "$log/old_sheet.bmp"
    (cd "$win" && exec "$RUN" "$win_exe" rebuild sheet.bmp Tiles) </dev/null >"$log/ctrl_c.out" 2>"$log/ctrl_c.err" &
    running=$!
    tries=0
    until ls -A "$win" | grep -q '^~vemdra-' || [ "$tries" -ge 2000 ]; do
        tries=$((tries + 1))
        sleep 0.005
    done
    ls -A "$win" | grep -q '^~vemdra-' || fail "ctrl_c: no temporary file was seen"
    kill -INT "$running"
    wait "$running" || true
    cmp -s "$win/sheet.bmp" "$log/old_sheet.bmp" || fail "ctrl_c: the old sheet was changed"
    ! ls -A "$win" | grep -q '^~vemdra-' || fail "ctrl_c: a temporary file was left behind"
}

case_watch() {
    # rebuild --watch: a tile saved as editors save it (a temporary file
    # renamed over it) gives one more build with the new pixels, the same
    # sheet the Linux build makes of the folder; Ctrl-C (SIGINT, which Wine
    # turns into the console's Ctrl-C event) then stops it with status 0.
    mkdir "$win/Tiles" "$lin/Tiles"
    make_sheet "$win/Tiles/tile_r00_c00.bmp" 96 72 51
    : >"$log/watch.err"
    (cd "$win" && exec "$RUN" "$win_exe" rebuild --watch sheet.bmp Tiles) \
        </dev/null >"$log/watch.out" 2>"$log/watch.err" &
    running=$!
    # wait_for TEXT: until the watching program has printed TEXT (Wine starts slowly).
    wait_for() {
        tries=0
        until tr -d '\r' <"$log/watch.err" | grep -qF "$1" || [ "$tries" -ge 3000 ]; do
            tries=$((tries + 1))
            sleep 0.01
        done
        tr -d '\r' <"$log/watch.err" | grep -qF "$1"
    }
    wait_for "press Ctrl-C to stop." || fail "watch: it did not start watching"
    make_sheet "$win/Tiles/.tile.part" 96 72 52
    mv "$win/Tiles/.tile.part" "$win/Tiles/tile_r00_c00.bmp"
    wait_for "tile_r00_c00.bmp changed: sheet.bmp rebuilt." || fail "watch: the save built nothing"
    sleep 0.6 # twice the settle time and more: no second build
    builds=$(tr -d '\r' <"$log/watch.err" | grep -c " sheet.bmp rebuilt\.$" || true)
    [ "$builds" -eq 2 ] || fail "watch: $builds builds for one save"
    cp "$win/Tiles/tile_r00_c00.bmp" "$lin/Tiles/"
    run lin "$lin" watch.lin rebuild sheet.bmp Tiles
    cmp -s "$win/sheet.bmp" "$lin/sheet.bmp" || fail "watch: the sheet differs from the Linux build's"
    kill -INT "$running"
    watch_status=0
    wait "$running" || watch_status=$?
    [ "$watch_status" -eq 0 ] || fail "watch: exit status $watch_status after Ctrl-C"
    tr -d '\r' <"$log/watch.err" | grep -qxF "Stopped watching Tiles." || fail "watch: no line for the stop"
    ! ls -A "$win" | grep -q '^~vemdra-' || fail "watch: a temporary file was left behind"

    # The watched folder renamed, or removed: one line, status 1.
    for how in renamed removed; do
        : >"$log/watch.err"
        (cd "$win" && exec "$RUN" "$win_exe" rebuild --watch sheet.bmp Tiles) \
            </dev/null >"$log/watch.out" 2>"$log/watch.err" &
        running=$!
        wait_for "press Ctrl-C to stop." || fail "watch: it did not start watching again"
        if [ "$how" = renamed ]; then
            mv "$win/Tiles" "$win/Tiles old"
            mv "$win/Tiles old" "$log/Tiles"
        else
            rm -r "$win/Tiles"
        fi
        watch_status=0
        wait "$running" || watch_status=$?
        [ "$watch_status" -eq 1 ] || fail "watch: exit status $watch_status after the folder was $how"
        tr -d '\r' <"$log/watch.err" | grep -qxF "Error: Stopped watching Tiles: the folder was removed or renamed." ||
            fail "watch: no line for the $how folder"
        if [ "$how" = renamed ]; then mv "$log/Tiles" "$win/Tiles"; fi
    done
}

case_size_warning() {
    # Too low, too narrow, both: a line that names the sheet and its size,
    # the box, no file or folder made, exit status 1. On Linux the box's
    # text is a line of its own after the first. For a sheet that is large enough, the folder is created (with
    # no security attributes) before the files are written.
    n=0
    for size in "873 1461" "874 1460" "873 1460" "200 100"; do
        n=$((n + 1))
        set -- $size
        sheet_in_both "small$n.bmp" "$1" "$2" "$n"
        run lin "$lin" "small$n.lin" extract "small$n.bmp" "tiles$n"
        line="Error: small$n.bmp is $1 x $2; a sheet must be at least 874 x 1461."
        expect "small$n" 1 "$line" "$warning"
        silent=1 run win "$win" "small$n.win" extract "small$n.bmp" "tiles$n"
        [ "$(status_of "small$n.win")" -eq 1 ] || fail "small$n: exit status $(status_of "small$n.win")"
        to_lf "small$n.win"
        [ "$(cat "$log/small$n.win.err.lf")" = "$line" ] || fail "small$n: standard error is not: $line"
        [ ! -e "$win/tiles$n" ] || fail "small$n: a folder tiles$n was made for nothing"
        WINEDEBUG=-all,+relay run win "$win" "trace$n" extract "small$n.bmp" "traced$n"
        [ "$(status_of "trace$n")" -eq 1 ] || fail "trace$n: exit status $(status_of "trace$n")"
        [ "$(relay_count "trace$n" "$message_box_call")" -eq 1 ] ||
            fail "trace$n: no MessageBoxA(0, \"$warning\", \"Pelmar\", 0x30)"
        [ "$(relay_count "trace$n" "$any_message_box")" -eq 1 ] || fail "trace$n: not one message box"
        [ "$(relay_count "trace$n" ':Call KERNEL32\.CreateDirectory[AW]\(')" -eq 0 ] ||
            fail "trace$n: a folder was made for a sheet that is too small"
    done
    # A sheet of the grid block's size gets no box.
    sheet_in_both exact.bmp 874 1461 9
    WINEDEBUG=-all,+relay run win "$win" trace_exact extract exact.bmp exact
    run lin "$lin" exact.lin extract exact.bmp exact
    expect exact 0 "Done!"
    [ "$(status_of trace_exact)" -eq 0 ] || fail "trace_exact: exit status $(status_of trace_exact)"
    [ "$(relay_count trace_exact "$any_message_box")" -eq 0 ] || fail "trace_exact: a message box"
    [ "$(relay_count trace_exact ":Call KERNEL32\\.CreateDirectoryW\\([0-9a-f]+ L\"exact\",00000000\\)")" -eq 1 ] ||
        fail "trace_exact: exact was not created by CreateDirectoryW with no security attributes"
    same_files
}

case_tile_folders() {
    # What a rebuild finds in a tile set folder, and when it writes nothing.
    sheet_in_both sheet.bmp 1000 1500 41
    both extract extract sheet.bmp tiles
    expect extract 0 "Done!"
    # Names in other letter cases: used alike on both systems, so the same
    # folder gives the same sheet.
    for dir in "$win" "$lin"; do
        mv "$dir/tiles/tile_r00_c00.bmp" "$dir/tiles/TILE_R00_C00.BMP"
        mv "$dir/tiles/tile_r07_c03.bmp" "$dir/tiles/Tile_R07_C03.bmp"
        mv "$dir/tiles/Bottom.bmp" "$dir/tiles/bottom.BMP"
    done
    both cases rebuild cases.bmp tiles
    expect cases 0 "Done!"
    cmp -s "$win/cases.bmp" "$lin/cases.bmp" || fail "cases: the sheets differ"
    both plain rebuild plain.bmp tiles
    cmp -s "$lin/cases.bmp" "$lin/plain.bmp" || fail "cases: a tile in capitals was left out"
    # An edit saved as PNG where Explorer hides extensions, beside the old
    # tile: refused, and no sheet written, until it is renamed.
    for dir in "$win" "$lin"; do
        make_png "$dir/tiles/tile_r15_c04.bmp.png" 96 72 43 rgba
    done
    both stray rebuild stray.bmp tiles
    expect stray 1 "Error: Can't use tiles/tile_r15_c04.bmp.png: rename it to tile_r15_c04.png, and remove or rename the old tile_r15_c04.bmp (Windows hides the last part of its name, .png)." \
        "Error: stray.bmp was not written; fix or remove the files above and run again."
    [ ! -e "$win/stray.bmp" ] || fail "stray: a sheet was written"
    rm "$win/tiles/tile_r15_c04.bmp.png" "$lin/tiles/tile_r15_c04.bmp.png"
    # A folder that gives nothing: no sheet, an existing one untouched.
    sheet_in_both Terrain96x48.bmp 1000 1500 42
    cp "$lin/Terrain96x48.bmp" "$log/player_sheet.bmp"
    both typo rebuild Terrain96x48.bmp Tilse
    expect typo 1 "Error: There is no folder Tilse; Terrain96x48.bmp was not written."
    both bare rebuild
    expect bare 1 "Error: No tiles were found in the current folder; Terrain96x48.bmp was not written."
    both usage_example rebuild '.\Terrain96x48.bmp'
    [ "$(status_of usage_example.win)" -eq 1 ] || fail "usage_example: exit status $(status_of usage_example.win)"
    both a_file rebuild Terrain96x48.bmp sheet.bmp
    expect a_file 1 "Error: sheet.bmp is a file, not a folder of tiles; Terrain96x48.bmp was not written."
    mkdir "$win/empty" "$lin/empty"
    both empty rebuild Terrain96x48.bmp empty
    expect empty 1 "Error: No tiles were found in empty; Terrain96x48.bmp was not written."
    cmp -s "$win/Terrain96x48.bmp" "$log/player_sheet.bmp" || fail "the player's sheet was replaced"
    # Error lines name files with the system's separator.
    printf 'not a picture' >"$win/tiles/tile_r03_c04.bmp"
    cp "$win/tiles/tile_r03_c04.bmp" "$lin/tiles/tile_r03_c04.bmp"
    both broken rebuild broken.bmp tiles
    expect broken 1 "Error: Can't read tiles/tile_r03_c04.bmp: it is not a BMP or PNG picture." \
        "Error: broken.bmp was not written; fix or remove the files above and run again."
    grep -qF "Error: Can't read tiles\tile_r03_c04.bmp: it is not a BMP or PNG picture." "$log/broken.win.err" ||
        fail "broken: the Windows line does not name tiles\\tile_r03_c04.bmp"
    same_files
}

# console LABEL INPUT COMMAND: runs COMMAND (a shell command line, in $win) in
# a terminal 400 columns wide (so that no line of the program is wrapped),
# which wine makes the console of the program it starts there; INPUT is what
# is typed into the terminal once the program asks for Enter ("" for
# nothing; typed before wine has taken the terminal, the terminal itself
# would turn Enter into a line feed), and the terminal's input stays open 5
# seconds longer (its end would close the session). Its screen goes to
# LABEL.screen, without the terminal's control codes.
console() {
    console_label=$1 console_input=$2 console_command=$3
    # Wine now and then starts a program without its console: nothing of it
    # reaches the terminal, not even the console's own codes, though it does
    # its job. Such a run is tried once more, and said so.
    for console_try in 1 2; do
        console_once
        grep -qv '^status=' "$log/$console_label.screen" && return 0
        echo "console $console_label: nothing of the program reached the terminal (try $console_try)" >&2
    done
}

console_once() {
    if [ -n "$console_input" ]; then
        rm -f "$log/$console_label.tty"
        (
            tries=0
            until grep -qF "$press" "$log/$console_label.tty" 2>/dev/null || [ "$tries" -ge 200 ]; do
                tries=$((tries + 1))
                sleep 0.1
            done
            sleep 0.5
            printf '%s' "$console_input"
            sleep 5
        ) | timeout -k 5 40 script -qec "stty cols 400; cd '$win' && $console_command; echo status=\$?" /dev/null \
                >"$log/$console_label.tty" 2>&1 || true
    else
        timeout -k 5 8 script -qec "stty cols 400; cd '$win' && $console_command; echo status=\$?" /dev/null \
            </dev/null >"$log/$console_label.tty" 2>&1 || true
    fi
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b\][^\x07]*\x07//g; s/\r//g' "$log/$console_label.tty" \
        >"$log/$console_label.screen"
}

case_console() {
    # Started from Explorer (a double-click, or a sheet dropped on the exe),
    # the program's console is its own and closes when it ends: the program
    # then asks for Enter and waits. In a Command Prompt, or with its input
    # not a console, it never waits.
    sheet_in_both sheet.bmp 1000 1500 51
    exe="'$RUN' '$win_exe'"
    # No Enter: still waiting when the terminal is closed after 8 seconds.
    console waits "" "$exe rebuild sheet.bmp Tilse"
    grep -qxF "Error: There is no folder Tilse; sheet.bmp was not written." "$log/waits.screen" ||
        fail "waits: the error line is not on the screen"
    grep -qxF "$press" "$log/waits.screen" || fail "waits: no '$press'"
    ! grep -q '^status=' "$log/waits.screen" || fail "waits: the program ended without Enter"
    # Enter closes it, with the program's own status.
    console enter "$(printf '\r')" "$exe rebuild sheet.bmp Tilse"
    grep -qxF "$press" "$log/enter.screen" || fail "enter: no '$press'"
    grep -qx 'status=1' "$log/enter.screen" || fail "enter: the program did not end with status 1 after Enter"
    # A double-click: the usage text, then how to drop, then the wait.
    console double_click "$(printf '\r')" "$exe"
    grep -q '^ Tools for Tiles' "$log/double_click.screen" || fail "double_click: no usage text"
    grep -A1 -F " into a new mod folder; restore puts the game's own sheet back)" "$log/double_click.screen" | tail -n 1 |
        grep -qxF "$drop_hint" || fail "double_click: '$drop_hint' does not follow the usage text"
    grep -qxF "$press" "$log/double_click.screen" || fail "double_click: no '$press'"
    grep -qx 'status=0' "$log/double_click.screen" || fail "double_click: the status is not 0"
    # In a Command Prompt the usage text goes without that line.
    run wine "$win" usage_in_cmd cmd /c "$(printf 'Z:%s' "$win_exe" | tr / '\\')"
    to_lf usage_in_cmd
    grep -q '^ Tools for Tiles' "$log/usage_in_cmd.err.lf" || fail "usage_in_cmd: no usage text"
    ! grep -qF "$drop_hint" "$log/usage_in_cmd.err.lf" || fail "usage_in_cmd: '$drop_hint' in a Command Prompt"
    # A Command Prompt shares its console: no wait.
    console in_cmd "" "'$RUN' cmd /c '$(printf 'Z:%s' "$win_exe" | tr / '\\')' rebuild sheet.bmp Tilse"
    grep -qx 'status=1' "$log/in_cmd.screen" || fail "in_cmd: the program did not end by itself"
    ! grep -qF "$press" "$log/in_cmd.screen" || fail "in_cmd: '$press' in a Command Prompt"
    # Input from a file or a pipe (a script): no wait.
    console redirected "" "$exe rebuild sheet.bmp Tilse </dev/null"
    grep -qx 'status=1' "$log/redirected.screen" || fail "redirected: the program did not end by itself"
    ! grep -qF "$press" "$log/redirected.screen" || fail "redirected: '$press' with input redirected"
    [ ! -e "$win/Tilse" ] && [ "$(count_files "$win")" -eq 1 ] || fail "a console run wrote files"
}

# probe LABEL ARGS...: runs the platform probe (tests/windows/trash_probe.cpp)
# in $win, with the freedesktop Trash that Wine's Recycle Bin uses in
# $work/data (never the Trash of whoever runs the suite).
probe() {
    probe_label=$1
    shift
    probe_status=0
    (cd "$win" && XDG_DATA_HOME="$work/data" exec timeout -k 5 "$limit" "$RUN" "$PROBE" "$@") \
        </dev/null >"$log/$probe_label.out" 2>"$log/$probe_label.err" || probe_status=$?
    sed 's/\r$//' "$log/$probe_label.out" >"$log/$probe_label.text"
    echo "$probe_status" >"$log/$probe_label.status"
}

# probe_said LABEL STATUS LINE: the probe run LABEL ended with STATUS, saying LINE.
probe_said() {
    [ "$(status_of "$1")" = "$2" ] || fail "$1: exit status $(status_of "$1"), not $2 ($(cat "$log/$1.text"))"
    [ "$(cat "$log/$1.text")" = "$3" ] || fail "$1: said \"$(cat "$log/$1.text")\", not \"$3\""
}

case_recycle_bin() {
    : "${PROBE:?PROBE must name the trash_probe.exe built beside vemdra.exe}"
    trash="$work/data/Trash"
    mkdir -p "$work/data" # Wine makes the Trash folder, not the data folder above it
    name='tile ü 漢.bmp'
    mkdir "$win/Mod"
    printf 'first edit' >"$win/Mod/$name"
    # Kept: gone from its folder (moved, not copied), in the Trash with an
    # entry that names it by its absolute path, percent-encoded.
    probe keep1 keep "Mod\\$name"
    probe_said keep1 0 "kept in the Recycle Bin"
    [ ! -e "$win/Mod/$name" ] || fail "keep1: the file is still in its folder"
    [ "$(cat "$trash/files/$name" 2>/dev/null)" = "first edit" ] || fail "keep1: no files/$name with its bytes"
    encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="/"))' "$win/Mod/$name")
    grep -qxF "Path=$encoded" "$trash/info/$name.trashinfo" 2>/dev/null ||
        fail "keep1: the entry does not say Path=$encoded"
    # A second file of the same name gets a name of its own there.
    printf 'second edit' >"$win/Mod/$name"
    probe keep2 keep "Mod/$name"
    probe_said keep2 0 "kept in the Recycle Bin"
    [ "$(ls -A "$trash/files" | wc -l)" -eq 2 ] || fail "keep2: not two files in the Trash"
    [ "$(cat "$trash/files/$name")" = "first edit" ] || fail "keep2: the first kept file was replaced"
    # No Trash can be made: Wine's shell would delete the file for good, and
    # the file is put back in its place instead.
    rm -rf "$work/data"
    printf 'in the way' >"$work/data"
    printf 'third edit' >"$win/Mod/$name"
    probe unmakeable keep "Mod\\$name"
    probe_said unmakeable 1 "not kept: the system would have deleted it for good"
    [ "$(cat "$win/Mod/$name")" = "third edit" ] || fail "unmakeable: the file is not in its place as it was"
    probe missing keep 'Mod\missing.bmp'
    probe_said missing 1 "not kept: it is no longer there"
    [ "$(ls -A "$win/Mod")" = "$name" ] || fail "something was left beside the file: $(ls -A "$win/Mod")"
    # One file under two names, by volume and file index.
    ln "$win/Mod/$name" "$win/linked.bmp"
    cp "$win/Mod/$name" "$win/copy.bmp"
    probe same_link same "Mod\\$name" linked.bmp
    probe_said same_link 0 same
    probe same_spelling same "Mod\\$name" "$(printf 'Z:%s' "$win/Mod/$name" | tr / '\\')"
    probe_said same_spelling 0 same
    probe same_copy same "Mod\\$name" copy.bmp
    probe_said same_copy 1 different
    probe same_missing same "Mod\\$name" missing.bmp
    probe_said same_missing 1 different
}

case_keep_work() {
    # Extract typed again over edited tiles, then a rebuild over the game's
    # sheet: the files that would lose pixels go to the Recycle Bin (Wine's
    # is the freedesktop Trash under $XDG_DATA_HOME) first.
    trash="$work/data/Trash"
    sheet_in_both game.bmp 1000 1500 7
    both extract1 extract game.bmp Tiles
    expect extract1 0 "Done!"
    for name in tile_r00_c00.bmp tile_r03_c04.bmp; do
        make_sheet "$win/Tiles/$name" 96 72 9
        cp "$win/Tiles/$name" "$lin/Tiles/$name"
    done
    cp "$win/Tiles/tile_r00_c00.bmp" "$log/edit.bmp"
    both extract2 extract game.bmp Tiles
    expect extract2 0 "2 edited tiles of Tiles were replaced; their previous versions are in the Trash." "Done!"
    # The Windows build hands the Recycle Bin the replaced file under its own
    # name, from a keep folder beside it ("~vemdra-keep-<n>"), never under a
    # temporary name.
    own_place='/win/Tiles/\(~vemdra-keep-[0-9]*/\)\{0,1\}'
    grep -l "^Path=.*${own_place}tile_r00_c00.bmp$" "$trash/info/"*.trashinfo >/dev/null 2>&1 ||
        fail "extract2: the edited tile of the Windows run is not in the Recycle Bin under its own name"
    kept=$(grep -l "^Path=.*${own_place}tile_r00_c00.bmp$" "$trash/info/"*.trashinfo 2>/dev/null | head -n 1)
    [ -n "$kept" ] && cmp -s "$trash/files/$(basename "$kept" .trashinfo)" "$log/edit.bmp" ||
        fail "extract2: the Recycle Bin does not hold the edit"
    cp "$win/game.bmp" "$log/game.bmp"
    both rebuild1 rebuild game.bmp Tiles
    expect rebuild1 0 "The previous game.bmp is in the Trash." "Done!"
    kept=$(grep -l "^Path=.*/win/\(~vemdra-keep-[0-9]*/\)\{0,1\}game.bmp$" "$trash/info/"*.trashinfo 2>/dev/null | head -n 1)
    [ -n "$kept" ] && cmp -s "$trash/files/$(basename "$kept" .trashinfo)" "$log/game.bmp" ||
        fail "rebuild1: the game's sheet is not in the Recycle Bin under its own name"
    ! grep -l '^Path=.*\.tmp$' "$trash/info/"*.trashinfo >/dev/null 2>&1 ||
        fail "a file went to the Recycle Bin under a temporary name"
    same_files
    # A touch-up painted on the rebuilt sheet, inside cell r02 c03 (whose
    # tile file is older than the sheet), and a tile edited since (its file
    # newer): the rebuild keeps the touched-up sheet.
    for dir in "$win" "$lin"; do
        python3 - "$dir/game.bmp" <<'EOF'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
offset, width, height = struct.unpack_from("<I", data, 10)[0], *struct.unpack_from("<ii", data, 18)
stride = (3 * width + 3) // 4 * 4
left, top = 1 + 3 * 97 + 20, 1 + 2 * 73 + 20  # inside the cell, clear of its grid lines
for y in range(top, top + 20):
    row = offset + (height - 1 - y) * stride
    for x in range(left, left + 30):
        data[row + 3 * x:row + 3 * x + 3] = b"\x11\x22\x33"
open(path, "wb").write(data)
EOF
        touch -d '2 minutes ago' "$dir/game.bmp"
        find "$dir/Tiles" -type f -exec touch -d '10 minutes ago' {} +
    done
    make_sheet "$win/Tiles/tile_r05_c05.bmp" 96 72 11
    cp "$win/Tiles/tile_r05_c05.bmp" "$lin/Tiles/tile_r05_c05.bmp"
    cp "$win/game.bmp" "$log/touched_up.bmp"
    both touch_up rebuild game.bmp Tiles
    expect touch_up 0 "The previous game.bmp is in the Trash." "Done!"
    kept=$(grep -l "^Path=.*/win/\(~vemdra-keep-[0-9]*/\)\{0,1\}game.bmp$" "$trash/info/"*.trashinfo 2>/dev/null | while read -r entry; do
        if cmp -s "$trash/files/$(basename "$entry" .trashinfo)" "$log/touched_up.bmp"; then echo "$entry"; fi
    done)
    [ -n "$kept" ] || fail "touch_up: the touched-up sheet is not in the Recycle Bin"
    same_files
    # A sheet path inside the tile set is refused (a Windows path: Linux
    # reads the backslash as part of a name).
    cp "$win/Tiles/Right.bmp" "$log/right.bmp"
    run win "$win" refuse1 rebuild 'Tiles\Right.bmp'
    to_lf refuse1
    [ "$(status_of refuse1)" = 1 ] || fail "refuse1: exit status $(status_of refuse1), not 1"
    printf '%s\n' "Error: Can't write the sheet over Tiles\\Right.bmp: it is Tiles\\Right.bmp, a file of the tile set it is made from; nothing was written." >"$log/refuse1.want"
    cmp -s "$log/refuse1.want" "$log/refuse1.err.lf" || fail "refuse1: standard error is not: $(cat "$log/refuse1.want")"
    cmp -s "$win/Tiles/Right.bmp" "$log/right.bmp" || fail "refuse1: Right.bmp changed"
}

# tile_sums FOLDER: "name sha256" of each file of FOLDER, by name.
tile_sums() {
    python3 - "$1" <<'EOF'
import hashlib, os, sys
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    path = os.path.join(folder, name)
    if os.path.isfile(path):
        print(name, hashlib.sha256(open(path, "rb").read()).hexdigest())
EOF
}

case_keep_kill() {
    # A run killed outright (as Task Manager's End task does: no handler
    # runs) while an extract over an edited set is replacing and keeping
    # files, at several moments: every name still holds the old file or the
    # new one; the next run puts away what the killed one left (no
    # "~vemdra-" name stays in the folder), and every edit ends up in the
    # Recycle Bin, once.
    trash="$work/data/Trash"
    make_sheet "$win/game.bmp" 1000 1500 91
    cp "$win/game.bmp" "$log/game.bmp"
    run lin "$log" reference extract game.bmp New
    tile_sums "$log/New" >"$log/new.sums"
    run win "$win" first extract game.bmp Tiles
    [ "$(status_of first)" -eq 0 ] || fail "first: exit status $(status_of first)"
    : >"$log/edits.sums"
    round=0 left_for_rerun=0
    for delay in 0 0.005 0.03 0.3; do
        round=$((round + 1))
        # Eight tiles of this round's own rows get an edit of their own.
        python3 - "$win/Tiles" "$round" >>"$log/edits.sums" <<'EOF'
import hashlib, random, struct, sys
folder, round_number = sys.argv[1], int(sys.argv[2])
for n in range(8):
    row, column = (round_number - 1) * 4 + n // 2, (n * 5 + round_number) % 9
    name = "tile_r%02d_c%02d.bmp" % (row, column)
    pixels = random.Random(round_number * 100 + n).randbytes(288 * 72)
    header = b"BM" + struct.pack("<IHHIIiiHHIIiiII", 54 + len(pixels), 0, 0, 54, 40, 96, 72,
                                 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(folder + "/" + name, "wb") as f:
        f.write(header + pixels)
    print(name, hashlib.sha256(header + pixels).hexdigest())
EOF
        tile_sums "$win/Tiles" >"$log/before$round.sums"
        (cd "$win" && exec "$RUN" "$win_exe" extract game.bmp Tiles) </dev/null >"$log/kill$round.out" 2>"$log/kill$round.err" &
        running=$!
        # The moment: a chosen time after one of this round's edits was
        # seen in a keep folder (taken from its name, not yet in the
        # Recycle Bin). A shell loop looks too seldom; Python looks every
        # millisecond.
        cut -d ' ' -f 1 "$log/edits.sums" | tail -n 8 >"$log/round$round.names"
        python3 - "$win/Tiles" "$log/round$round.names" "$running" "$delay" <<'EOF' ||
import os, signal, sys, time
folder, names, pid, delay = sys.argv[1], set(open(sys.argv[2]).read().split()), int(sys.argv[3]), float(sys.argv[4])
def running():
    try:
        return open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
while running():
    try:
        keeping = [entry for entry in os.listdir(folder) if entry.startswith("~vemdra-keep-")]
        seen = any(names & set(os.listdir(os.path.join(folder, entry))) for entry in keeping)
    except OSError:
        seen = False
    if seen:
        time.sleep(delay)
        os.kill(pid, signal.SIGKILL)
        sys.exit(0)
    time.sleep(0.001)
sys.exit(1)
EOF
            fail "kill$round: the run ended before one of its edits was seen in a keep folder"
        wait "$running" 2>/dev/null || true
        # Each name holds what it held before the run or what the run writes.
        tile_sums "$win/Tiles" >"$log/after$round.sums"
        for keep in "$win/Tiles"/~vemdra-keep-*; do
            if [ -n "$(ls -A "$keep" 2>/dev/null)" ]; then left_for_rerun=$((left_for_rerun + 1)); fi
        done
        python3 - "$log/before$round.sums" "$log/new.sums" "$log/after$round.sums" <<'EOF' ||
import sys
def sums(path):
    return dict(line.split() for line in open(path) if line.strip())
before, new, after = (sums(p) for p in sys.argv[1:])
bad = [name for name in new if after.get(name) not in (before.get(name), new[name])]
for name in bad:
    print("  " + name + (": missing" if name not in after else ": other bytes"))
sys.exit(1 if bad else 0)
EOF
            fail "kill$round (${delay} s after an edit was seen in a keep folder): a name holds neither its old file nor its new one"
    done
    # Killed at such moments, some run left a file in a keep folder.
    [ "$left_for_rerun" -gt 0 ] || fail "no kill left a file in a keep folder for the next run"
    run win "$win" rerun extract game.bmp Tiles
    [ "$(status_of rerun)" -eq 0 ] || fail "rerun: exit status $(status_of rerun)"
    left=$(ls -A "$win" "$win/Tiles" | grep '^~vemdra-' || true)
    [ -z "$left" ] || fail "rerun: left in the folder: $left"
    tile_sums "$win/Tiles" | cmp -s - "$log/new.sums" || fail "rerun: the tiles are not the sheet's"
    tile_sums "$trash/files" >"$log/trash.sums"
    python3 - "$log/edits.sums" "$log/trash.sums" <<'EOF' ||
import collections, re, sys
edits = [line.split() for line in open(sys.argv[1]) if line.strip()]
kept = [line.split() for line in open(sys.argv[2]) if line.strip()]
count = collections.Counter(digest for _, digest in kept)
bad = [(name, count[digest]) for name, digest in edits if count[digest] != 1]
for name, times in bad:
    print("  %s: %d times in the Recycle Bin" % (name, times))
odd = [name for name, _ in kept if not re.fullmatch(r"tile_r\d\d_c\d\d(\.\d+)?\.bmp", name)]
for name in odd:
    print("  in the Recycle Bin under another name: " + name)
sys.exit(1 if bad or odd else 0)
EOF
        fail "an edit is not in the Recycle Bin exactly once, under its own name"
}

# hold NAME SHARING LABEL: starts hold_open.exe on NAME in $win (a file, or
# a folder with SHARING "folder") and waits until it holds it; $holder is
# its process, which lets go once "$log/release" exists. Its output goes to
# "$log/LABEL.out".
hold() {
    rm -f "$log/release"
    (cd "$win" && exec timeout -k 5 "$limit" "$RUN" "$HOLD_OPEN" "$1" "$2" "$(windows_name "$log/release")") \
        </dev/null >"$log/$3.out" 2>&1 &
    holder=$!
    tries=0
    until grep -q held "$log/$3.out" || [ "$tries" -ge 400 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    grep -q held "$log/$3.out" || fail "$3: nothing was held: $(cat "$log/$3.out")"
}

case_keep_leftovers() {
    # Keep folders a killed run left beside the sheet, one per way it can
    # have ended, each with its file: the next run that writes into that
    # folder finishes each as that run would have, and leaves alone the one
    # another run still holds, until it is let go.
    : "${HOLD_OPEN:?HOLD_OPEN must name hold_open.exe}"
    trash="$work/data/Trash"
    mkdir "$win/Tiles"
    make_sheet "$win/Tiles/Right.bmp" 26 1461 101
    # row: the file's name; where the name stands when the run comes
    # (free, same bytes, other bytes, the same file); what is expected of
    # the file waiting in the keep folder.
    n=50
    for row in "back free back_in_place" "same same_bytes removed" "other other_bytes in_recycle_bin" \
        "linked same_file removed" "held other_bytes held_back"; do
        set -- $row
        n=$((n + 1))
        keep="$win/~vemdra-keep-$n"
        mkdir "$keep"
        make_sheet "$keep/$1.bmp" 20 10 "$n"
        cp "$keep/$1.bmp" "$log/$1.waiting.bmp"
        case $2 in
        same_bytes) cp "$keep/$1.bmp" "$win/$1.bmp" ;;
        other_bytes) make_sheet "$win/$1.bmp" 20 10 "$((n + 100))" ;;
        same_file) ln "$keep/$1.bmp" "$win/$1.bmp" ;;
        esac
        touch -d '1 hour ago' "$keep/$1.bmp" "$keep"
        echo "$1 $3 $n" >>"$log/rows"
    done
    hold '~vemdra-keep-55' folder hold
    run win "$win" rebuild rebuild sheet.bmp Tiles
    [ "$(status_of rebuild)" -eq 0 ] || fail "rebuild: exit status $(status_of rebuild)"
    while read -r name expected number; do
        keep="$win/~vemdra-keep-$number"
        in_bin=0
        for kept in "$trash/files/$name".bmp "$trash/files/$name".*.bmp; do
            if cmp -s "$kept" "$log/$name.waiting.bmp" 2>/dev/null; then in_bin=1; fi
        done
        case $expected in
        back_in_place) [ ! -e "$keep" ] && cmp -s "$win/$name.bmp" "$log/$name.waiting.bmp" && [ "$in_bin" -eq 0 ] ;;
        removed) [ ! -e "$keep" ] && [ -e "$win/$name.bmp" ] && [ "$in_bin" -eq 0 ] ;;
        in_recycle_bin) [ ! -e "$keep" ] && [ -e "$win/$name.bmp" ] && [ "$in_bin" -eq 1 ] ;;
        held_back) cmp -s "$keep/$name.bmp" "$log/$name.waiting.bmp" && [ "$in_bin" -eq 0 ] ;;
        esac || fail "$name: the waiting file is not $expected (in the Recycle Bin: $in_bin)"
    done <"$log/rows"
    touch "$log/release"
    wait "$holder" || fail "hold: the holder ended with status $?"
    # Let go, the held one is finished by the next run.
    run win "$win" again rebuild sheet.bmp Tiles
    [ "$(status_of again)" -eq 0 ] || fail "again: exit status $(status_of again)"
    cmp -s "$trash/files/held.bmp" "$log/held.waiting.bmp" || fail "held: not in the Recycle Bin once let go"
    left=$(ls -A "$win" | grep '^~vemdra-' || true)
    [ -z "$left" ] || fail "left in the folder: $left"
}

press='Press Enter to close this window.'
drop_hint='To extract a sheet, drop it on vemdra.exe; to rebuild, drop its tile folder on vemdra.exe.'

# windows_name PATH: the Windows name of the Linux PATH (drive Z: is /).
windows_name() { printf 'Z:%s' "$1" | tr / '\\'; }

case_drop() {
    # A sheet dropped on vemdra.exe (Explorer passes each full path, quoted
    # when it holds a space) in a folder with spaces and non-ASCII letters:
    # the tile folder appears beside it, in a console of its own that waits
    # for Enter. Then that folder, dropped, gives the sheet back. The Linux
    # build gets the same drops.
    graphics='Orvek Spiel/Graphics Zoë 漢'
    mkdir -p "$win/$graphics" "$lin/$graphics"
    sheet_in_both "$graphics/Terrain96x48.bmp" 1000 1500 61
    sheet=$(windows_name "$win/$graphics/Terrain96x48.bmp")
    tiles=$(windows_name "$win/$graphics/Terrain96x48")
    exe="'$RUN' '$win_exe'"
    console drop_sheet "$(printf '\r')" "$exe \"$sheet\""
    grep -qxF "Terrain96x48.bmp: 180 tiles and Right.bmp, Bottom.bmp written to $tiles." "$log/drop_sheet.screen" ||
        fail "drop_sheet: no line for the job: $(cat "$log/drop_sheet.screen")"
    grep -qxF "$press" "$log/drop_sheet.screen" || fail "drop_sheet: no '$press'"
    grep -qx 'status=0' "$log/drop_sheet.screen" || fail "drop_sheet: Enter did not end it with status 0"
    run lin "$log" drop_sheet.lin "$lin/$graphics/Terrain96x48.bmp"
    expect drop_sheet 0 "Terrain96x48.bmp: 180 tiles and Right.bmp, Bottom.bmp written to $lin/$graphics/Terrain96x48."
    console drop_folder "$(printf '\r')" "$exe \"$tiles\""
    grep -qxF "Terrain96x48: $sheet rebuilt from 180 tiles and Right.bmp, Bottom.bmp." "$log/drop_folder.screen" ||
        fail "drop_folder: no line for the job: $(cat "$log/drop_folder.screen")"
    grep -qx 'status=0' "$log/drop_folder.screen" || fail "drop_folder: Enter did not end it with status 0"
    run lin "$log" drop_folder.lin "$lin/$graphics/Terrain96x48"
    expect drop_folder 0 "The previous $lin/$graphics/Terrain96x48.bmp is in the Trash." \
        "Terrain96x48: $lin/$graphics/Terrain96x48.bmp rebuilt from 180 tiles and Right.bmp, Bottom.bmp."
    same_files
    # The same folder as "Tiles", a tile edited: dropped, it rebuilds the
    # game's sheet beside it, not a Tiles.bmp.
    for dir in "$win" "$lin"; do
        mv "$dir/$graphics/Terrain96x48" "$dir/$graphics/Tiles"
        cp "$dir/$graphics/Tiles/tile_r00_c01.bmp" "$dir/$graphics/Tiles/tile_r00_c00.bmp"
    done
    run win "$win" drop_tiles "$(windows_name "$win/$graphics/Tiles")"
    to_lf drop_tiles
    printf '%s\n' "Tiles: $sheet (the sheet beside Tiles) rebuilt from 180 tiles and Right.bmp, Bottom.bmp." >"$log/drop_tiles.want"
    cmp -s "$log/drop_tiles.want" "$log/drop_tiles.err.lf" || fail "drop_tiles: the lines are: $(cat "$log/drop_tiles.err.lf")"
    [ "$(status_of drop_tiles)" -eq 0 ] || fail "drop_tiles: exit status $(status_of drop_tiles)"
    run lin "$log" drop_tiles.lin "$lin/$graphics/Tiles"
    expect drop_tiles 0 "Tiles: $lin/$graphics/Terrain96x48.bmp (the sheet beside Tiles) rebuilt from 180 tiles and Right.bmp, Bottom.bmp."
    [ ! -e "$win/$graphics/Tiles.bmp" ] || fail "drop_tiles: a Tiles.bmp was written"
    same_files
    # A quoted folder that ends in a backslash, then a sheet, typed into a
    # Command Prompt (a batch file): two paths, two jobs. A folder that
    # gives nothing makes the status 1, and the sheet is still done.
    mkdir "$win/My Tiles" "$lin/My Tiles"
    sheet_in_both "Sheet x.bmp" 874 1461 62
    printf '@"%s" "%s\\" "%s"\r\n' "$(windows_name "$win_exe")" "$(windows_name "$win/My Tiles")" \
        "$(windows_name "$win/Sheet x.bmp")" >"$log/two.bat"
    run wine "$win" two cmd /c "$(windows_name "$log/two.bat")"
    to_lf two
    printf '%s\n' "Error: No tiles were found in $(windows_name "$win/My Tiles")\\; $(windows_name "$win/My Tiles").bmp was not written." \
        "Sheet x.bmp: 180 tiles written to $(windows_name "$win/Sheet x")." >"$log/two.want"
    cmp -s "$log/two.want" "$log/two.err.lf" || fail "two: the lines are not: $(cat "$log/two.want")"
    [ "$(status_of two)" -eq 1 ] || fail "two: exit status $(status_of two), not 1"
    run lin "$lin" two.lin "My Tiles/" "Sheet x.bmp"
    expect two 1 "Error: No tiles were found in My Tiles/; My Tiles.bmp was not written." \
        "Sheet x.bmp: 180 tiles written to Sheet x."
    same_files
    # A path that names nothing after a dropped sheet: the usage text,
    # nothing done.
    both drop_missing "Sheet x.bmp" "Fehlt.bmp"
    expect drop_missing 2
    grep -q '^ Tools for Tiles' "$log/drop_missing.lin.err" || fail "drop_missing: no usage text"
    # The usage text's example typed as shown: four paths, nothing done;
    # the line shows the paths each system writes.
    set -- extract 'C:\Program' 'Files\Orvek\Graphics\Terrain96x48.bmp' 'C:\Program' 'Files\Orvek\Graphics\Tiles\'
    run win "$win" four_paths.win "$@"
    run lin "$lin" four_paths.lin "$@"
    to_lf four_paths.win
    printf '%s\n' 'Error: extract takes a sheet and a folder, but was given 4 paths; put a path with spaces in quotes: vemdra extract "C:\Program Files\Orvek\Graphics\Terrain96x48.bmp" "C:\Program Files\Orvek\Graphics\Tiles"' >"$log/four_paths.want"
    cmp -s "$log/four_paths.want" "$log/four_paths.win.err.lf" || fail "four_paths: the Windows line is: $(cat "$log/four_paths.win.err.lf")"
    [ "$(status_of four_paths.win)" -eq 2 ] || fail "four_paths: exit status $(status_of four_paths.win) on Windows"
    expect four_paths 2 'Error: extract takes a sheet and a folder, but was given 4 paths; put a path with spaces in quotes: vemdra extract "/home/you/Orvek/Graphics/Terrain96x48.bmp" "/home/you/Orvek/Graphics/Tiles"'
    # A sheet path cut at its space: the whole path is suggested.
    mkdir "$win/My Sheets" "$lin/My Sheets"
    sheet_in_both "My Sheets/T.bmp" 874 1461 63
    both cut extract My 'Sheets/T.bmp'
    expect cut 1 "Error: Can't open My for reading: there is no such file." \
        '(did you mean "My Sheets/T.bmp"? Put paths with spaces in quotes.)'
    same_files
}

case_mods() {
    # A mod as players make it: the game's sheet extracted once, three tiles
    # edited and packed with changes, two mods applied (one tile in both),
    # applied again, and the game's sheet put back, byte for byte.
    sheet_in_both Terrain96x48.bmp 1000 1500 7
    cp "$win/Terrain96x48.bmp" "$work/game.bmp"
    both extract extract Terrain96x48.bmp Tiles
    mkdir "$win/ModB" "$lin/ModB"
    n=0
    for tile in Tiles/tile_r00_c00 Tiles/tile_r03_c04 Tiles/tile_r10_c02 ModB/tile_r03_c04 ModB/tile_r19_c08; do
        n=$((n + 1))
        make_sheet "$win/$tile.bmp" 96 72 "$((n + 20))"
        cp "$win/$tile.bmp" "$lin/$tile.bmp"
    done
    both changes changes Terrain96x48.bmp Tiles ModA
    expect changes 0 "Compared with Terrain96x48.bmp:" \
        "tile_r00_c00.bmp: 6912 of 6912 pixels differ." \
        "tile_r03_c04.bmp: 6912 of 6912 pixels differ." \
        "tile_r10_c02.bmp: 6912 of 6912 pixels differ." \
        "3 of the 180 tiles differ; 177 tiles are the same; the 3 files that differ were copied to ModA." "Done!"
    [ "$(count_files "$lin/ModA")" -eq 3 ] || fail "changes: not 3 files in ModA"
    both apply apply Terrain96x48.bmp ModA ModB
    expect apply 0 "tile_r03_c04 is in ModA and ModB; ModB's is used." \
        "The game's Terrain96x48.bmp is kept as Terrain96x48.original.bmp; vemdra restore Terrain96x48.bmp puts it back." \
        "Terrain96x48.bmp: 2 tiles from ModA and 2 from ModB painted on the original." "Done!"
    cmp -s "$work/game.bmp" "$win/Terrain96x48.original.bmp" || fail "apply: the original is not the game's sheet"
    cmp -s "$win/Terrain96x48.bmp" "$lin/Terrain96x48.bmp" || fail "apply: the sheets differ"
    both apply_again apply Terrain96x48.bmp ModA ModB
    expect apply_again 0 "tile_r03_c04 is in ModA and ModB; ModB's is used." \
        "Terrain96x48.bmp: 2 tiles from ModA and 2 from ModB painted on the original." "Done!"
    both restore restore Terrain96x48.bmp
    expect restore 0 "The previous Terrain96x48.bmp is in the Trash." \
        "Terrain96x48.bmp is the game's own again." "Done!"
    cmp -s "$work/game.bmp" "$win/Terrain96x48.bmp" || fail "restore: not the game's sheet"
    both restore_again restore Terrain96x48.bmp
    expect restore_again 1 "Error: There is no Terrain96x48.original.bmp beside Terrain96x48.bmp; nothing was changed."
    same_files
}

case_in_use() {
    # Another program (the game) holds the sheet open: the reason says so,
    # reading and writing, and the sheet stays as it was.
    : "${HOLD_OPEN:?HOLD_OPEN must name hold_open.exe}"
    sheet_in_both held.bmp 1000 1500 71
    sheet_in_both other.bmp 874 1461 72
    both extract extract other.bmp Tiles
    # The held sheet is the one the rebuild makes, so that nothing of it
    # would be lost and no Recycle Bin is asked first: only the write is
    # refused.
    run win "$win" same_sheet rebuild held.bmp Tiles
    cp "$win/held.bmp" "$log/held.bmp"
    # Held for no one else, for readers, for anyone (who may even delete it:
    # still it can't be replaced while it is open), and deleted while held
    # (it stays, delete pending, until it is let go).
    for sharing in none read all pending; do
        hold held.bmp "$sharing" "hold_$sharing"
        run win "$win" "read_$sharing" extract held.bmp HeldTiles
        [ "$sharing" != none ] || [ ! -e "$win/HeldTiles" ] || fail "read_none: a folder was made"
        run win "$win" "write_$sharing" rebuild held.bmp Tiles
        touch "$log/release"
        wait "$holder" || fail "hold_$sharing: the holder ended with status $?"
        to_lf "read_$sharing"
        to_lf "write_$sharing"
        [ "$(status_of "write_$sharing")" -eq 1 ] || fail "write_$sharing: exit status $(status_of "write_$sharing")"
        [ "$(cat "$log/write_$sharing.err.lf")" = "Error: Can't write held.bmp: it is in use by another program." ] ||
            fail "write_$sharing: standard error: $(cat "$log/write_$sharing.err.lf")"
        if [ "$sharing" = pending ]; then
            # Let go, it is gone, unless something was written in its place.
            [ ! -e "$win/held.bmp" ] || fail "write_pending: a file took the deleted sheet's name"
            cp "$log/held.bmp" "$win/held.bmp"
        else
            cmp -s "$win/held.bmp" "$log/held.bmp" || fail "write_$sharing: the held sheet was changed"
        fi
    done
    # Held for no one else, or deleted: it can't be read. Held for readers:
    # it can.
    for label in read_none read_pending; do
        [ "$(status_of "$label")" -eq 1 ] || fail "$label: exit status $(status_of "$label")"
        [ "$(cat "$log/$label.err.lf")" = "Error: Can't open held.bmp for reading: it is in use by another program." ] ||
            fail "$label: standard error: $(cat "$log/$label.err.lf")"
    done
    [ "$(status_of read_read)" -eq 0 ] || fail "read_read: exit status $(status_of read_read)"
    [ "$(status_of read_all)" -eq 0 ] || fail "read_all: exit status $(status_of read_all)"
    ! ls -A "$win" | grep -q '^~vemdra-' || fail "a temporary file was left behind"
}

case_program_files() {
    # The game's folder under Program Files, where only an administrator
    # may write: a folder that refuses every change (for root, who may write
    # anything, an immutable one) stands in for it, in the Wine prefix's own
    # Program Files. Writes there say what to do; the same refusal
    # elsewhere says "permission denied".
    graphics="$WINEPREFIX/drive_c/Program Files/Vemdra Suite $$/Graphics"
    mkdir -p "$graphics"
    make_sheet "$graphics/Terrain96x48.bmp" 874 1461 81
    mkdir "$graphics/Tiles"
    make_sheet "$graphics/Tiles/Right.bmp" 26 1461 82
    # The game's sheet is the one the rebuild makes, so that no Recycle Bin
    # is asked first: only the write is refused.
    (cd "$graphics" && "$linux_exe" rebuild Terrain96x48.bmp Tiles) >/dev/null 2>&1
    cp "$graphics/Terrain96x48.bmp" "$log/game_sheet.bmp"
    # A tile folder whose right margin was edited: dropped, it rebuilds the
    # game's sheet beside it, which would have to be kept first.
    mkdir "$graphics/Edited"
    make_sheet "$graphics/Edited/Right.bmp" 26 1461 83
    mkdir "$win/locked"
    chmod 555 "$graphics" "$win/locked"
    locked=1
    if [ "$(id -u)" -eq 0 ]; then
        chattr +i "$graphics" "$win/locked" 2>/dev/null || locked=0
    fi
    if [ "$locked" -eq 0 ]; then
        echo "note: program_files: no folder can be locked against root here (chattr +i failed); skipped"
    else
        advice='only an administrator may change files under C:\Program Files; open the Command Prompt with "Run as administrator", or work on a copy of the Graphics folder.'
        pf='C:\Program Files\Vemdra Suite '$$'\Graphics'
        run win "$win" pf_rebuild rebuild "$pf\Terrain96x48.bmp" "$pf\Tiles"
        run win "$win" pf_drop "$pf\Terrain96x48.bmp"
        run win "$win" pf_elsewhere rebuild 'locked\x.bmp' "$pf\Tiles"
        run win "$win" pf_drop_folder "$pf\Edited"
        for label in pf_rebuild pf_drop pf_elsewhere pf_drop_folder; do
            to_lf "$label"
            [ "$(status_of "$label")" -eq 1 ] || fail "$label: exit status $(status_of "$label")"
        done
        [ "$(cat "$log/pf_rebuild.err.lf")" = "Error: Can't open $pf\Terrain96x48.bmp for writing: $advice" ] ||
            fail "pf_rebuild: standard error: $(cat "$log/pf_rebuild.err.lf")"
        [ "$(cat "$log/pf_drop.err.lf")" = "Error: Can't make the folder $pf\Terrain96x48: $advice" ] ||
            fail "pf_drop: standard error: $(cat "$log/pf_drop.err.lf")"
        [ "$(cat "$log/pf_elsewhere.err.lf")" = "Error: Can't open locked\x.bmp for writing: permission denied." ] ||
            fail "pf_elsewhere: standard error: $(cat "$log/pf_elsewhere.err.lf")"
        [ "$(cat "$log/pf_drop_folder.err.lf")" = "Error: Can't open $pf\Terrain96x48.bmp for writing: $advice" ] ||
            fail "pf_drop_folder: standard error: $(cat "$log/pf_drop_folder.err.lf")"
        cmp -s "$graphics/Terrain96x48.bmp" "$log/game_sheet.bmp" || fail "the game's sheet was changed"
        [ "$(ls -A "$graphics" | wc -l)" -eq 3 ] || fail "something was written into the game's folder"
        chattr -i "$graphics" "$win/locked" 2>/dev/null || true
    fi
    chmod 755 "$graphics" "$win/locked"
    rm -rf "$WINEPREFIX/drive_c/Program Files/Vemdra Suite $$"
}

case "$case_name" in
keep_work | keep_kill | keep_leftovers | usage | index | recycle_bin | round_trip | png_pictures | unicode_names | windows_paths | replace_existing | write_failures | size_warning | tile_folders | console | interruption | drop | mods | in_use | program_files | watch)
    "case_$case_name"
    ;;
*)
    echo "suite.sh: no case $case_name" >&2
    exit 2
    ;;
esac
if [ "$failures" -ne 0 ]; then
    echo "$case_name: $failures failure(s); the runs are in $work"
    exit 1
fi
echo "$case_name: passed"
