#!/usr/bin/env bash
# vorrelwin on a real X server with a window manager, driven by key presses sent to its
# window: the Open box, typing in the middle of a path, label mnemonics, Enter, and a long
# conversion that keeps the window alive and is waited for when the window closes.
# Usage: dialog_x11.sh VORRELWIN MAKE_FIXTURES SCREENSHOT_DIR
set -u
vorrelwin=$(realpath "$1")
make_fixtures=$(realpath "$2")
mkdir -p "$3"
shots=$(realpath "$3")
for tool in xvfb-run openbox xdotool import; do
    command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done
if [ -z "${VORREL_X11_INNER:-}" ]; then
    export VORREL_X11_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$dir"' EXIT
"$make_fixtures" "$dir" >/dev/null || exit 1
mkdir -p "$dir/modelsXYZ/d" "$dir/listing" "$shots"
cp "$dir/example.scn" "$dir/modelsXYZ/d/m.scn"
for name in a.cob B.SCN c.Cob x.txt; do cp "$dir/triangle.cob" "$dir/listing/$name"; done

. "$(dirname "$(realpath "$0")")/checks.sh"
wait_for() {  # wait_for SECONDS CONDITION...: polls until the condition holds
    local tries=$(($1 * 10))
    shift
    while ! "$@"; do
        tries=$((tries - 1))
        [ "$tries" -le 0 ] && return 1
        sleep 0.1
    done
}
windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
at_least() { [ "$(windows)" -ge "$1" ]; }  # at_least N: N windows of vorrelwin are shown
exactly() { [ "$(windows)" -eq "$1" ]; }
shot() { import -window root "$shots/$1" 2>/dev/null; }
keys() { xdotool key --delay 60 "$@"; }

openbox >/dev/null 2>&1 &
sleep 0.5
(cd "$dir/listing" && exec env LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 "$vorrelwin") >/dev/null 2>&1 &
pid=$!
wait_for 20 at_least 1 || { echo "FAILED: vorrelwin showed no window"; exit 1; }
win=$(xdotool search --onlyvisible --pid "$pid" | head -1)
xdotool windowactivate --sync "$win" 2>/dev/null
sleep 0.5
shot x11-start.png

# Typing in the middle of the path: the caret stays where the keys go.
xdotool type --delay 20 "$dir/models/d/m.scn"
keys End $(printf 'Left %.0s' $(seq 8)) # before "/d/m.scn"
xdotool type --delay 40 "XYZ"
sleep 0.3
keys Return # the default button converts
check "typed in the middle, then Enter converted" wait_for 20 test -s "$dir/modelsXYZ/d/m.x"

# Label mnemonics move the focus and open nothing.
keys alt+u alt+t alt+o alt+i
sleep 0.3
check "mnemonics opened no box" exactly 1
keys ctrl+a
xdotool type --delay 20 "$dir/triangle.cob"
keys Return
check "Alt+I gave the input field the focus" wait_for 20 test -s "$dir/triangle.x"

# The Open box: Tab to "...", Space opens it; it lists the trueSpace files.
keys Tab space
check "the Open box opened" wait_for 10 at_least 2
sleep 1
shot x11-open-box.png
keys Escape
check "the Open box closed" wait_for 10 exactly 1

# The format box lists the glTF item; choosing it proposes .glb, and Enter converts to it.
keys alt+t alt+Down
sleep 0.5
shot x11-format-list.png
keys Down Down Return
sleep 0.3
keys Return
check "the glTF item wrote triangle.glb" wait_for 20 test -s "$dir/triangle.glb"
check "triangle.glb is binary glTF" bash -c "head -c 4 '$dir/triangle.glb' | grep -q glTF"
keys alt+t alt+Down Up Up Return # back to DirectX Text
sleep 0.3

# A long conversion: the window stays alive, a second Enter starts nothing, and closing
# the window waits for the conversion to end. Its document takes 800 MB for a moment.
if [ "$(df -Pk "$dir" | awk 'NR == 2 {print $4}')" -lt 2000000 ]; then
    echo "less than 2 GB free: the long conversion is left out"
    keys alt+F4
    finish
    exit
fi
keys alt+i ctrl+a
xdotool type --delay 10 "$dir/big_claimed.cob"
keys Return
sleep 0.8
check "the long conversion is still running" test ! -e "$dir/big_claimed.x"
shot x11-progress.png
keys alt+o Return # Enter in the output field presses the default button: disabled now
sleep 0.3
check "a second start is refused" exactly 1
check "the window answers during the conversion" xdotool getwindowname "$win"
keys alt+F4 # the window manager asks the window to close
check "the program ends after the conversion" wait_for 120 bash -c "! kill -0 $pid 2>/dev/null"
kill -0 "$pid" 2>/dev/null && shot x11-after-close.png
check "the long conversion's output is whole" bash -c "tail -c 18 '$dir/big_claimed.x' | grep -q 'end of file'"
check "no temporary file is left" bash -c "! ls -a '$dir' | grep -q '^.vorrel-'"
rm -f "$dir/big_claimed.x"

finish
