#!/usr/bin/env bash
# vorrelwin on a real X server with a window manager, driven by key presses sent to its
# window: --help and --version, files on the command line, the Open box, typing in the middle
# of a path, label mnemonics, Enter, a long conversion that locks the form, Escape and the
# window's close button during it (which ask before they stop it; a stopped job keeps the old
# output), and the layout on a 1024 x 600 screen at scale 1.5 in both locales.
# Usage: dialog_x11.sh VORRELWIN MAKE_FIXTURES SCREENSHOT_DIR [DRAG_SOURCE]
set -u
vorrelwin=$(realpath "$1")
make_fixtures=$(realpath "$2")
mkdir -p "$3"
shots=$(realpath "$3")
drag_source=${4:+$(realpath "$4")}
for tool in xvfb-run openbox xdotool import; do
    command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done
# A run of its own on a small screen: shows the dialog with an input, saves a screenshot and
# prints the window's geometry (called below, inside another X server).
if [ "${VORREL_X11_SMALL:-}" ]; then
    openbox >/dev/null 2>&1 &
    sleep 0.5
    env QT_SCALE_FACTOR=1.5 LANG="$VORREL_X11_SMALL" LC_ALL="$VORREL_X11_SMALL" "$vorrelwin" "$VORREL_X11_FILE" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
        [ -n "$win" ] && break
        sleep 0.1
    done
    sleep 1
    import -window root "$shots/$VORREL_X11_SHOT" 2>/dev/null
    xdotool getwindowgeometry --shell "$win" 2>/dev/null
    kill "$pid" 2>/dev/null
    exit 0
fi
if [ -z "${VORREL_X11_INNER:-}" ]; then
    export VORREL_X11_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$dir"' EXIT
# The dialog's memory goes to the test's own folder, not the user's.
export XDG_CONFIG_HOME="$dir/config"
# The trueSpace file types as the installed package declares them, so that the Open box names
# .cob and .scn files as a desktop with Vorrel installed does.
if command -v update-mime-database >/dev/null; then
    export XDG_DATA_HOME="$dir/data"
    mkdir -p "$XDG_DATA_HOME/mime/packages"
    cp "$(dirname "$(realpath "$0")")/../packaging/vorrel-mime.xml" "$XDG_DATA_HOME/mime/packages/"
    update-mime-database "$XDG_DATA_HOME/mime" >/dev/null 2>&1
fi
"$make_fixtures" "$dir" >/dev/null || exit 1
mkdir -p "$dir/modelsXYZ/d" "$dir/listing" "$shots"
cp "$dir/example.scn" "$dir/modelsXYZ/d/m.scn"
for name in a.cob B.SCN c.Cob x.txt; do cp "$dir/triangle.cob" "$dir/listing/$name"; done

. "$(dirname "$(realpath "$0")")/checks.sh"

# The options that need no display.
check "--help prints the usage and exits 0" bash -c "env -u DISPLAY '$vorrelwin' --help | grep -q '^Usage: vorrelwin'"
check "--version prints the version" bash -c "env -u DISPLAY '$vorrelwin' --version | grep -Eq '^vorrelwin [0-9]+[.][0-9]+[.][0-9]+$'"
check "an unknown option is refused" bash -c "! env -u DISPLAY '$vorrelwin' --bogus 2>/dev/null"

# The layout on 1024 x 600 at scale 1.5: the whole window, frame included, on the screen.
for locale in C ja_JP.UTF-8; do
    geometry=$(VORREL_X11_SMALL=$locale VORREL_X11_FILE="$dir/example.scn" VORREL_X11_SHOT="x11-1024x600-scale1.5-${locale%%.*}.png" \
        xvfb-run -a -s "-screen 0 1024x600x24" "$0" "$@")
    eval "$geometry"
    check "at 1024x600, scale 1.5, $locale: the window is shown" test -n "${WIDTH:-}"
    check "at 1024x600, scale 1.5, $locale: the window fits the screen" \
        test "$((${X:-0} + ${WIDTH:-9999}))" -le 1024 -a "$((${Y:-0} + ${HEIGHT:-9999}))" -le 600
    unset X Y WIDTH HEIGHT
done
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
# A file named on the command line is the input, and the title names it.
"$vorrelwin" "$dir/triangle.cob" >/dev/null 2>&1 &
pid=$!
wait_for 20 at_least 1 || { echo "FAILED: vorrelwin showed no window"; exit 1; }
win=$(xdotool search --onlyvisible --pid "$pid" | head -1)
check "the title names the input" wait_for 5 bash -c "xdotool getwindowname $win | grep -qx 'triangle.cob — Vorrel'"
sleep 0.5
shot x11-command-line.png
keys Escape # idle: Escape closes, as in any dialog
check "Escape when idle closed the window" wait_for 10 bash -c "! kill -0 $pid 2>/dev/null"

# A folder and a file on the command line: a batch, each written beside its input.
mkdir -p "$dir/batch/sub"
cp "$dir/triangle.cob" "$dir/batch/one.cob"
cp "$dir/example.scn" "$dir/batch/sub/two.scn"
cp "$dir/triangle.cob" "$dir/three.cob"
"$vorrelwin" "$dir/batch" "$dir/three.cob" >/dev/null 2>&1 &
pid=$!
wait_for 20 at_least 1 || { echo "FAILED: vorrelwin showed no window"; exit 1; }
win=$(xdotool search --onlyvisible --pid "$pid" | head -1)
check "the title names the batch" wait_for 5 bash -c "xdotool getwindowname $win | grep -qx '3 個のファイル — Vorrel'"
xdotool windowactivate --sync "$win" 2>/dev/null
keys Return # the convert button converts them all
check "the batch wrote each file below the output folder" \
    wait_for 20 bash -c "test -s '$dir/batch/one.x' -a -s '$dir/batch/sub/two.x' -a -s '$dir/three.x'"
sleep 0.5
shot x11-batch.png
keys Escape
check "the batch window closed" wait_for 10 bash -c "! kill -0 $pid 2>/dev/null"

# Four files and a folder dragged from another program onto the dialog: a batch.
if [ -n "$drag_source" ]; then
    mkdir -p "$dir/dropped/folder/deep"
    for name in a.cob b.cob d.COB; do cp "$dir/triangle.cob" "$dir/dropped/$name"; done
    cp "$dir/example.scn" "$dir/dropped/c.scn"
    cp "$dir/example.scn" "$dir/dropped/folder/deep/e.scn"
    env LANG=C LC_ALL=C "$vorrelwin" >/dev/null 2>&1 &
    pid=$!
    wait_for 20 at_least 1 || { echo "FAILED: vorrelwin showed no window"; exit 1; }
    win=$(xdotool search --onlyvisible --pid "$pid" | head -1)
    xdotool windowmove "$win" 300 100
    "$drag_source" "$dir/dropped/a.cob" "$dir/dropped/b.cob" "$dir/dropped/c.scn" "$dir/dropped/d.COB" \
        "$dir/dropped/folder" >/dev/null 2>&1 &
    source_pid=$!
    for _ in $(seq 100); do
        source_win=$(xdotool search --onlyvisible --pid "$source_pid" 2>/dev/null | head -1)
        [ -n "$source_win" ] && break
        sleep 0.1
    done
    xdotool windowmove "$source_win" 0 0
    sleep 0.5
    xdotool mousemove --window "$source_win" 60 60 mousedown 1
    for step in $(seq 1 10); do xdotool mousemove $((60 + step * 50)) $((60 + step * 25)); sleep 0.05; done
    xdotool mousemove 600 300
    sleep 0.5
    xdotool mouseup 1
    check "the drop made a batch of five" wait_for 10 bash -c "xdotool getwindowname $win | grep -qx '5 個のファイル — Vorrel'"
    sleep 0.3
    shot x11-drop-batch-c.png
    kill "$source_pid" 2>/dev/null
    xdotool windowactivate --sync "$win" 2>/dev/null
    keys Return
    check "the dropped batch wrote each file" wait_for 20 bash -c \
        "test -s '$dir/dropped/a.x' -a -s '$dir/dropped/b.x' -a -s '$dir/dropped/c.x' -a -s '$dir/dropped/d.x' -a -s '$dir/dropped/folder/deep/e.x'"
    sleep 0.3
    shot x11-drop-batch-done-c.png
    keys Escape
    check "the batch window closed" wait_for 10 bash -c "! kill -0 $pid 2>/dev/null"
fi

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

# A long conversion locks the form; Escape and the window's close button ask before they
# stop it. The polyhedron of big_claimed.cob is made
# three times as long (its count of 200000000 becomes 600000000, its claim 4200000000 bytes:
# 4.2 GB of X), so that the conversion outlasts the key presses on a fast machine too.
if [ "$(df -Pk "$dir" | awk 'NR == 2 {print $4}')" -lt 5000000 ]; then
    echo "less than 5 GB free: the long conversion is left out"
    keys alt+F4
    finish
    exit
fi
printf '\x00\xea\x56\xfa' | dd of="$dir/big_claimed.cob" bs=1 seek=48 conv=notrunc status=none
printf '\x00\x46\xc3\x23' | dd of="$dir/big_claimed.cob" bs=1 seek=$(($(stat -c %s "$dir/big_claimed.cob") - 4)) \
    conv=notrunc status=none
printf 'the old output\n' >"$dir/big_claimed.x"
keys alt+i ctrl+a
xdotool type --delay 10 "$dir/big_claimed.cob"
keys Return # the output exists: the replace question
check "replacing the old output is asked" wait_for 10 at_least 2
sleep 0.5
shot x11-replace-question.png
keys alt+r # 置き換える
sleep 0.8
check "the long conversion is still running" bash -c "grep -q 'the old output' '$dir/big_claimed.x'"
shot x11-locked.png
keys Escape # during a job: asks whether to stop
check "Escape during the job asks" wait_for 10 at_least 2
sleep 0.5
shot x11-escape-question.png
keys Escape # the question's Escape answers 続ける
check "answering 続ける goes on" wait_for 10 exactly 1
check "the window answers during the conversion" xdotool getwindowname "$win"
keys alt+F4 # the window manager asks the window to close: asked too
check "closing during the job asks" wait_for 10 at_least 2
sleep 0.3
shot x11-close-question.png
keys alt+s # 中止する
check "the program ends once the job stopped" wait_for 120 bash -c "! kill -0 $pid 2>/dev/null"
check "the stopped job kept the old output" bash -c "[ \"\$(cat '$dir/big_claimed.x')\" = 'the old output' ]"
check "no temporary file is left" bash -c "! ls -a '$dir' | grep -q '^.vorrel-'"
check "no report of the stopped job" test ! -e "$dir/big_claimed.log"
rm -f "$dir/big_claimed.x"

finish
