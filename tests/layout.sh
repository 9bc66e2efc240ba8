#!/usr/bin/env bash
# The core's stages read only the stages before them: no file includes a header of a later
# stage, and the two writers do not include each other. Run from anywhere with the source
# folder as the argument.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# The stage of a file or header: 0 diagnostics, 1 reading, 2 building the scene, 3 the X
# writer, 4 the glTF writer, 5 files, 6 the job.
stage() {
    case "$1" in
    src/diagnostic.cpp | vorrel/diagnostic.h) echo 0 ;;
    src/read/* | vorrel/caligari.h | vorrel/codepage.h) echo 1 ;;
    src/build/* | vorrel/scene.h | vorrel/build.h | vorrel/outline.h | vorrel/transmat.h) echo 2 ;;
    src/x/* | vorrel/xwriter.h) echo 3 ;;
    src/gltf/* | vorrel/gltf.h) echo 4 ;;
    src/io/* | vorrel/files.h) echo 5 ;;
    src/job/* | vorrel/xfile.h | vorrel/job.h) echo 6 ;;
    *) echo unknown ;;
    esac
}

faults=0
files=$(find src include/vorrel -name '*.cpp' -o -name '*.h' | sort)
for file in $files; do
    key=$file
    case "$file" in include/*) key=${file#include/} ;; esac
    own=$(stage "$key")
    if [ "$own" = unknown ]; then
        echo "layout: $file belongs to no stage"
        faults=$((faults + 1))
        continue
    fi
    while read -r header; do
        case "$header" in
        vorrel/*) theirs=$(stage "$header") ;;
        *) continue ;;  # the folder's own internal header
        esac
        if [ "$theirs" = unknown ]; then
            echo "layout: $file includes $header, which belongs to no stage"
            faults=$((faults + 1))
        elif [ "$theirs" -gt "$own" ] && ! { [ "$own" -eq 3 ] || [ "$own" -eq 4 ]; } ; then
            echo "layout: $file (stage $own) includes $header of the later stage $theirs"
            faults=$((faults + 1))
        elif { [ "$own" -eq 3 ] || [ "$own" -eq 4 ]; } && [ "$theirs" -ge 3 ] && [ "$theirs" -ne "$own" ]; then
            echo "layout: the writer $file includes $header of another writer or a later stage"
            faults=$((faults + 1))
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done
# Only the X writer may look at element types at run time (it has none left to look at).
if grep -rn 'dynamic_cast' src --include='*.cpp' --include='*.h' | grep -v '^src/x/'; then
    echo "layout: dynamic_cast outside the X writer"
    faults=$((faults + 1))
fi
echo "layout: $(echo "$files" | wc -l) files checked, $faults faults"
[ "$faults" -eq 0 ]
