#!/usr/bin/env bash
# The generated ASCII twins of the cases folder through the command-line tool: each ASCII
# form shows the binary form's tree, and converts to as many frames and glTF nodes.
# Usage: ascii_cases.sh VORREL CASES_DIR
set -u
vorrel=$1
cases=$2/ascii-twins
[ -d "$cases" ] || { echo "no cases at $cases: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/checks.sh"

for binary in "$cases"/*.cob; do
    case "$binary" in *_ascii.cob) continue ;; esac
    name=$(basename "${binary%.cob}")
    ascii=$cases/${name}_ascii.cob
    [ -f "$ascii" ] || continue
    "$vorrel" --tree "$binary" >"$dir/binary.tree" 2>&1
    "$vorrel" --tree "$ascii" >"$dir/ascii.tree" 2>&1
    expect "$name: the tree of the ASCII form" "$(cat "$dir/ascii.tree")" "$(cat "$dir/binary.tree")"
    check "$name: the tree shows a negative duplicate number" grep -q ',-[0-9]*$' "$dir/binary.tree"
    for form in binary ascii; do
        file=$binary
        [ "$form" = ascii ] && file=$ascii
        "$vorrel" -o "$dir/$form.x" "$file" 2>"$dir/$form.err"
        expect "$name: the $form form converts" "$?" 0
        "$vorrel" --format gltf -o "$dir/$form.gltf" "$file" 2>>"$dir/$form.err"
        expect "$name: the $form form converts to glTF" "$?" 0
    done
    expect "$name: frames of the ASCII form" "$(grep -c '^ *Frame ' "$dir/ascii.x")" "$(grep -c '^ *Frame ' "$dir/binary.x")"
    nodes() { node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).nodes.map(n => n.name).join("|"))' "$1"; }
    expect "$name: glTF nodes of the ASCII form" "$(nodes "$dir/ascii.gltf")" "$(nodes "$dir/binary.gltf")"
done
finish
