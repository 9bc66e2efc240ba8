#!/usr/bin/env bash
# The vorrel command as a user runs it: outputs, exit codes and messages.
# Usage: cli_test.sh VORREL MAKE_FIXTURES
set -u
vorrel=$1
make_fixtures=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$make_fixtures" "$dir" || { echo "cannot make fixtures"; exit 1; }
cd "$dir"

. "$(dirname "$(realpath "$0")")/checks.sh"
run() {  # run ARGS...: sets rc, out, err
    "$vorrel" "$@" >out.txt 2>err.txt
    rc=$?
    out=$(cat out.txt)
    err=$(cat err.txt)
}
has() { grep -q -- "$2" <<<"$1"; }

run --help
check "help exits 0" test "$rc" -eq 0
check "help shows usage" has "$out" "Usage: vorrel \[options\] INPUT"
check "help lists the separators option" has "$out" "--standard-separators"
run --version
check "version" has "$out" "^vorrel [0-9]"

run --frobnicate end_only.cob
check "unknown option exits 2" test "$rc" -eq 2
check "unknown option names it" has "$err" "unknown option '--frobnicate'"
run
check "no input exits 2" test "$rc" -eq 2
run -o a.x end_only.cob example.scn
check "-o with two inputs exits 2" test "$rc" -eq 2
run end_only.cob -o
check "-o without a path exits 2" test "$rc" -eq 2

run end_only.cob
check "end only converts" test "$rc" -eq 0
check "end only is written beside its input" test -f end_only.x
check "end only is 19 lines" test "$(wc -l <end_only.x)" -eq 19
check "quiet on success" test -z "$err$out"

run -o y.x example.scn
check "-o converts" test "$rc" -eq 0
check "animation by default" grep -q '^AnimationSet{' y.x
run --no-animation -o z.x example.scn
check "--no-animation leaves the set out" bash -c '! grep -q AnimationSet z.x'
check "--no-animation keeps the frames" grep -q '^Frame Frame0{' z.x

run --standard-separators -o s.x example.scn
check "standard separators end coordinates with ;," grep -q '^[-0-9.]*;[-0-9.]*;,$' s.x
check "standard separators change only texture coordinates and declare the tick rate" \
    bash -c "diff y.x s.x | grep '^[<>]' | grep -v -E '^[<>] [-0-9.]+;[-0-9.]+;;?[,;]\$' | grep -v -x -E '> (AnimTicksPerSecond\{|300;|\})' | grep -q . && exit 1 || exit 0"
check "standard separators declare 300 ticks a second before the frames" \
    bash -c "grep -A1 -x 'AnimTicksPerSecond{' s.x | tail -1 | grep -qx '300;' && [ \$(grep -n -m1 '^Frame' s.x | cut -d: -f1) -gt \$(grep -n -m1 AnimTicksPerSecond s.x | cut -d: -f1) ]"
run --standard-separators --no-animation -o sn.x example.scn
check "no tick rate without the animation" bash -c '! grep -q AnimTicksPerSecond sn.x'
run --standard-separators --templates -o st.x example.scn
check "--templates declares the tick rate's template" grep -q '^template AnimTicksPerSecond {' st.x
run --flip-v -o fv.x example.scn
# The texture coordinates (lines "u;v;;," and the last "u;v;;;"): u the same, v turned into 1 - v.
check "--flip-v writes v as 1 - v and keeps u" \
    bash -c "paste -d' ' <(grep -E '^[-0-9.]+;[-0-9.]+;;[,;]\$' y.x | cut -d';' -f1,2 | tr ';' ' ') <(grep -E '^[-0-9.]+;[-0-9.]+;;[,;]\$' fv.x | cut -d';' -f1,2 | tr ';' ' ') |
             awk 'NF != 4 || \$1 != \$3 || (\$2 + \$4 - 1) > 1e-6 || (\$2 + \$4 - 1) < -1e-6 { bad = 1 } END { exit bad || NR == 0 }'"
run --flip-v --standard-separators --report=fv.log -o fv2.x example.scn
check "the report names --flip-v and the tick rate" \
    has "$(cat fv.log)" "standard texture coordinate separators and AnimTicksPerSecond, v written as 1 - v"
check "--flip-v changes nothing else" \
    bash -c "diff y.x fv.x | grep '^[<>]' | grep -v -E '^[<>] [-0-9.]+;[-0-9.]+;;[,;]\$' | grep -q . && exit 1 || exit 0"
check "default keeps the specified separators" grep -q '^[-0-9.]*;[-0-9.]*;;,$' y.x

cp example.scn again.scn
run example.scn again.scn
check "two inputs convert" test "$rc" -eq 0
check "numbering restarts for every input" cmp -s example.x again.x

for bad in "no_scene.scn:no scene chunk" \
           "missing.cob:cannot open" "end_only.Cob:extension not"; do
    file=${bad%%:*}
    message=${bad#*:}
    [ "$file" = end_only.Cob ] && cp end_only.cob end_only.Cob
    rm -f "${file%????}.x"
    run "$file"
    check "$file exits 1" test "$rc" -eq 1
    check "$file names the file and cause" has "$err" "vorrel: $file: $message"
    check "$file leaves no output" test ! -e "${file%????}.x"
done

run -o t.x triangle.cob
run -o ta.x triangle_ascii.cob
check "an ASCII file converts" test "$rc" -eq 0
check "an ASCII file gives its binary twin's document" cmp -s t.x ta.x
run --tree triangle_ascii.cob
check "tree of an ASCII file" test "$out" = "polyhedron mesh"
# A line that breaks the grammar fails the file; the same length keeps the chunk's Size right.
sed 's/^Faces 1$/Faces x/' triangle_ascii.cob >bad_line_ascii.cob
for bad in "ascii.cob:2: expected a chunk header" "bad_line_ascii.cob:21: expected 'Faces N'"; do
    file=${bad%%:*}
    rm -f "${file%????}.x"
    run "$file"
    check "$file exits 1" test "$rc" -eq 1
    check "$file names the line and what was expected" has "$err" "vorrel: $bad"
    check "$file leaves no output" test ! -e "${file%????}.x"
    run --tree "$file"
    check "tree of $file exits 1" test "$rc" -eq 1
done
# Text that breaks off inside its face list converts as far as it goes, and says so.
rm -f broken_ascii.x
run -v broken_ascii.cob
check "text that ends inside a list converts" test "$rc" -eq 0 -a -s broken_ascii.x
check "text that ends inside a list is named" has "$err" "PolH id 1 at line 21: the text ends after 0 of the 1 faces it counts"

mkdir folder.cob
run folder.cob
check "a folder exits 1" test "$rc" -eq 1
check "a folder is named as such" has "$err" "folder.cob: cannot open: it is a folder"
check "a folder leaves no output" test ! -e folder.x

cp end_only.cob keep.cob
run -o keep.cob keep.cob
check "output over the input exits 1" test "$rc" -eq 1
check "output over the input is refused" has "$err" "would replace the input"
check "the input survives" cmp -s keep.cob end_only.cob

run -o no/such/folder/out.x end_only.cob
check "missing output folder exits 1" test "$rc" -eq 1
check "missing output folder says so" has "$err" "cannot write the output"

rm -f end_only.x
run end_only.cob ascii.cob
check "one failure among several exits 1" test "$rc" -eq 1
check "the good input is still converted" test -f end_only.x

run --tree example.scn
check "tree exits 0" test "$rc" -eq 0
expected=$'scene シーン\n  group Group\n    polyhedron Cube\n    polyhedron Pyramid\n    camera Camera\n    light Light'
check "tree shows the hierarchy" test "$out" = "$expected"
check "tree converts nothing" test ! -e example.tree.x

# Files that are not trueSpace files, cut short, endless or badly placed.
: >empty.cob
printf '       01  CUSTOMER-RECORD.\n' >copybook.cob
for file in empty.cob copybook.cob; do
    run "$file"
    check "$file exits 1" test "$rc" -eq 1
    check "$file is not a trueSpace file" has "$err" "vorrel: $file: not a trueSpace file"
    check "$file leaves no output" test ! -e "${file%.cob}.x"
done
head -c 400 example.scn >cut.scn
run cut.scn
check "a truncated file still converts" test "$rc" -eq 0
check "a truncated file is reported without -v" \
    has "$err" "^vorrel: warning: cut.scn is truncated: chunk PolH id [0-9]* claims [0-9]* bytes, only [0-9]* are in the file; the rest was read as zeros$"
ln -s /dev/zero zero.cob
run zero.cob
check "a device is refused" has "$err" "vorrel: zero.cob: cannot open: not a regular file"
check "a device exits 1" test "$rc" -eq 1

"$vorrel" --tree example.scn >/dev/full 2>err.txt
rc=$?
check "a full standard output exits 1" test "$rc" -eq 1
check "a full standard output says why" grep -q "standard output: No space left on device" err.txt
"$vorrel" --help >&- 2>err.txt
rc=$?
check "a closed standard output exits 1" test "$rc" -eq 1
long=$(printf 'n%.0s' $(seq 300))
run -o "$long.x" triangle.cob
check "a name too long says so" has "$err" "cannot write the output .*: File name too long"

# The options: templates, textures, report.
mkdir -p opt/in opt/out
cp example.scn wood.bmp opt/in/
run --templates --copy-textures --report -o opt/out/e.x opt/in/example.scn
check "the options convert" test "$rc" -eq 0
check "templates are declared" grep -q '^template AnimationSet {$' opt/out/e.x
check "the texture is copied" cmp -s opt/in/wood.bmp opt/out/wood.bmp
check "the report ends with ok" test "$(tail -1 opt/out/e.log)" = ok
printf 'other' >opt/out/wood.bmp
run --copy-textures -o opt/out/e.x opt/in/example.scn
check "a texture with other bytes is kept" test "$(cat opt/out/wood.bmp)" = other
check "and a warning says so" has "$err" "exists with other bytes and was not replaced"
run --copy-textures --force -o opt/out/e.x opt/in/example.scn
check "--force replaces it" cmp -s opt/in/wood.bmp opt/out/wood.bmp
run --report=opt/out/custom.log -o opt/out/e.x opt/in/example.scn
check "--report=PATH" test "$(tail -1 opt/out/custom.log)" = ok
run -o - opt/in/example.scn
"$vorrel" -o opt/out/plain.x opt/in/example.scn
check "-o - writes the document to standard output" test "$out" = "$(cat opt/out/plain.x)"

# Batch work: a folder of good and bad files.
mkdir -p batch/sub batch/deeper/more
cp example.scn batch/a.scn
cp triangle.cob batch/sub/t.cob
cp triangle_ascii.cob batch/deeper/more/t2.COB
printf 'not trueSpace' >batch/sub/bad.cob
echo "not converted" >batch/readme.txt
run batch
check "a folder without -r is refused" has "$err" "it is a folder (-r converts the files below it)"
for jobs in 1 8; do
    rm -rf "out$jobs"
    run -r -j "$jobs" --output-dir "out$jobs" batch
    check "-j $jobs exits 1 for the bad file" test "$rc" -eq 1
    check "-j $jobs names the bad file" has "$err" "vorrel: batch/sub/bad.cob: not a trueSpace file"
    check "-j $jobs prints the total" has "$out" "^3 converted, 1 failed$"
    check "-j $jobs keeps the relative paths" test -f "out$jobs/deeper/more/t2.x"
done
check "-j 1 and -j 8 give the same bytes" diff -r out1 out8
rm -rf outj
run -r -j8 --output-dir outj batch
check "a short option's value in the same word (-j8)" diff -r out8 outj
run -j0 triangle.cob
check "-j0 is an invalid value" has "$err" "option '-j' has an invalid value '0'"
run -xq triangle.cob
check "an unknown short option with letters after it is named" has "$err" "unknown option '-xq'"
run -r batch
check "without --output-dir each output is beside its input" test -f batch/sub/t.x
cp example.scn same.scn
cp triangle.cob same.cob
rm -f same.x
run same.scn same.cob
check "two inputs for one output are refused" has "$err" "would both write same.x"
check "and nothing is written" test ! -e same.x

run -v end_only.cob
check "verbose prints diagnostics" has "$err" "^xfile:102: FRAME$"

# glTF: chosen by --format or by the output's name; .glb beside the input by default.
head4() { head -c 4 "$1"; }
for t in "glb-by-format:--format gltf example.scn:example.glb" "glb-by-name:-o named.glb example.scn:named.glb" \
         "upper-case-format:-f GLTF -o up.bin example.scn:up.bin" "x-wins-over-the-name:--format x -o forced.glb example.scn:forced.glb"; do
    IFS=: read -r name args file <<<"$t"
    rm -f "$file"
    # shellcheck disable=SC2086
    run $args
    check "$name converts" test "$rc" -eq 0
    if [ "$name" = x-wins-over-the-name ]; then
        check "$name writes X" test "$(head -c 4 "$file")" = "xof "
    else
        check "$name writes a .glb" test "$(head4 "$file")" = glTF
    fi
done
run -o named.gltf example.scn
check ".gltf converts" test "$rc" -eq 0
check ".gltf is JSON" test "$(head -c 8 named.gltf)" = '{"asset"'
check ".gltf has its buffer beside it" test -s named.bin
check ".gltf has the BMP texture beside it as PNG" test "$(head -c 4 wood.png | tail -c 3)" = PNG
run --format gltf -o - example.scn
check "glb on standard output" test "$(head -c 4 out.txt)" = glTF
run --format obj example.scn
check "an unknown format exits 2" test "$rc" -eq 2
check "an unknown format is named" has "$err" "invalid value 'obj'"
for bad in 0 -1 abc; do
    run --format gltf --fps "$bad" example.scn
    check "--fps $bad exits 2" test "$rc" -eq 2
done
run --format gltf --fps 24 --report=fps.log example.scn
check "--fps goes into the report" has "$(cat fps.log)" "24 frames per second"
check "the report says what a unit became" has "$(cat fps.log)" "one trueSpace unit = 1 m"
for bad in 0 -2 1e9 x; do
    run --format gltf --scale "$bad" example.scn
    check "--scale $bad exits 2" test "$rc" -eq 2
done
# --scale 0.5: every position, translation and key of translation is half as long.
run -o unit.gltf example.scn
run --scale 0.5 --report=half.log -o half.gltf example.scn
check "--scale converts" test "$rc" -eq 0
check "the report says what a unit became with --scale" has "$(cat half.log)" "one trueSpace unit = 0.5 m"
check "--scale halves positions and translations" node -e '
    const fs = require("fs");
    const [a, b] = ["unit.gltf", "half.gltf"].map((f) => JSON.parse(fs.readFileSync(f, "utf8")));
    let compared = 0;
    const near = (x, y) => { compared++; if (Math.abs(x / 2 - y) > 1e-6 * Math.max(1, Math.abs(x))) process.exit(1); };
    a.accessors.forEach((acc, i) => (acc.max || []).forEach((v, k) => {
        if (acc.type === "VEC3") near(v, b.accessors[i].max[k]);
    }));
    a.nodes.forEach((n, i) => (n.translation || []).forEach((v, k) => near(v, b.nodes[i].translation[k])));
    a.nodes.forEach((n, i) => (n.scale || []).forEach((v, k) => { if (v !== b.nodes[i].scale[k]) process.exit(1); }));
    process.exit(compared > 0 ? 0 : 1);'
mkdir -p lone && cp example.scn lone/
run --format gltf lone/example.scn
check "a missing texture still converts" test "$rc" -eq 0
check "a missing texture is warned about once" test "$(grep -c 'wood.bmp" not found (looked beside lone/example.scn; its own folder lies outside that folder and is not searched): its material keeps its colour' err.txt)" -eq 1
run --format gltf --copy-textures -o lone/copied.glb lone/example.scn
check "with --copy-textures a missing texture is warned about once" test "$(grep -c 'wood.bmp' err.txt)" -eq 1
check "a missing texture leaves the .glb" test "$(head4 lone/example.glb)" = glTF

finish
