# Sourced by the scripts that run vemdra.exe under Wine (tools/windows-suite.sh,
# tests/package/check.sh): a throw-away, headless Wine in a scratch folder.
#
# start_wine_session makes the scratch folder ($scratch) and prepares Wine in
# the background ($wine_setup is its process; wait for it before the first
# run, its log is $scratch/wine-setup.log):
#  1. the prefix is created (quietly, not inside the first test);
#  2. that first server is let go ("wineserver -p" fails while one runs);
#  3. one persistent server serves the whole run: a run of the program then
#     takes about 0.15 s instead of 1-3 s;
#  4. wine's background processes start now with their output on /dev/null;
#     started inside a test they would hold ctest's output pipe open, and
#     that test would wait for its timeout.
# At exit the server is stopped and the scratch folder removed.

end_wine_session() {
    wineserver -k 2>/dev/null || true
    timeout 30 wineserver -w 2>/dev/null || true
    rm -rf "$scratch"
}

start_wine_session() {
    scratch=$(mktemp -d)
    export WINEPREFIX="$scratch/wine" # private prefix (about 700 MB)
    export TMPDIR="$scratch"          # wine's server socket folder goes here too
    export LC_ALL=C.UTF-8             # wine garbles non-ASCII names under LC_ALL=C
    unset DISPLAY WAYLAND_DISPLAY     # headless: a message box returns at once
    trap end_wine_session EXIT
    trap 'exit 130' INT TERM
    (
        timeout 180 tools/wine-run.sh cmd /c exit 0
        timeout 60 wineserver -w
        wineserver -p
        timeout 60 tools/wine-run.sh cmd /c exit 0
    ) </dev/null >"$scratch/wine-setup.log" 2>&1 &
    wine_setup=$!
}
