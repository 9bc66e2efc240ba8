#!/usr/bin/env bash
# The vorrel command under hostile conditions, with bounded resources: threads that cannot be
# made, a file-size limit, deep folders, paths spelt two ways, a huge texture.
# Usage: hostile_cli.sh VORREL MAKE_FIXTURES
set -u
vorrel=$(realpath "$1")
make_fixtures=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$make_fixtures" "$dir" >/dev/null || { echo "cannot make fixtures"; exit 1; }
cd "$dir"
. "$here/checks.sh"
run() {  # run ARGS...: sets rc, out, err
    "$vorrel" "$@" >out.txt 2>err.txt
    rc=$?
    out=$(cat out.txt)
    err=$(cat err.txt)
}
has() { grep -q -- "$2" <<<"$1"; }
temporaries() { find "$1" -name '.vorrel-*' | wc -l; }

# -j 200 where the address space holds only a few thread stacks: fewer threads, no abort.
mkdir many
for i in $(seq 1 40); do cp triangle.cob "many/t$i.cob"; done
# (A sanitizer build cannot start in so small an address space: the check is left out there.)
if command -v prlimit >/dev/null && prlimit --as=$((400 * 1024 * 1024)) "$vorrel" --version >/dev/null 2>&1; then
    prlimit --as=$((400 * 1024 * 1024)) "$vorrel" -j 200 many/t*.cob >out.txt 2>err.txt
    rc=$?
    check "-j 200 under an address-space limit exits 0" test "$rc" -eq 0
    check "-j 200 converts every file" has "$(cat out.txt)" "40 converted, 0 failed"
    check "-j 200 leaves no temporary" test "$(temporaries many)" -eq 0
fi

# --report=PATH is one file: with several inputs it is a usage error.
run --report=r.log triangle.cob example.scn
check "--report=PATH with two inputs exits 2" test "$rc" -eq 2
check "--report=PATH with two inputs says why" has "$err" "--report=PATH takes one input only"
check "--report=PATH with two inputs writes nothing" test ! -e r.log -a ! -e triangle.x

# Two spellings of one path are one path.
mkdir d && cp triangle.cob d/a.cob
run d/a.cob d/./a.cob
check "two spellings of one input for one output exit 1" test "$rc" -eq 1
check "two spellings of one output are named" has "$err" "would both write"
check "nothing is written for them" test ! -e d/a.x
# Links among the files of a run: an output that is a link to another input, and one folder
# under two names.
mkdir links && cp triangle.cob links/b.cob && ln -s ../d/a.cob links/b.x && ln -s d alias
run links/b.cob d/a.cob
check "an output linked to another input is refused" has "$err" "links/b.x would replace the input d/a.cob"
check "and the input behind the link is kept" cmp -s d/a.cob triangle.cob
run d/a.cob alias/a.cob
check "one input under a linked folder's name is one input" has "$err" "d/a.cob and alias/a.cob would both write"
run alias/./a.cob links/../d/a.cob
check "and so with '.' and '..'" has "$err" "would both write links/../d/a.x"
check "nothing is written for them" test ! -e d/a.x
run --report=d/a.cob d/a.cob
check "a report over the input fails" test "$rc" -eq 1
check "the input is kept" cmp -s d/a.cob triangle.cob
run -o d/out.log --report d/a.cob
check "a report over the document fails" test "$rc" -eq 1
check "the report over the document is named" has "$err" "d/out.log are one file"

# -r descends without a depth limit.
deep=tree
for i in $(seq 1 80); do deep="$deep/l$i"; done
mkdir -p "$deep" && cp triangle.cob "$deep/deep.cob"
run -r tree
check "-r converts a file 80 folders down" test "$rc" -eq 0 -a -f "$deep/deep.x"
if [ "$(id -u)" -ne 0 ]; then
    mkdir -p tree/closed && chmod 000 tree/closed
    run -r tree
    check "-r names a folder it cannot read" has "$err" "tree/closed: cannot open the folder"
    check "-r fails for it" test "$rc" -eq 1
    chmod 755 tree/closed
fi

# A file-size limit: a texture copy or a report that hits it fails the conversion (exit 1)
# and the old files stay.
mkdir big out
head -c 3 /dev/zero | tr '\0' '\377' >big/wood.bmp  # not read as an image: copied as it is
head -c 200000 /dev/urandom >>big/wood.bmp
cp triangle.cob big/m.cob
echo "old document" >out/m.x
echo "old texture" >out/wood.bmp
(trap '' XFSZ; ulimit -f 100; "$vorrel" --copy-textures --force -o out/m.x big/m.cob >out.txt 2>err.txt)
rc=$?
check "a texture past the file-size limit fails the conversion" test "$rc" -eq 1
check "the old document stays" test "$(cat out/m.x)" = "old document"
check "the old texture stays" test "$(cat out/wood.bmp)" = "old texture"
check "no temporary stays" test "$(temporaries out)" -eq 0
echo "old report" >out/m.log
(trap '' XFSZ; ulimit -f 0; "$vorrel" --report=out/m.log -o /dev/null example.scn >out.txt 2>err.txt)
rc=$?
check "a report past the file-size limit fails the conversion" test "$rc" -eq 1
check "the old report stays" test "$(cat out/m.log)" = "old report"
check "no temporary of the report stays" test "$(temporaries out)" -eq 0
run --report=/dev/full -o out/full.x triangle.cob
check "a report on a full device fails the conversion" test "$rc" -eq 1

# A texture of 1 GiB is copied in blocks: a small fraction of its size in memory.
if [ -x /usr/bin/time ]; then
    mkdir huge hugeout
    cp triangle.cob huge/m.cob
    truncate -s 1G huge/wood.bmp
    /usr/bin/time -f '%M' -o kilobytes "$vorrel" --copy-textures -o hugeout/m.x huge/m.cob >out.txt 2>err.txt
    rc=$?
    check "a 1 GiB texture is copied" test "$rc" -eq 0
    check "the copy is whole" test "$(stat -c %s hugeout/wood.bmp 2>/dev/null)" = 1073741824
    kilobytes=$(tail -1 kilobytes)
    echo "peak resident memory: $kilobytes KB for a texture of 1 GiB"
    check "the copy costs less than 200 MB" test "$kilobytes" -lt 200000
    # Stopped while it copies, by any signal: the old texture and document stay, and no
    # temporary is left.
    for signal in INT TERM KILL; do
        echo "old texture" >hugeout/wood.bmp
        echo "old document" >hugeout/m.x
        # (a background job starts with SIGINT ignored: it is given its default action again)
        env --default-signal=INT "$vorrel" --copy-textures --force -o hugeout/m.x huge/m.cob >/dev/null 2>&1 &
        pid=$!
        sleep 0.2
        kill -"$signal" "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        check "SIG$signal during a copy keeps the old texture" test "$(cat hugeout/wood.bmp)" = "old texture"
        check "SIG$signal during a copy keeps the old document" test "$(cat hugeout/m.x)" = "old document"
        check "SIG$signal during a copy leaves no temporary" test "$(temporaries hugeout)" -eq 0
    done
    rm -f huge/wood.bmp hugeout/wood.bmp
fi

finish
