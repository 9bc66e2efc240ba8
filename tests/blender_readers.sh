#!/usr/bin/env bash
# Blender as a reader: every real file's .glb imported into Blender headless (its own glTF
# importer) must give the objects, shape keys and actions it holds, standing upright (Blender
# is z-up: trueSpace's heights become its z); dwarf is rendered at frames 0 and 45 with the
# Workbench engine into SCREENSHOTS/blender-dwarf-FRAME.png. Skipped (77) without blender, or
# without the real files.
# Usage: blender_readers.sh VORREL CORPUS_DIR SCRIPT WORK_DIR SCREENSHOTS
set -u
vorrel=$1
corpus=$2
script=$3
work=$4
screenshots=$5
. "$(dirname "$0")/checks.sh"

command -v blender >/dev/null || { echo "skipped: blender is not installed (apt-get install blender python3-numpy)"; exit 77; }
[ -d "$corpus" ] || { echo "skipped: no corpus at $corpus"; exit 77; }
rm -rf "$work"
mkdir -p "$work" "$screenshots"

# Blender's result as "meshes shape-keys actions z-min z-max".
summary() {
    node -e 'const r = JSON.parse(require("fs").readFileSync(0, "utf8").replace(/^RESULT /, ""));
             console.log([r.meshes, r.shapeKeys, r.actions > 0 ? "animated" : "still", r.min[2], r.max[2]].join(" "))'
}

# file, mesh objects, shape keys, animated, lowest and highest z. dwarf: 17 distinct poses
# of its 27 key times, its head's top at 70.44 (70.2 plus the 0.26 of Body's first key).
cases="
dwarf 1 17 animated 0.3 70.44
dwarf_ascii 1 17 animated 0.3 70.44
molecule 4 0 still -2.71 2.71
molecule_ascii 4 0 still -2.71 2.71
spider_4_3 1 0 still -1.65 1.65
spider_4_3_ascii 1 0 still -1.65 1.65
spider_6_6 1 0 still -1.65 1.65
spider_6_6_ascii 1 0 still -1.65 1.65"
while read -r name meshes keys animated low high; do
    [ -n "$name" ] || continue
    "$vorrel" --format gltf -o "$work/$name.glb" "$corpus/$name.cob" 2>/dev/null
    expect "$name converts" "$?" 0
    render=()
    [ "$name" = dwarf ] && render=(--render "$screenshots" blender-dwarf 0 45)
    out=$(blender -b --factory-startup --python-exit-code 1 --python "$script" -- "$work/$name.glb" "${render[@]}" 2>/dev/null)
    expect "$name imports into Blender" "$?" 0
    result=$(grep '^RESULT ' <<<"$out")
    expect "$name in Blender (meshes shape-keys animation z-range)" "$(summary <<<"$result")" "$meshes $keys $animated $low $high"
    if [ "$name" = dwarf ]; then
        expect "dwarf's shape keys are named after their key times" \
            "$(grep -c '"keyNames": \["frame 2", "frame 3", "frames 4, 5, 14, 15"\]' <<<"$result")" 1
        expect "dwarf is rendered at frame 0" "$(test -s "$screenshots/blender-dwarf-0.png" && echo yes)" yes
        expect "dwarf is rendered at frame 45" "$(test -s "$screenshots/blender-dwarf-45.png" && echo yes)" yes
        # By frame 45 the axe reaches out to Blender's +x (trueSpace's -x).
        reach=$(grep '^POSE {"frame": 45' <<<"$out" | node -e 'console.log(JSON.parse(require("fs").readFileSync(0, "utf8").slice(5)).max[0] > 40)')
        expect "dwarf reaches out at frame 45 in Blender" "$reach" true
    fi
done <<<"$cases"
finish
