#!/usr/bin/env bash
# Converts every real file, the bundled example and the generated fixtures to glTF, in both
# forms (.glb, and .gltf with its buffer and images beside it), then reads each back with
# independent readers: Khronos's glTF-Validator (no error, no warning), Assimp (node, mesh,
# face and animation counts) and three.js's GLTFLoader in headless Chromium, which renders
# dwarf at frames 0, 10 and 45 and the example into SCREENSHOTS. Without the real files
# (no CORPUS_DIR) the fixtures are still read, and the test exits 77 (skipped) if they pass.
# Usage: gltf_readers.sh VORREL MAKE_FIXTURES CORPUS_DIR JS_DIR WORK_DIR SCREENSHOTS
set -u
vorrel=$1
make_fixtures=$2
corpus=$3
js=$4
work=$5
screenshots=$6
. "$(dirname "$0")/checks.sh"

[ -d "$js/node_modules/gltf-validator" ] || { echo "FAILED: $js/node_modules is missing: run ./project setup"; exit 1; }
rm -rf "$work"
mkdir -p "$work/fixtures" "$work/glb" "$work/gltf" "$screenshots"
"$make_fixtures" "$work/fixtures" >/dev/null || exit 1

# file, nodes, meshes (one per primitive), animations, faces, animation channels. The
# spiders' 56 triangles without area are left out; the fixtures' triangle has its corners on
# one line, so triangle.cob has no mesh, while in channels012.cob a Vertex channel opens it.
cases="
$corpus/dwarf.cob 3 2 1 1896 1
$corpus/dwarf_ascii.cob 3 2 1 1896 1
$corpus/molecule.cob 9 4 0 896 0
$corpus/molecule_ascii.cob 9 4 0 896 0
$corpus/spider_4_3.cob 2 4 0 1312 0
$corpus/spider_4_3_ascii.cob 2 4 0 1312 0
$corpus/spider_6_6.cob 2 4 0 1312 0
$corpus/spider_6_6_ascii.cob 2 4 0 1312 0
$work/fixtures/example.scn 8 3 1 16 2
$work/fixtures/triangle.cob 2 0 0 0 0
$work/fixtures/triangle_ascii.cob 2 0 0 0 0
$work/fixtures/channels012.cob 3 1 1 1 1"
[ -d "$corpus" ] || { echo "no corpus at $corpus: only the fixtures"; cases=$(grep -v "^$corpus" <<<"$cases"); }

outputs=()
while read -r file nodes meshes animations faces channels; do
    [ -n "$file" ] || continue
    name=$(basename "${file%.*}")
    for form in glb gltf; do
        out="$work/$form/$name.$form"
        "$vorrel" --format gltf -o "$out" "$file" 2>"$work/stderr"
        expect "$name.$form converts" "$?" 0
        outputs+=("$out")
        info=$(assimp info "$out" -r 2>&1)
        expect "$name.$form loads in assimp" "$(grep -c '^ERROR' <<<"$info")" 0
        got=$(grep -E '^(Nodes|Meshes|Animations|Faces|Animation Channels): +[0-9]' <<<"$info" | awk '{print $NF}' | tr '\n' ' ')
        expect "$name.$form counts (nodes meshes animations faces channels)" "$got" "$nodes $meshes $animations $faces $channels "
    done
done <<<"$cases"

# The validator, on every output of both forms.
report=$(node "$js/validate.mjs" "${outputs[@]}")
expect "every glTF passes the validator without an error or a warning" "$?" 0
grep -v ' 0 errors, 0 warnings' <<<"$report"

# Beside a .gltf: its buffer and its images; the example's BMP texture is written as PNG.
expect "the example's buffer is beside it" "$(test -s "$work/gltf/example.bin" && echo yes)" yes
expect "the example's BMP texture is beside it as PNG" "$(head -c 4 "$work/gltf/wood.png" | tail -c 3)" PNG
if [ -d "$corpus" ]; then
    expect "dwarf's textures are copied beside it" "$(cmp -s "$corpus/dwarf.jpg" "$work/gltf/dwarf.jpg" && echo same)" same
fi

# The X route of Assimp-based readers: the X text with the grammar's separators (and its tick
# rate), exported to glTF by Assimp, passes the validator but for Assimp's own errors (it
# animates nodes that it writes with a matrix). Without the tick rate Assimp takes 0 ticks a
# second and writes key times that are not numbers.
if [ -d "$corpus" ]; then
    mkdir -p "$work/x-route"
    xroute=()
    for file in "$corpus"/*.cob; do
        name=$(basename "${file%.*}")
        for variant in default flip-v; do
            flags=(--standard-separators --copy-textures)
            [ "$variant" = flip-v ] && flags+=(--flip-v)
            "$vorrel" "${flags[@]}" -o "$work/x-route/$name-$variant.x" "$file" 2>/dev/null
            assimp export "$work/x-route/$name-$variant.x" "$work/x-route/$name-$variant.glb" >/dev/null 2>&1
            expect "Assimp exports $name's X ($variant) to glTF" "$?" 0
            xroute+=("$work/x-route/$name-$variant.glb")
        done
    done
    xreport=$(node "$js/validate.mjs" "${xroute[@]}")
    expect "the X route's glTF has no error but Assimp's own" \
        "$(grep '^  ' <<<"$xreport" | grep -v -c '^  ANIMATION_CHANNEL_TARGET_NODE_MATRIX ')" 0
    expect "the X route keeps dwarf's animation" "$(assimp info "$work/x-route/dwarf-default.glb" | awk '/^Animations:/ {print $2}')" 1
fi

# three.js in headless Chromium: dwarf's pose at three frames, and the example.
if [ -e "$work/glb/dwarf.glb" ]; then
    views=(dwarf.glb@0:gltf-dwarf-frame-0 dwarf.glb@10:gltf-dwarf-frame-10 dwarf.glb@45:gltf-dwarf-frame-45)
else
    views=()
fi
seen=$(node "$js/render.mjs" "$screenshots" "$work/glb" "${views[@]}" "example.glb@0:gltf-example?view=back")
expect "three.js loads and renders every view" "$?" 0
# Dwarf through Assimp's X reader, as the reader table of the README shows it (it lies on its
# back: Assimp turns no axes): with --flip-v its textures sit right.
if [ -d "$corpus" ]; then
    node "$js/render.mjs" "$screenshots" "$work/x-route" "dwarf-default.glb@0:x-assimp-dwarf-default?view=angle" \
        "dwarf-flip-v.glb@0:x-assimp-dwarf-flip-v?view=angle" >/dev/null
    expect "three.js renders the X route's dwarf" "$?" 0
fi
echo "$seen"
value() {  # value VIEW-FRAME FIELD INDEX
    node -e 'const [f, k, i] = process.argv.slice(1); for (const l of require("fs").readFileSync(0, "utf8").split("\n"))
             if (l) { const r = JSON.parse(l); if (`${r.view}@${r.frame}` === f) console.log(Number(r[k][i]).toFixed(1)); }' "$@" <<<"$seen"
}
if [ ${#views[@]} -gt 0 ]; then
    # The positions the Vertex channels give (chan012 figures): the top of the head at 70.2
    # at rest (plus the 0.26 that Body's Move key gives at frame 0), 61.9 from frame 2 to 15;
    # the reach of the axe to trueSpace's -x (glTF's +x) by frame 45.
    expect "dwarf's top at frame 0" "$(value dwarf.glb@0 max 1)" 70.4
    expect "dwarf's top at frame 10" "$(value dwarf.glb@10 max 1)" 62.0
    expect "dwarf reaches out at frame 45" "$(node -e "console.log(Number(process.argv[1]) > 40)" "$(value dwarf.glb@45 max 0)")" true
    # 27 key times: 7 of them the rest pose and 3 the same pose as another key time.
    expect "dwarf has its 17 morph targets in three.js" "$(grep -c '"morphTargets":17' <<<"$seen")" 3
fi
finish || exit 1
# Without the real files only the fixtures were read: the test counts as skipped.
[ -d "$corpus" ] || { echo "the real files' checks skipped: no corpus at $corpus"; exit 77; }
