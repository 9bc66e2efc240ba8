#!/usr/bin/env bash
# Converts the real corpus files and the bundled example, then reads every output back with
# an independent X reader (Assimp's command-line tool).
# Usage: corpus_assimp.sh VORREL CORPUS_DIR MAKE_FIXTURES
set -u
vorrel=$1
corpus=$2
make_fixtures=$3
command -v assimp >/dev/null || { echo "assimp not installed: skipped"; exit 77; }
[ -d "$corpus" ] || { echo "no corpus at $corpus: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$make_fixtures" "$dir" || exit 1

passed=0
failed=0
expect() {  # expect NAME ACTUAL WANTED
    if [ "$2" = "$3" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1: got '$2', want '$3'"; fi
}
field() { grep -E "^$2:" <<<"$1" | head -1 | sed -E 's/^[^:]*: *//'; }

# file, polyhedra, faces, animations, animation channels
while read -r file polyhedra faces animations channels; do
    out="$dir/$(basename "${file%.*}").x"
    "$vorrel" --standard-separators -o "$out" "$file"
    expect "$file converts" "$?" 0
    info=$(assimp info "$out" -r 2>&1)
    expect "$file loads in assimp" "$(grep -c '^ERROR' <<<"$info")" 0
    expect "$file faces" "$(field "$info" Faces)" "$faces"
    expect "$file one mesh node per polyhedron" "$(grep -c -E 'Mesh[0-9]+Pos \(mesh' <<<"$info")" "$polyhedra"
    expect "$file animations" "$(field "$info" Animations)" "$animations"
    expect "$file animation channels" "$(field "$info" 'Animation Channels')" "$channels"
done <<EOF_CASES
$corpus/dwarf.cob 1 1896 1 2
$corpus/molecule.cob 4 512 0 0
$corpus/spider_4_3.cob 1 1368 0 0
$corpus/spider_6_6.cob 1 1368 0 0
$corpus/dwarf_ascii.cob 1 1896 1 2
$corpus/molecule_ascii.cob 4 512 0 0
$corpus/spider_4_3_ascii.cob 1 1368 0 0
$corpus/spider_6_6_ascii.cob 1 1368 0 0
$dir/example.scn 2 10 1 5
EOF_CASES


# Documents that declare their templates read the same.
for file in "$dir/example.scn" "$corpus/dwarf.cob"; do
    "$vorrel" --templates --standard-separators -o "$dir/with.x" "$file"
    "$vorrel" --standard-separators -o "$dir/without.x" "$file"
    with=$(assimp info "$dir/with.x" -r 2>&1 | grep -E '^(Nodes|Meshes|Faces|Animations|ERROR)')
    without=$(assimp info "$dir/without.x" -r 2>&1 | grep -E '^(Nodes|Meshes|Faces|Animations|ERROR)')
    expect "$file with templates loads alike" "$with" "$without"
    expect "$file with templates declares them" "$(grep -c '^template ' "$dir/with.x")" \
        "$(grep -c '^template ' "$dir/with.x" | grep -v '^0$')"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
