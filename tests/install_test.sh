#!/usr/bin/env bash
# What `cmake --install` puts on a machine, installed into a temporary DESTDIR: the tree, the
# programs run from it, the library used by a small program through find_package(Vorrel) and
# through pkg-config, the desktop entry and AppStream data through their validators, the file
# types through xdg-mime, the manual pages through groff and the completion through bash.
# Usage: install_test.sh BUILD_DIR VERSION APP_ID MAKE_FIXTURES HAS_DIALOG(0|1) "ICON_SIZES" SANITIZED(0|1)
set -u
build=$1
version=$2
app_id=$3
make_fixtures=$4
has_dialog=$5
icon_sizes=$6
# A library built with the sanitizers needs their runtime first in every program that loads it.
consumer_flags=
[ "${7:-0}" = 1 ] && consumer_flags="-fsanitize=address,undefined"
here=$(dirname "$(realpath "$0")")
. "$here/checks.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
has() { grep -q -- "$2" <<<"$1"; }
lacks() { ! grep -q -- "$2" <<<"$1"; }

root=$dir/root
DESTDIR=$root cmake --install "$build" >"$dir/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
usr=$root$prefix
lib=$usr/$libdir
major=${version%%.*}
mkdir -p "$dir/fixtures" && "$make_fixtures" "$dir/fixtures" >/dev/null || { echo "cannot make fixtures"; exit 1; }

# The tree.
expected=(
    bin/vorrel
    "$libdir/libvorrel.so.$version" "$libdir/libvorrel.so.$major" "$libdir/libvorrel.so"
    include/vorrel/job.h include/vorrel/xfile.h include/vorrel/version.h
    "$libdir/cmake/Vorrel/VorrelConfig.cmake" "$libdir/cmake/Vorrel/VorrelConfigVersion.cmake"
    "$libdir/cmake/Vorrel/VorrelTargets.cmake" "$libdir/pkgconfig/vorrel.pc"
    share/man/man1/vorrel.1.gz share/bash-completion/completions/vorrel share/mime/packages/vorrel.xml
    share/doc/vorrel/README.md share/doc/vorrel/copyright share/doc/vorrel/changelog.gz
    share/doc/libvorrel-dev/copyright
)
if [ "$has_dialog" = 1 ]; then
    expected+=(bin/vorrelwin share/man/man1/vorrelwin.1.gz "share/applications/$app_id.desktop"
               "share/metainfo/$app_id.metainfo.xml" "share/icons/hicolor/scalable/apps/$app_id.svg"
               share/doc/vorrelwin/copyright)
    for size in $icon_sizes; do expected+=("share/icons/hicolor/${size}x$size/apps/$app_id.png"); done
fi
for f in "${expected[@]}"; do check "installs $f" test -e "$usr/$f"; done
check "nothing is installed outside the prefix" \
    test -z "$(cd "$root" && find . -type f | grep -v "^.$prefix/")"
check "the tool is executable" test -x "$usr/bin/vorrel"
check "the library is a file, its names are links" \
    bash -c "test -f '$lib/libvorrel.so.$version' -a -L '$lib/libvorrel.so.$major' -a -L '$lib/libvorrel.so'"
check "the soname carries the major version" \
    bash -c "readelf -d '$lib/libvorrel.so.$version' | grep -q 'SONAME.*\[libvorrel.so.$major\]'"
check "the installed tool has no run path into the build tree" \
    bash -c "! readelf -d '$usr/bin/vorrel' | grep -q -E 'RPATH|RUNPATH'"
check "the installed tool carries the core: it needs no library of this build" \
    bash -c "! readelf -d '$usr/bin/vorrel' | grep -q 'NEEDED.*libvorrel'"

# The programs run from the tree and tell the version of the build.
out=$(LD_LIBRARY_PATH=$lib "$usr/bin/vorrel" --version)
expect "vorrel --version from the tree" "$out" "vorrel $version"
out=$(LD_LIBRARY_PATH=$lib "$usr/bin/vorrel" -o "$dir/t.x" "$dir/fixtures/triangle.cob" 2>&1)
check "the installed tool converts" cmp -s "$dir/t.x" <("$build/vorrel" -o - "$dir/fixtures/triangle.cob")
if [ "$has_dialog" = 1 ]; then
    check "the dialog finds every library it needs" bash -c "! ldd '$usr/bin/vorrelwin' | grep -q 'not found'"
    out=$(env -u DISPLAY LD_LIBRARY_PATH=$lib "$usr/bin/vorrelwin" --version)
    expect "vorrelwin --version from the tree" "$out" "vorrelwin $version"
    # Its manual page is written from the table that prints its --help: every option is in both.
    for option in $(env -u DISPLAY LD_LIBRARY_PATH=$lib "$usr/bin/vorrelwin" --help | grep -o -E '^ +(-[a-z], )?--[a-z-]+' | grep -o -E -- '--[a-z-]+'); do
        check "vorrelwin(1) names $option" bash -c "zcat '$usr/share/man/man1/vorrelwin.1.gz' | grep -q -- '\\\\-\\\\-${option#--}'"
    done
fi
check "version.h holds the version" grep -q "#define VORREL_VERSION \"$version\"" "$usr/include/vorrel/version.h"
check "the pkg-config file holds the version" grep -q "^Version: $version\$" "$lib/pkgconfig/vorrel.pc"
check "the manual page names the version" bash -c "zcat '$usr/share/man/man1/vorrel.1.gz' | grep -q '^\.TH VORREL 1 .*\"vorrel $version\"'"
check "the changelog names the version" bash -c "zcat '$usr/share/doc/vorrel/changelog.gz' | head -1 | grep -q '^vorrel ($version)'"

# A program that uses the library: it converts a file and compares the library's version with
# the header's. Built once through find_package(Vorrel), once through pkg-config.
mkdir -p "$dir/consumer"
cat >"$dir/consumer/main.cpp" <<'EOF'
#include <cstring>
#include <iostream>

#include <vorrel/job.h>
#include <vorrel/version.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(vorrel::libraryVersion(), VORREL_VERSION) != 0) {
        std::cerr << "header " << VORREL_VERSION << ", library " << vorrel::libraryVersion() << '\n';
        return 1;
    }
    const vorrel::JobResult result = vorrel::runConversion(argv[1], argv[2], vorrel::JobOptions());
    std::cout << VORREL_VERSION << ' ' << (result.ok ? "ok" : "failed") << '\n';
    return result.ok ? 0 : 1;
}
EOF
cat >"$dir/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(Vorrel 1 REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE Vorrel::vorrel)
EOF
env -u CXXFLAGS -u LDFLAGS cmake -S "$dir/consumer" -B "$dir/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$usr" \
    -DCMAKE_CXX_FLAGS="$consumer_flags" >"$dir/consumer.log" 2>&1 && cmake --build "$dir/consumer/build" >>"$dir/consumer.log" 2>&1
check "a consumer builds through find_package(Vorrel)" test $? -eq 0 || cat "$dir/consumer.log"
out=$(LD_LIBRARY_PATH=$lib "$dir/consumer/build/consumer" "$dir/fixtures/example.scn" "$dir/find_package.x")
expect "the find_package consumer converts with the library of its version" "$out" "$version ok"
check "the consumer writes what vorrel writes" cmp -s "$dir/find_package.x" <("$build/vorrel" -o - "$dir/fixtures/example.scn")
mkdir -p "$dir/newer"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(newer CXX)\nfind_package(Vorrel %s REQUIRED)\n' $((major + 1)) \
    >"$dir/newer/CMakeLists.txt"
check "find_package refuses another major version" bash -c \
    "! cmake -S '$dir/newer' -B '$dir/newer/build' -G Ninja -DCMAKE_PREFIX_PATH='$usr' >/dev/null 2>&1"

flags=$(PKG_CONFIG_PATH=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs vorrel)
check "pkg-config knows vorrel $version" bash -c "PKG_CONFIG_PATH='$lib/pkgconfig' pkg-config --exact-version='$version' vorrel"
# shellcheck disable=SC2086
c++ -std=c++17 $consumer_flags "$dir/consumer/main.cpp" $flags -o "$dir/pkg-config-consumer" 2>"$dir/pkg-config.log"
check "a consumer builds through pkg-config" test $? -eq 0 || cat "$dir/pkg-config.log"
out=$(LD_LIBRARY_PATH=$lib "$dir/pkg-config-consumer" "$dir/fixtures/triangle.cob" "$dir/pkg-config.x")
expect "the pkg-config consumer converts" "$out" "$version ok"

# Desktop entry and AppStream data.
if [ "$has_dialog" = 1 ]; then
    desktop=$usr/share/applications/$app_id.desktop
    out=$(desktop-file-validate "$desktop" 2>&1)
    check "desktop-file-validate passes the desktop entry" test $? -eq 0 -a -z "$out" || echo "$out"
    for line in "Exec=vorrelwin %F" "Icon=$app_id" "MimeType=model/x-truespace-object;model/x-truespace-scene;" \
                "Name=Vorrel" "Name\[ja\]=" "Comment=" "Comment\[ja\]=" "Categories=Graphics;3DGraphics;"; do
        check "desktop entry: $line" grep -q "^$line" "$desktop"
    done
    out=$(appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml" 2>&1)
    check "appstreamcli validate passes the metainfo" test $? -eq 0 || echo "$out"
    out=$(appstreamcli validate-tree --no-net "$usr" 2>&1)
    check "appstreamcli validate-tree finds the desktop entry and the icons" test $? -eq 0 || echo "$out"
    check "the metainfo names this version" grep -q "<release version=\"$version\"" "$usr/share/metainfo/$app_id.metainfo.xml"
    for size in $icon_sizes; do
        png=$usr/share/icons/hicolor/${size}x$size/apps/$app_id.png
        # Width and height are the two big-endian words at offset 16 of a PNG.
        expect "icon ${size}x$size has that size" "$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')" \
            "${size}x$size"
    done
    svg=$usr/share/icons/hicolor/scalable/apps/$app_id.svg
    check "the scalable icon is an SVG drawing of 32 x 32 squares" grep -q 'viewBox="0 0 32 32"' "$svg"
    check "the scalable icon holds the icon's red" grep -q 'fill="#ff0000"' "$svg"
fi

# File types, with the definition under a temporary XDG_DATA_HOME as a user would install it.
export XDG_DATA_HOME=$dir/xdg
mkdir -p "$XDG_DATA_HOME/mime/packages"
cp "$usr/share/mime/packages/vorrel.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime" >/dev/null 2>&1
check "update-mime-database reads the definition" test -s "$XDG_DATA_HOME/mime/magic"
fx=$dir/fixtures
printf '       IDENTIFICATION DIVISION.\n       PROGRAM-ID. HELLO.\n' >"$fx/hello.cob"
printf '[gd_scene load_steps=2 format=3]\n' >"$fx/level.scn"
cp "$fx/example.scn" "$fx/UPPER.SCN"
# xdg-mime outside a desktop (File::MimeInfo) and under one that asks GIO: both take a
# high-priority magic match as final, so a scene file is named a trueSpace object there.
backends=(generic)
command -v gio >/dev/null && backends+=(GNOME)
for backend in "${backends[@]}"; do
    query() { if [ "$backend" = generic ]; then env -u XDG_CURRENT_DESKTOP xdg-mime query filetype "$1"; else XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$1"; fi; }
    expect "$backend: binary .cob" "$(query "$fx/triangle.cob")" model/x-truespace-object
    expect "$backend: ASCII .cob" "$(query "$fx/ascii.cob")" model/x-truespace-object
    check "$backend: binary .scn is trueSpace, not Godot" has "$(query "$fx/example.scn")" "^model/x-truespace-"
    check "$backend: .SCN in capitals" has "$(query "$fx/UPPER.SCN")" "^model/x-truespace-"
    expect "$backend: a COBOL source stays COBOL" "$(query "$fx/hello.cob")" text/x-cobol
    expect "$backend: a Godot scene stays Godot" "$(query "$fx/level.scn")" application/x-godot-scene
done
if command -v gio >/dev/null; then
    # GIO's own guess from the name alone (what a file manager shows before it reads a file).
    expect "a .scn name alone is a trueSpace scene" \
        "$(gio info -a standard::fast-content-type "$fx/example.scn" | sed -n 's/.*fast-content-type: //p')" \
        model/x-truespace-scene
fi
unset XDG_DATA_HOME

# Manual pages: no groff warning, and every option of --help on vorrel's page.
pages=(vorrel)
[ "$has_dialog" = 1 ] && pages+=(vorrelwin)
for page in "${pages[@]}"; do
    zcat "$usr/share/man/man1/$page.1.gz" >"$dir/$page.1"
    warnings=$(groff -ww -man -Tutf8 "$dir/$page.1" 2>&1 >/dev/null)
    check "groff -ww -man: no warning in $page(1)" test -z "$warnings" || echo "$warnings"
    rendered=$(MANWIDTH=80 man -l "$dir/$page.1" 2>"$dir/man.err")
    check "man -l renders $page(1) without a message" test ! -s "$dir/man.err" || cat "$dir/man.err"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        check "$page(1) has $section" has "$rendered" "^$section"
    done
done
check "vorrel(1) keeps a shell redirection of its examples" has "$(man -l "$dir/vorrel.1" 2>/dev/null)" "gzip >model.x.gz"
manual=$(MANWIDTH=200 man -l "$dir/vorrel.1" 2>/dev/null | sed -n '/^OPTIONS/,/^EXIT STATUS/p')
for option in $("$build/vorrel" --help | grep -o -E '^  (-[a-z], )?--[a-z-]+' | grep -o -E -- '--[a-z-]+'); do
    check "vorrel(1) describes $option" has "$manual" "^ *\(-[a-z], \)\?$option"
done

# Bash completion, loaded as an interactive bash loads it: on first use, from the data folders.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    mkdir -p "$dir/work/assets"
    : >"$dir/work/a.cob"; : >"$dir/work/B.SCN"; : >"$dir/work/notes.txt"
    complete_words() {  # complete_words WORD...: what TAB offers after "vorrel WORD..."
        (cd "$dir/work" && XDG_DATA_DIRS=$usr/share HOME=$dir bash --norc --noprofile -i -c '
            . /usr/share/bash-completion/bash_completion
            __load_completion vorrel || exit 1
            [ "$1" = -p ] && { complete -p vorrel; exit; }
            COMP_WORDS=(vorrel "$@"); COMP_CWORD=$#
            COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
            _vorrel vorrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' bash "$@" 2>/dev/null)
    }
    expect "complete -p vorrel" "$(complete_words -p)" "complete -F _vorrel vorrel"
    expect "completes options" "$(complete_words --form)" "--format "
    expect "completes --format values" "$(complete_words --format '')" "gltf x "
    expect "completes inputs to .cob, .scn and folders" "$(complete_words '')" "B.SCN a.cob assets "
    expect "completes --output-dir to folders" "$(complete_words --output-dir '')" "assets "
    expect "completes -o to any file" "$(complete_words -o '')" "B.SCN a.cob assets notes.txt "
    check "completes --report and --report=" has "$(complete_words --rep)" "^--report --report= $"
fi

finish
