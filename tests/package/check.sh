#!/usr/bin/env bash
# The release as a player gets it. Makes both packages with tools/package.sh,
# then checks, each against exact expectations:
#   - build/packages holds the zip, the tar.gz and a .sha256 beside each that
#     names it and matches it;
#   - the zip holds vemdra.exe, README.txt and LICENSE.txt and nothing else;
#     unpacked into an empty folder, the guide and the licence have Notepad's
#     line ends (CRLF on every line), plain ASCII, at most 80 columns;
#   - the exe's file properties carry the project's version, and so does its
#     manifest; it imports only KERNEL32, USER32 and the C runtime;
#   - the unpacked vemdra.exe, run under Wine from a Command Prompt with the
#     guide's own two commands, splits the sample sheet in C:\Games\Orvek and
#     rebuilds it, writing the same bytes as the packaged Linux program does
#     with the same commands;
#   - the tar.gz and `cmake --install` hold bin/vemdra, the man page and the
#     licence, and nothing else; `man -l` and groff render the page without
#     a warning, with the sections a manual page needs.
# The version expected is the project's (CMakeLists.txt, read through the
# release build's cache); the usage text's "v0.2 Beta" must agree with it.
#
# Needs what tools/package.sh needs, and Wine, unzip, man-db, groff and
# python3. Wine runs headless in a throw-away prefix, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

failed=no
fail() {
    echo "FAIL: $*"
    failed=yes
}

. tools/wine-session.sh
start_wine_session

sh tools/package.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
echo "project version: $version"
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]]; then
    echo "FAIL: the project version \"$version\" is not MAJOR.MINOR.PATCH" >&2
    exit 1
fi
major_minor="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}"
zip_name=vemdra-$version-windows-x64.zip
tar_name=vemdra-$version-linux-x64.tar.gz
packages=$root/build/packages

# ---- the packages and their checksums ----
listing=$(cd "$packages" && ls -A)
expected=$(printf '%s\n' "$tar_name" "$tar_name.sha256" "$zip_name" "$zip_name.sha256" | LC_ALL=C sort)
[ "$listing" = "$expected" ] || fail "build/packages holds:"$'\n'"$listing"$'\n'"not:"$'\n'"$expected"
for package in "$zip_name" "$tar_name"; do
    [ -f "$packages/$package" ] || continue
    echo "$package: $(wc -c <"$packages/$package") bytes"
    [ "$(cat "$packages/$package.sha256")" = "$(cd "$packages" && sha256sum "$package")" ] ||
        fail "$package.sha256 is not the SHA-256 sum of $package under its name"
done

# ---- the zip, unpacked into an empty folder ----
download=$scratch/download
mkdir "$download"
[ "$(unzip -Z1 "$packages/$zip_name" | LC_ALL=C sort)" = "$(printf '%s\n' LICENSE.txt README.txt vemdra.exe)" ] ||
    fail "the zip holds $(unzip -Z1 "$packages/$zip_name" | tr '\n' ' '), not LICENSE.txt README.txt vemdra.exe"
unzip -q "$packages/$zip_name" -d "$download"
[ "$(ls -A "$download" | LC_ALL=C sort)" = "$(printf '%s\n' LICENSE.txt README.txt vemdra.exe)" ] ||
    fail "unpacked, the zip gave: $(ls -A "$download" | tr '\n' ' ')"

# notepad_text FILE: CRLF at the end of every line (and no other CR or LF),
# printable ASCII, at most 80 columns; a reason per fault, nothing when fine.
notepad_text() {
    python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
if not data.endswith(b"\r\n"):
    print("the last line does not end with CRLF")
lines = data.split(b"\r\n")[:-1] if data.endswith(b"\r\n") else data.split(b"\r\n")
for number, line in enumerate(lines, 1):
    if b"\r" in line or b"\n" in line:
        print(f"line {number}: a line end that is not CRLF")
    elif any(byte < 0x20 or byte > 0x7E for byte in line):
        print(f"line {number}: not plain ASCII text")
    elif len(line) > 80:
        print(f"line {number}: {len(line)} columns")
EOF
}
for text in README.txt LICENSE.txt; do
    faults=$(notepad_text "$download/$text")
    [ -z "$faults" ] || fail "$text is not text for Notepad:"$'\n'"$faults"
done
tr -d '\r' <"$download/LICENSE.txt" | cmp -s - LICENSE || fail "LICENSE.txt is not LICENSE"
[ "$(head -n 1 "$download/README.txt")" = "vemdra $version"$'\r' ] ||
    fail "README.txt does not begin with \"vemdra $version\""

# ---- the exe's file properties and imports ----
exe=$download/vemdra.exe
expected="FileVersion#=$version.0
ProductVersion#=$version.0
040904B0/CompanyName=The vemdra developers
040904B0/FileDescription=Orvek terrain tile sheet extractor and rebuilder
040904B0/FileVersion=$version
040904B0/InternalName=vemdra
040904B0/LegalCopyright=Copyright (c) 2026 The vemdra developers
040904B0/OriginalFilename=vemdra.exe
040904B0/ProductName=vemdra
040904B0/ProductVersion=$version
Translation=0409 04B0
manifest/version=$version.0"
properties=$(python3 tests/package/exe_properties.py "$exe") || true
[ "$properties" = "$expected" ] ||
    fail "the exe's file properties differ (expected <, found >):"$'\n'"$(diff <(echo "$expected") <(echo "$properties"))"
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
echo "vemdra.exe: $(wc -c <"$exe") bytes; imports: $imports"
[ "$imports" = "KERNEL32.dll USER32.dll msvcrt.dll " ] || fail "vemdra.exe imports $imports"

# ---- the Linux package and install ----
linux=$scratch/linux
mkdir "$linux"
tar -xzf "$packages/$tar_name" -C "$linux"
installed_files() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
expected=$(printf '%s\n' bin/vemdra share/doc/vemdra/LICENSE share/man/man1/vemdra.1)
top=$linux/vemdra-$version-linux-x64
[ "$(ls -A "$linux")" = "vemdra-$version-linux-x64" ] || fail "the tar.gz has not one folder vemdra-$version-linux-x64 at its top"
[ -d "$top" ] && [ "$(installed_files "$top")" = "$expected" ] ||
    fail "the tar.gz holds: $(tar -tzf "$packages/$tar_name" | tr '\n' ' ')"
[ -x "$top/bin/vemdra" ] || fail "bin/vemdra in the tar.gz is not executable"
cmake --install build/release --prefix "$scratch/prefix" >/dev/null
[ "$(installed_files "$scratch/prefix")" = "$expected" ] ||
    fail "cmake --install puts: $(installed_files "$scratch/prefix" | tr '\n' ' ')"
lin_exe=$top/bin/vemdra
# It needs only the C library and its loader (its C++ runtime is linked in).
needed=$(objdump -p "$lin_exe" | sed -n 's/^[[:space:]]*NEEDED[[:space:]]*//p' | LC_ALL=C sort | tr '\n' ' ')
echo "bin/vemdra: $(wc -c <"$lin_exe") bytes; needs: $needed"
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || fail "bin/vemdra needs $needed"
"$lin_exe" 2>"$scratch/usage.txt" || fail "the usage text ends with status $?"
grep -qF " v$major_minor Beta " "$scratch/usage.txt" ||
    fail "the usage text does not say v$major_minor Beta, as version $version wants"

# ---- the man page ----
page=$top/share/man/man1/vemdra.1
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l ends with status $?"
[ -z "$warnings" ] || fail "man -l warns:"$'\n'"$warnings"
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff -man -ww ends with status $?"
[ -z "$warnings" ] || fail "groff -man -ww warns:"$'\n'"$warnings"
MANWIDTH=80 man -l "$page" >"$scratch/page.txt" 2>/dev/null || fail "man -l $page ends with status $?"
sections=$(grep -E '^[A-Z][A-Z ]+$' "$scratch/page.txt" | tr '\n' ',') || true
[ "$sections" = "NAME,SYNOPSIS,DESCRIPTION,FILES,EXIT STATUS,EXAMPLES,COPYRIGHT," ] ||
    fail "the man page's sections are $sections"
tail -n 1 "$scratch/page.txt" | grep -qE "^vemdra $version " || fail "the man page's footer does not name vemdra $version"
[ "$(wc -L <"$scratch/page.txt")" -le 80 ] || fail "the man page is wider than 80 columns"

# ---- the guide's commands under Wine, and on Linux ----
if ! wait "$wine_setup"; then
    echo "FAIL: wine could not be prepared:" >&2
    cat "$scratch/wine-setup.log" >&2
    exit 1
fi
# The two commands exactly as README.txt shows them.
extract_line=$(grep -E '^  vemdra extract "C:\\Games\\Orvek\\Terrain96x48\.bmp" "C:\\Games\\Orvek\\Tiles"'$'\r''$' \
    "$download/README.txt" | sort -u | sed 's/^  //') || true
rebuild_line=$(grep -E '^  vemdra rebuild "C:\\Games\\Orvek\\Terrain96x48\.bmp" "C:\\Games\\Orvek\\Tiles"'$'\r''$' \
    "$download/README.txt" | sort -u | sed 's/^  //') || true
if [ -z "$extract_line" ] || [ -z "$rebuild_line" ]; then
    fail "README.txt does not show the extract and rebuild commands on C:\\Games\\Orvek"
    exit 1
fi
win_game=$WINEPREFIX/drive_c/Games/Orvek
lin_game=$scratch/game
mkdir -p "$win_game" "$lin_game" "$WINEPREFIX/drive_c/scripts"
build/release/tools/make_sample_sheet "$lin_game/Terrain96x48.bmp" 1000 1500
cp "$lin_game/Terrain96x48.bmp" "$win_game/Terrain96x48.bmp"
cp "$lin_game/Terrain96x48.bmp" "$scratch/original.bmp"

# as_player LABEL COMMAND: runs COMMAND (a line of README.txt, CRLF and all)
# from a batch file in a Command Prompt whose current folder holds the
# unpacked vemdra.exe, and the same command on Linux with the packaged
# program and the game folder in place of C:\Games\Orvek. Both must end with
# status 0 and say "Done!" and nothing else.
as_player() {
    local label=$1 command=$2 status=0
    printf '@%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "${command%$'\r'}" >"$WINEPREFIX/drive_c/scripts/$label.bat"
    for attempt in 1 2; do
        status=0
        (cd "$download" && exec timeout -k 5 120 "$root/tools/wine-run.sh" cmd /c 'C:\scripts\'"$label.bat") \
            </dev/null >"$scratch/$label.win.out" 2>"$scratch/$label.win.err" || status=$?
        # Now and then wine ends a run with status 1 before the program says
        # anything (see tests/windows/suite.sh); such a run is tried again.
        [ "$status" -eq 1 ] && [ ! -s "$scratch/$label.win.err" ] && [ ! -s "$scratch/$label.win.out" ] || break
        echo "note: $label under Wine: status 1 and no output; once more" >&2
    done
    [ "$status" -eq 0 ] || fail "$label under Wine: status $status"
    [ "$(cat "$scratch/$label.win.err")" = "Done!"$'\r' ] && [ ! -s "$scratch/$label.win.out" ] ||
        fail "$label under Wine says: $(cat "$scratch/$label.win.out" "$scratch/$label.win.err")"
    local linux_command=${command%$'\r'}
    linux_command=${linux_command//C:\\Games\\Orvek\\/$lin_game/}
    eval "set -- $linux_command"
    shift # vemdra
    status=0
    "$lin_exe" "$@" >"$scratch/$label.lin.out" 2>"$scratch/$label.lin.err" || status=$?
    [ "$status" -eq 0 ] || fail "$label on Linux: status $status"
    [ "$(cat "$scratch/$label.lin.err")" = "Done!" ] && [ ! -s "$scratch/$label.lin.out" ] ||
        fail "$label on Linux says: $(cat "$scratch/$label.lin.out" "$scratch/$label.lin.err")"
}
as_player extract "$extract_line"
[ "$(ls "$win_game/Tiles" | wc -l)" -eq 182 ] || fail "extract under Wine: not 182 files in C:\\Games\\Orvek\\Tiles"
as_player rebuild "$rebuild_line"
if ! diff -r "$win_game" "$lin_game" >"$scratch/game.diff" 2>&1; then
    fail "Windows and Linux wrote different files:"$'\n'"$(head -n 12 "$scratch/game.diff")"
fi
[ "$(wc -c <"$win_game/Terrain96x48.bmp")" -eq "$(wc -c <"$scratch/original.bmp")" ] ||
    fail "the rebuilt sheet is not the size of the original"
! cmp -s "$win_game/Terrain96x48.bmp" "$scratch/original.bmp" ||
    fail "the rebuild left the sheet as it was (its grid lines should now be grey)"

if [ "$failed" = yes ]; then
    echo "package test: failed"
    exit 1
fi
echo "package test: passed"
