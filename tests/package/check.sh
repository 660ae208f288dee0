#!/usr/bin/env bash
# The release as a player gets it. Makes the packages with tools/package.sh,
# then checks, each against exact expectations:
#   - build/packages holds the zip, the tar.gz, the .deb and SHA256SUMS, which
#     names the three and which `sha256sum -c` passes;
#   - the zip holds vemdra.exe, README.txt, LICENSE.txt and
#     THIRD-PARTY-NOTICES.txt and nothing else; unpacked into an empty folder,
#     the three texts have Notepad's line ends (CRLF on every line), plain
#     ASCII, at most 80 columns; the notices name Wuffs, its version and its
#     licence, whole;
#   - the exe's file properties carry the version (the numbers the project's,
#     the texts the whole version of the build), and so does its manifest;
#     it imports only KERNEL32, USER32 and the C runtime;
#   - build/packages also holds the zip's manifests for winget (three YAML
#     files in winget/) and Scoop (vemdra.json): each is valid YAML or JSON,
#     names the version and the zip's download address, and carries the
#     zip's SHA-256;
#   - the unpacked vemdra.exe, run under Wine from a Command Prompt with the
#     guide's own two commands, splits the sample sheet in C:\Games\Orvek and
#     rebuilds it, writing the same bytes as the packaged Linux program does
#     with the same commands;
#   - the tar.gz and `cmake --install` hold bin/vemdra, the man page, the
#     licence and the notices (the tar.gz also its README with the Linux
#     commands), and nothing else; `man -l` and groff render the page without
#     a warning, with the sections a manual page needs;
#   - the .deb holds /usr/bin/vemdra, the man page gzipped, copyright and
#     changelog.Debian.gz (of this version), and lintian finds no error in it;
#     installed with apt, `vemdra` from /usr/bin splits and rebuilds the sample
#     sheet as the tar.gz's program does; removed, it leaves nothing behind;
#   - two fresh clones of the committed HEAD, each in a folder of its own,
#     make packages and programs that are the same to the byte.
# The version expected is the one the build names itself by, worked out here
# from CMakeLists.txt and git as cmake/version.cmake does: the project's
# version, and for a tree between releases (VEMDRA_PRERELEASE not empty)
# "-dev+" and the first 12 hex digits of the commit: in the package names,
# the guides' titles, the man page, the exe's version texts and what
# `vemdra --version` prints (the .deb's version with "~" for the "-").
#
# Needs what tools/package.sh needs (with dpkg-dev), and Wine, unzip, man-db,
# groff, lintian, python3 (with python3-yaml) and git; the .deb is installed
# with apt, as root.
# Wine runs headless in a throw-away prefix, removed at the end.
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
[ "$(sed -n 's/^project(vemdra VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)" = "$version" ] ||
    fail "the release build's version $version is not the one in CMakeLists.txt"
prerelease=$(sed -n 's/^set(VEMDRA_PRERELEASE "\([^"]*\)")$/\1/p' CMakeLists.txt)
full=$version
if [ -n "$prerelease" ]; then
    full=$version-$prerelease+$(git rev-parse HEAD | cut -c 1-12)
fi
debian_version=${full/-/\~}
echo "the build's version: $full (Debian: $debian_version)"
zip_name=vemdra-$full-windows-x64.zip
tar_name=vemdra-$full-linux-x64.tar.gz
deb_name=vemdra_${debian_version}_amd64.deb
packages=$root/build/packages

# ---- the packages and their checksums ----
package_names=$(printf '%s\n' "$deb_name" "$tar_name" "$zip_name" | LC_ALL=C sort)
listing=$(cd "$packages" && ls -A)
expected=$(printf '%s\n' SHA256SUMS vemdra.json winget "$package_names" | LC_ALL=C sort)
[ "$listing" = "$expected" ] || fail "build/packages holds:"$'\n'"$listing"$'\n'"not:"$'\n'"$expected"
for package in $package_names; do
    [ -f "$packages/$package" ] && echo "$package: $(wc -c <"$packages/$package") bytes"
done
summed=$(sed 's/^[0-9a-f]\{64\}  //' "$packages/SHA256SUMS" | LC_ALL=C sort)
[ "$summed" = "$package_names" ] || fail "SHA256SUMS names:"$'\n'"$(cat "$packages/SHA256SUMS")"
(cd "$packages" && sha256sum --quiet --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails"

# ---- the zip, unpacked into an empty folder ----
download=$scratch/download
mkdir "$download"
zip_files="LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt vemdra.exe "
[ "$(unzip -Z1 "$packages/$zip_name" | LC_ALL=C sort | tr '\n' ' ')" = "$zip_files" ] ||
    fail "the zip holds $(unzip -Z1 "$packages/$zip_name" | tr '\n' ' '), not $zip_files"
unzip -q "$packages/$zip_name" -d "$download"
[ "$(ls -A "$download" | LC_ALL=C sort | tr '\n' ' ')" = "$zip_files" ] ||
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
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    faults=$(notepad_text "$download/$text")
    [ -z "$faults" ] || fail "$text is not text for Notepad:"$'\n'"$faults"
done
tr -d '\r' <"$download/LICENSE.txt" | cmp -s - LICENSE || fail "LICENSE.txt is not LICENSE"
[ "$(head -n 1 "$download/README.txt")" = "vemdra $full"$'\r' ] ||
    fail "README.txt does not begin with \"vemdra $full\""

# notices_faults FILE: what the third-party notices lack, a line each
# (nothing when fine): a section for Wuffs, the version of the vendored file
# (read from its own defines) and the whole of its licence.
wuffs_version=$(sed -n 's/^#define WUFFS_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
    third_party/wuffs/wuffs-v0.3.c | paste -sd.)
notices_faults() {
    python3 - "$1" third_party/wuffs/LICENSE "$wuffs_version" <<'EOF'
import sys
notices = open(sys.argv[1], "rb").read().replace(b"\r\n", b"\n").decode("ascii", "replace")
licence = open(sys.argv[2]).read().strip()
if "\nWuffs\n-----\n" not in notices:
    print("no section headed Wuffs")
if f"tag v{sys.argv[3]}" not in notices:
    print(f"it does not name Wuffs' version {sys.argv[3]}")
if licence not in notices:
    print("it does not hold Wuffs' licence (third_party/wuffs/LICENSE) whole")
EOF
}
faults=$(notices_faults "$download/THIRD-PARTY-NOTICES.txt")
[ -z "$faults" ] || fail "the zip's THIRD-PARTY-NOTICES.txt:"$'\n'"$faults"

# ---- the exe's file properties and imports ----
exe=$download/vemdra.exe
expected="FileVersion#=$version.0
ProductVersion#=$version.0
040904B0/CompanyName=The vemdra developers
040904B0/FileDescription=Orvek terrain tile sheet extractor and rebuilder
040904B0/FileVersion=$full
040904B0/InternalName=vemdra
040904B0/LegalCopyright=Copyright (c) 2026 The vemdra developers
040904B0/OriginalFilename=vemdra.exe
040904B0/ProductName=vemdra
040904B0/ProductVersion=$full
Translation=0409 04B0
manifest/version=$version.0"
properties=$(python3 tests/package/exe_properties.py "$exe") || true
[ "$properties" = "$expected" ] ||
    fail "the exe's file properties differ (expected <, found >):"$'\n'"$(diff <(echo "$expected") <(echo "$properties"))"
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
echo "vemdra.exe: $(wc -c <"$exe") bytes; imports: $imports"
[ "$imports" = "KERNEL32.dll USER32.dll msvcrt.dll " ] || fail "vemdra.exe imports $imports"

# ---- the manifests for winget and Scoop ----
# manifest_faults: what is wrong with the manifests of the zip, a line each
# (nothing when all is well).
manifest_faults() {
    python3 - "$packages" "$zip_name" "$full" "$(sha256sum <"$packages/$zip_name" | cut -c 1-64)" \
        "$(unzip -Z1 "$packages/$zip_name" | tr '\n' ' ')" <<'EOF'
import json, sys
packages, zip_name, version, sha256, zipped = sys.argv[1:6]
try:
    import yaml
except ImportError:
    print("python3 has no yaml module (apt-get install python3-yaml)")
    sys.exit()

def expect(where, value, expected):
    if value != expected:
        print(f"{where} is {value!r}, not {expected!r}")

def expect_url(where, url):
    if not isinstance(url, str) or not url.startswith("https://") \
            or not url.endswith(f"/{version}/{zip_name}"):
        print(f"{where} {url!r} is not https://.../{version}/{zip_name}")

if "vemdra.exe" not in zipped.split():
    print("the zip holds no vemdra.exe, the manifests' program")
try:
    scoop = json.load(open(f"{packages}/vemdra.json", encoding="utf-8"))
except (OSError, ValueError) as error:
    print(f"vemdra.json is no JSON file: {error}")
    scoop = {}
download = scoop.get("architecture", {}).get("64bit", {}) if isinstance(scoop, dict) else {}
if isinstance(scoop, dict) and scoop:
    expect("vemdra.json: version", scoop.get("version"), version)
    expect("vemdra.json: license", scoop.get("license"), "MIT")
    expect("vemdra.json: bin", scoop.get("bin"), "vemdra.exe")
    for key in ("description", "homepage"):
        if not isinstance(scoop.get(key), str) or not scoop[key]:
            print(f"vemdra.json: no {key}")
    expect("vemdra.json: the 64bit hash", download.get("hash"), sha256)
    expect_url("vemdra.json: the 64bit url", download.get("url"))

manifests = {}
for kind, name in (("version", "Vemdra.Vemdra.yaml"), ("installer", "Vemdra.Vemdra.installer.yaml"),
                   ("defaultLocale", "Vemdra.Vemdra.locale.en-US.yaml")):
    try:
        m = yaml.safe_load(open(f"{packages}/winget/{name}", encoding="utf-8"))
    except (OSError, yaml.YAMLError) as error:
        print(f"winget/{name} is no YAML file: {error}")
        continue
    if not isinstance(m, dict):
        print(f"winget/{name} is not a mapping")
        continue
    manifests[kind] = m
    expect(f"winget/{name}: ManifestType", m.get("ManifestType"), kind)
    expect(f"winget/{name}: ManifestVersion", m.get("ManifestVersion"), "1.6.0")
    expect(f"winget/{name}: PackageIdentifier", m.get("PackageIdentifier"), "Vemdra.Vemdra")
    expect(f"winget/{name}: PackageVersion", m.get("PackageVersion"), version)
m = manifests.get("version", {})
if m:
    expect("the winget version manifest: DefaultLocale", m.get("DefaultLocale"), "en-US")
m = manifests.get("installer", {})
if m:
    expect("the winget installer: InstallerType", m.get("InstallerType"), "zip")
    expect("the winget installer: NestedInstallerType", m.get("NestedInstallerType"), "portable")
    expect("the winget installer: NestedInstallerFiles", m.get("NestedInstallerFiles"),
           [{"RelativeFilePath": "vemdra.exe", "PortableCommandAlias": "vemdra"}])
    installers = m.get("Installers") or [{}]
    expect("the winget installer: the number of installers", len(installers), 1)
    expect("the winget installer: Architecture", installers[0].get("Architecture"), "x64")
    expect("the winget installer: InstallerSha256", installers[0].get("InstallerSha256"),
           sha256.upper())
    expect_url("the winget installer: InstallerUrl", installers[0].get("InstallerUrl"))
    if download and installers[0].get("InstallerUrl") != download.get("url"):
        print("winget and Scoop name different addresses for the zip")
m = manifests.get("defaultLocale", {})
if m:
    for key in ("PackageLocale", "Publisher", "PackageName", "ShortDescription"):
        if not isinstance(m.get(key), str) or not m[key]:
            print(f"the winget locale manifest: no {key}")
    expect("the winget locale manifest: License", m.get("License"), "MIT")
EOF
}
faults=$(manifest_faults)
[ -z "$faults" ] || fail "the manifests of the zip:"$'\n'"$faults"
[ "$(ls -A "$packages/winget" 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')" = \
  "Vemdra.Vemdra.installer.yaml Vemdra.Vemdra.locale.en-US.yaml Vemdra.Vemdra.yaml " ] ||
    fail "build/packages/winget holds: $(ls -A "$packages/winget" 2>/dev/null | tr '\n' ' ')"

# ---- the Linux package and install ----
linux=$scratch/linux
mkdir "$linux"
tar -xzf "$packages/$tar_name" -C "$linux"
installed_files() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
expected=$(printf '%s\n' bin/vemdra share/doc/vemdra/LICENSE share/doc/vemdra/THIRD-PARTY-NOTICES.txt \
    share/man/man1/vemdra.1)
top=$linux/vemdra-$full-linux-x64
[ "$(ls -A "$linux")" = "vemdra-$full-linux-x64" ] || fail "the tar.gz has not one folder vemdra-$full-linux-x64 at its top"
[ -d "$top" ] && [ "$(installed_files "$top")" = "$(printf '%s\n' README "$expected" | LC_ALL=C sort)" ] ||
    fail "the tar.gz holds: $(tar -tzf "$packages/$tar_name" | tr '\n' ' ')"
[ -x "$top/bin/vemdra" ] || fail "bin/vemdra in the tar.gz is not executable"
cmake --install build/release --prefix "$scratch/prefix" >/dev/null
[ "$(installed_files "$scratch/prefix")" = "$expected" ] ||
    fail "cmake --install puts: $(installed_files "$scratch/prefix" | tr '\n' ' ')"
notices=$top/share/doc/vemdra/THIRD-PARTY-NOTICES.txt
faults=$(notices_faults "$notices")
[ -z "$faults" ] || fail "the tar.gz's THIRD-PARTY-NOTICES.txt:"$'\n'"$faults"
[ -f "$notices" ] && ! grep -q $'\r' "$notices" || fail "the tar.gz's THIRD-PARTY-NOTICES.txt has CR line ends"
# Its README shows the two commands with Linux paths.
head -n 1 "$top/README" | grep -qxF "vemdra $full for Linux" ||
    fail "the tar.gz's README does not begin with \"vemdra $full for Linux\""
grep -qxF "  sudo apt install ./$deb_name" "$top/README" ||
    fail "the tar.gz's README does not show: sudo apt install ./$deb_name"
for command in extract rebuild; do
    line="  vemdra $command ~/Games/Orvek/Graphics/Terrain96x48.bmp ~/Games/Orvek/Graphics/Tiles"
    grep -qxF -- "$line" "$top/README" || fail "the tar.gz's README does not show:"$'\n'"$line"
done
lin_exe=$top/bin/vemdra
# It needs only the C library and its loader (its C++ runtime is linked in).
needed=$(objdump -p "$lin_exe" | sed -n 's/^[[:space:]]*NEEDED[[:space:]]*//p' | LC_ALL=C sort | tr '\n' ' ')
echo "bin/vemdra: $(wc -c <"$lin_exe") bytes; needs: $needed"
[ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || fail "bin/vemdra needs $needed"
said=$("$lin_exe" --version 2>&1) || fail "bin/vemdra --version ends with status $?"
[ "$said" = "vemdra $full" ] || fail "bin/vemdra --version says \"$said\", not \"vemdra $full\""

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
[[ "$(tail -n 1 "$scratch/page.txt")" == "vemdra $full "* ]] || fail "the man page's footer does not name vemdra $full"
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

# The sample sheet's grid lines are not grey: its first rebuild keeps it in
# the Trash (Wine's Recycle Bin is the same freedesktop Trash), which lives
# in the scratch folder, never in the Trash of whoever runs the test.
mkdir -p "$scratch/data"
export XDG_DATA_HOME="$scratch/data"

# as_player LABEL COMMAND: runs COMMAND (a line of README.txt, CRLF and all)
# from a batch file in a Command Prompt whose current folder holds the
# unpacked vemdra.exe, and the same command on Linux with the packaged
# program and the game folder in place of C:\Games\Orvek. Both must end with
# status 0 and say "Done!" and nothing else, but for a rebuild, which first
# says that the game's sheet is in the Recycle Bin (Linux: the Trash).
as_player() {
    local label=$1 command=$2 status=0 win_said="Done!"$'\r' lin_said="Done!"
    if [ "$label" = rebuild ]; then
        win_said="The previous C:\Games\Orvek\Terrain96x48.bmp is in the Recycle Bin."$'\r\n'"$win_said"
        lin_said="The previous $lin_game/Terrain96x48.bmp is in the Trash."$'\n'"$lin_said"
    fi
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
    [ "$(cat "$scratch/$label.win.err")" = "$win_said" ] && [ ! -s "$scratch/$label.win.out" ] ||
        fail "$label under Wine says: $(cat "$scratch/$label.win.out" "$scratch/$label.win.err")"
    local linux_command=${command%$'\r'}
    linux_command=${linux_command//C:\\Games\\Orvek\\/$lin_game/}
    eval "set -- $linux_command"
    shift # vemdra
    status=0
    "$lin_exe" "$@" >"$scratch/$label.lin.out" 2>"$scratch/$label.lin.err" || status=$?
    [ "$status" -eq 0 ] || fail "$label on Linux: status $status"
    [ "$(cat "$scratch/$label.lin.err")" = "$lin_said" ] && [ ! -s "$scratch/$label.lin.out" ] ||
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

# ---- the Debian package ----
deb=$packages/$deb_name
deb_files=$(dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { print $2, $6 }' | LC_ALL=C sort -k 2)
expected="root/root ./usr/bin/vemdra
root/root ./usr/share/doc/vemdra/changelog.Debian.gz
root/root ./usr/share/doc/vemdra/copyright
root/root ./usr/share/man/man1/vemdra.1.gz"
[ "$deb_files" = "$expected" ] || fail "the .deb holds:"$'\n'"$deb_files"
fields=$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')
[ "$fields" = "Package: vemdra Version: $debian_version Architecture: amd64 " ] || fail "the .deb says $fields"
mkdir "$scratch/deb"
dpkg-deb -x "$deb" "$scratch/deb"
doc=$scratch/deb/usr/share/doc/vemdra
zcat "$doc/changelog.Debian.gz" >"$scratch/changelog" 2>/dev/null || fail "changelog.Debian.gz is no gzip file"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)" = "$debian_version" ] ||
    fail "the newest entry of changelog.Debian.gz is not version $debian_version"
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the .deb's copyright is not in Debian's machine-readable format"
lintian_output=$(lintian "$deb" 2>&1) || true
lintian_errors=$(grep '^E:' <<<"$lintian_output") || true
[ -z "$lintian_errors" ] || fail "lintian finds errors in the .deb:"$'\n'"$lintian_errors"
grep -E '^[WI]:' <<<"$lintian_output" | sed 's/^/lintian: /' || true

# Installed with apt, run from /usr/bin, removed. One package test at a time
# installs it (the lock), and only where no vemdra is installed already.
if [ "$(id -u)" -ne 0 ] && [ "${CI:-}" != true ]; then
    echo "skipped: installing the .deb needs root"
else
    exec 9>/tmp/vemdra-package-test.lock
    flock -w 900 9 || fail "the lock of the .deb install stays taken"
    if dpkg-query -W -f='${db:Status-Abbrev}' vemdra 2>/dev/null | grep -q '^i'; then
        fail "vemdra is installed on this machine already: apt remove vemdra, then run again"
    else
        (cd "$packages" && apt install -y -o DPkg::Lock::Timeout=300 "./$deb_name") \
            >"$scratch/apt-install.log" 2>&1 || fail "apt install ./$deb_name: $(tail -n 5 "$scratch/apt-install.log")"
        [ "$(command -v vemdra)" = /usr/bin/vemdra ] || fail "vemdra is not found in /usr/bin after the install"
        [ "$(man -w vemdra 2>&1)" = /usr/share/man/man1/vemdra.1.gz ] || fail "man finds no page of the installed vemdra"
        [ "$(vemdra --version 2>&1)" = "vemdra $full" ] || fail "the installed vemdra --version says $(vemdra --version 2>&1)"
        deb_game=$scratch/deb-game
        mkdir "$deb_game"
        cp "$scratch/original.bmp" "$deb_game/Terrain96x48.bmp"
        for command in extract rebuild; do
            status=0
            (cd "$deb_game" && exec vemdra $command Terrain96x48.bmp Tiles) \
                >"$scratch/deb.out" 2>"$scratch/deb.err" || status=$?
            said="Done!"
            [ "$command" = extract ] || said=$'The previous Terrain96x48.bmp is in the Trash.\nDone!'
            [ "$status" -eq 0 ] && [ "$(cat "$scratch/deb.err")" = "$said" ] && [ ! -s "$scratch/deb.out" ] ||
                fail "the installed vemdra $command: status $status, says: $(cat "$scratch/deb.out" "$scratch/deb.err")"
        done
        diff -r "$deb_game" "$lin_game" >"$scratch/deb.diff" 2>&1 ||
            fail "the installed vemdra wrote other files than the tar.gz's:"$'\n'"$(head -n 12 "$scratch/deb.diff")"
        apt remove -y -o DPkg::Lock::Timeout=300 vemdra >"$scratch/apt-remove.log" 2>&1 ||
            fail "apt remove vemdra: $(tail -n 5 "$scratch/apt-remove.log")"
        state=$(dpkg-query -W -f='${db:Status-Abbrev}' vemdra 2>/dev/null) || true
        [ -z "$state" ] || [ "$state" = "un " ] || fail "after apt remove, dpkg says vemdra is \"$state\""
        for path in /usr/bin/vemdra /usr/share/man/man1/vemdra.1.gz /usr/share/doc/vemdra; do
            [ ! -e "$path" ] || fail "apt remove vemdra leaves $path"
        done
    fi
    exec 9>&-
fi

# ---- two builds of the committed HEAD, in fresh clones, are the same ----
head=$(git rev-parse HEAD)
for clone in one two; do
    git clone -q --no-checkout "$root" "$scratch/clone-$clone" && git -C "$scratch/clone-$clone" checkout -q "$head" ||
        fail "git could not clone $head into $scratch/clone-$clone"
    echo "building $head in a fresh clone ($clone of two)"
    (cd "$scratch/clone-$clone" && sh tools/package.sh) >"$scratch/clone-$clone.log" 2>&1 ||
        fail "tools/package.sh in the clone ends with status $?:"$'\n'"$(tail -n 20 "$scratch/clone-$clone.log")"
done
for file in packages/SHA256SUMS "packages/$zip_name" "packages/$tar_name" "packages/$deb_name" \
            packages/vemdra.json packages/winget/Vemdra.Vemdra.yaml \
            packages/winget/Vemdra.Vemdra.installer.yaml packages/winget/Vemdra.Vemdra.locale.en-US.yaml \
            release/vemdra mingw/vemdra.exe; do
    cmp "$scratch/clone-one/build/$file" "$scratch/clone-two/build/$file" ||
        fail "two builds of $head differ in build/$file"
done
echo "SHA256SUMS of both builds of $head:"
cat "$scratch/clone-one/build/packages/SHA256SUMS"

if [ "$failed" = yes ]; then
    echo "package test: failed"
    exit 1
fi
echo "package test: passed"
