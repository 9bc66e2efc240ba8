#!/usr/bin/env bash
# The Debian packages as `./project package` builds them: their names and versions, the
# dependencies dpkg-shlibdeps found, what each holds, and lintian's verdict (no error, and no
# warning other than the known ones, each of which the README names with its reason).
# Skipped (77) where dpkg-deb or lintian is missing.
# Usage: package_test.sh SOURCE_DIR VERSION
set -u
source_dir=$1
version=$2
command -v dpkg-deb >/dev/null && command -v lintian >/dev/null || { echo "no dpkg-deb or lintian: skipped"; exit 77; }
. "$source_dir/tests/checks.sh"
has() { grep -q -- "$2" <<<"$1"; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$source_dir/project" package >"$dir/package.log" 2>&1
check "./project package succeeds" test $? -eq 0 || tail -30 "$dir/package.log"
packages=$source_dir/build/packages
arch=$(dpkg --print-architecture)
for name in vorrel vorrelwin libvorrel-dev; do
    check "$name package is built" test -f "$packages/${name}_${version}_$arch.deb"
done
deb() { echo "$packages/${1}_${version}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }

for name in vorrel vorrelwin libvorrel-dev; do
    check "$name has the project's version" test "$(field "$name" Version)" = "$version"
    check "$name has a maintainer" has "$(field "$name" Maintainer)" "<.*@.*>"
    check "$name has a copyright file" has "$(contents "$name")" "^/usr/share/doc/$name/copyright$"
    check "$name has a changelog" has "$(contents "$name")" "^/usr/share/doc/$name/changelog.gz$"
done

# Dependencies found by dpkg-shlibdeps; the font, the Japanese Qt texts and the sibling
# packages are the ones written by hand.
depends=$(field vorrel Depends)
for lib in libc6 libstdc++6 libstb0; do check "vorrel depends on $lib" has "$depends" "$lib (>= "; done
check "vorrel does not depend on itself" bash -c "! grep -q 'vorrel (' <<<'$depends'"
depends=$(field vorrelwin Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6; do check "vorrelwin depends on $lib" has "$depends" "$lib (>= "; done
for need in "vorrel (= $version)" fonts-ipafont-gothic qt6-translations-l10n; do
    check "vorrelwin depends on $need" has "$depends" "$need"
done
check "libvorrel-dev depends on this vorrel" test "$(field libvorrel-dev Depends)" = "vorrel (= $version)"

# Control files: the library's shlibs entry and its ldconfig trigger.
dpkg-deb -e "$(deb vorrel)" "$dir/control"
major=${version%%.*}
check "shlibs names the soname and this version" grep -q "^libvorrel $major vorrel (= $version)$" "$dir/control/shlibs"
check "the library activates the ldconfig trigger" grep -q "^activate-noawait ldconfig$" "$dir/control/triggers"
# The trigger runs ldconfig: no maintainer script is needed, and without a postrm a removed
# package leaves nothing behind, not even its entry in dpkg's list.
for name in vorrel vorrelwin libvorrel-dev; do
    scripts=$(dpkg-deb --ctrl-tarfile "$(deb "$name")" | tar -t | grep -E 'preinst|postinst|prerm|postrm')
    check "$name has no maintainer scripts" test -z "$scripts"
done

# What each package holds.
files=$(contents vorrel)
for f in /usr/bin/vorrel "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libvorrel.so.$major" \
         /usr/share/man/man1/vorrel.1.gz /usr/share/bash-completion/completions/vorrel \
         /usr/share/mime/packages/vorrel.xml /usr/share/doc/vorrel/README.md; do
    check "vorrel holds $f" has "$files" "^$f$"
done
files=$(contents vorrelwin)
for f in /usr/bin/vorrelwin /usr/share/man/man1/vorrelwin.1.gz /usr/share/applications/ \
         /usr/share/icons/hicolor/256x256/apps/ /usr/share/icons/hicolor/scalable/apps/ /usr/share/metainfo/; do
    check "vorrelwin holds $f" has "$files" "^$f"
done
files=$(contents libvorrel-dev)
for f in /usr/include/vorrel/job.h /usr/include/vorrel/version.h /libvorrel.so$ /cmake/Vorrel/VorrelConfig.cmake \
         /pkgconfig/vorrel.pc; do
    check "libvorrel-dev holds $f" has "$files" "$f"
done
check "the binaries are stripped" bash -c "dpkg-deb -x '$(deb vorrel)' '$dir/vorrel' && ! file '$dir/vorrel/usr/bin/vorrel' | grep -q 'not stripped'"

# lintian: errors fail; the warnings are the known ones.
lintian --display-info "$packages"/*.deb >"$dir/lintian.txt" 2>/dev/null
check "lintian finds no error" bash -c "! grep -q '^E: ' '$dir/lintian.txt'" || grep '^E: ' "$dir/lintian.txt"
known='^W: vorrel: package-name-doesnt-match-sonames libvorrel1$'
unknown=$(grep '^W: ' "$dir/lintian.txt" | grep -v -E "$known")
check "lintian warns of nothing but the known warnings" test -z "$unknown" || echo "$unknown"

finish
