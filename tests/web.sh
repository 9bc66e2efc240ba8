#!/usr/bin/env bash
# The WebAssembly build against the native tool, on the real files (when CORPUS_DIR exists)
# and the generated fixtures. MODE "module": the module itself under Node.js, every file and
# option set byte for byte (tests/js/wasm_corpus.mjs). MODE "page": the built page in headless
# Chromium as a user drives it, with screenshots into SCREENSHOTS (tests/js/page.mjs).
# Without the real files both still run on the fixtures and exit 77 (skipped) if they pass.
# Usage: web.sh MODE VORREL MAKE_FIXTURES SITE_DIR JS_DIR WORK_DIR SCREENSHOTS CORPUS_DIR
set -u
mode=$1 vorrel=$2 make_fixtures=$3 site=$4 js=$5 work=$6 screenshots=$7 corpus=$8
[ -f "$site/vorrel.wasm" ] && [ -f "$site/index.html" ] || { echo "FAILED: no page in $site: run ./project web"; exit 1; }
[ -d "$js/node_modules/playwright-core" ] || { echo "FAILED: $js/node_modules is missing: run ./project setup"; exit 1; }
rm -rf "$work"
mkdir -p "$work/fixtures"
"$make_fixtures" "$work/fixtures" >/dev/null || exit 1
[ -d "$corpus" ] || echo "no corpus at $corpus: only the fixtures (skipped if they pass)"

case "$mode" in
module)
    files=()
    for f in "$work"/fixtures/*.cob "$work"/fixtures/*.scn; do
        # big_claimed.cob makes 1.4 GB of X: the page test cancels it instead.
        [ "$(basename "$f")" = big_claimed.cob ] || files+=("$f")
    done
    [ -d "$corpus" ] && files+=("$corpus"/*.cob)
    node "$js/wasm_corpus.mjs" "$vorrel" "$site" "$work/module" "${files[@]}"
    rc=$?
    ;;
page)
    node "$js/page.mjs" "$vorrel" "$site" "$work/page" "$screenshots" "$work/fixtures" "$corpus"
    rc=$?
    ;;
*) echo "usage: web.sh module|page ..."; exit 2 ;;
esac
[ "$rc" -eq 0 ] && [ ! -d "$corpus" ] && { echo "skipped: the real files are missing"; exit 77; }
exit "$rc"
