#!/usr/bin/env bash
# A fresh clone with no ../shared beside it: the tests that need the real files or the
# generated cases skip (exit 77, or GoogleTest's SKIPPED with the reason) instead of failing.
# The clone is of HEAD (changes not committed are not in it); its own test scripts run there
# with the binaries already built, each pointed at the folders a clone would look in.
# Usage: clone_without_shared.sh SOURCE_DIR VORREL MAKE_FIXTURES VORREL_TESTS JS_DIR
set -u
source=$1
vorrel=$2
make_fixtures=$3
vorrel_tests=$4
js=$5
command -v git >/dev/null || { echo "git not installed: skipped"; exit 77; }
git -C "$source" rev-parse --verify -q HEAD >/dev/null || { echo "$source is not a git checkout: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
. "$(dirname "$0")/checks.sh"

clone=$dir/clone
git clone -q --no-checkout "$source" "$clone" && git -C "$clone" checkout -q --detach "$(git -C "$source" rev-parse HEAD)"
expect "the clone is made" "$?" 0
expect "the clone is of HEAD" "$(git -C "$clone" rev-parse HEAD)" "$(git -C "$source" rev-parse HEAD)"
shared=$clone/../shared
check "no shared folder is beside the clone" test ! -e "$shared"

skips() {  # skips NAME COMMAND...: the command exits 77 and says why
    local name=$1
    shift
    "$@" >"$dir/out" 2>&1
    local rc=$?
    expect "$name skips" "$rc" 77
    [ "$rc" -eq 77 ] || cat "$dir/out"
    check "$name says why it skips" grep -q "skipped" "$dir/out"
}
skips corpus_assimp "$clone/tests/corpus_assimp.sh" "$vorrel" "$shared/corpus" "$make_fixtures"
skips ascii_cases "$clone/tests/ascii_cases.sh" "$vorrel" "$shared/cases"
# The glTF readers test still reads the fixtures; node_modules come from the built checkout.
skips gltf_readers "$clone/tests/gltf_readers.sh" "$vorrel" "$make_fixtures" "$shared/corpus" "$js" "$dir/gltf" \
    "$dir/screenshots"
skips blender_readers "$clone/tests/blender_readers.sh" "$vorrel" "$shared/corpus" "$clone/tests/blender/import_gltf.py" \
    "$dir/blender" "$dir/screenshots"

# The GoogleTest cases that need the real files or the cases (suites named *Corpus and
# AsciiCases), pointed where the clone's build would look for them.
VORREL_TEST_CORPUS=$shared/corpus VORREL_TEST_CASES=$shared/cases \
    "$vorrel_tests" --gtest_filter='*Corpus.*:AsciiCases.*' >"$dir/gtest" 2>&1
expect "the corpus tests pass or skip" "$?" 0
ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$dir/gtest")
skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:/\1/p' "$dir/gtest")
check "some corpus tests ran" test "${ran:-0}" -gt 0
expect "every corpus test skips" "${skipped:-0}" "${ran:-0}"
expect "each skip names the missing folder" "$(grep -c -E "no (corpus|cases) at $shared" "$dir/gtest")" "${ran:-0}"
finish
