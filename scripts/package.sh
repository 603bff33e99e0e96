#!/usr/bin/env bash
# Builds the Debian package from the working tree (tracked and new files, not build trees) in a
# copy under OUT, so nothing is written beside the source tree, then runs lintian on it. Prints
# the path of the .deb on standard output. Exits non-zero when the build fails, when lintian
# reports an error, or when debian/changelog's version is not the project's.
#
# Usage: package.sh [--out DIR] [--version VERSION]
#   --out DIR          where the copy, the .deb and lintian's output go (default build/package)
#   --version VERSION  package version instead of the changelog's (for upgrade tests)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=package.sh

out="$root/build/package"
version=
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        --version) version="$2"; shift 2 ;;
        -h|--help) sed -n '2,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done

"$here/install-deps.sh" build docs package >&2

# The version is set once, in CMakeLists.txt; the changelog must follow it.
project_version="$(sed -n 's/^project(vornik VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
changelog_version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
if [ "${changelog_version%%[-+~]*}" != "$project_version" ]; then
    echo "$name: debian/changelog is at $changelog_version, the project at $project_version" >&2
    exit 1
fi

mkdir -p "$out"
out="$(cd "$out" && pwd)"
src="$out/vornik-$project_version"
rm -rf "$src"
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -xf - -C "$src"

if [ -n "$version" ]; then
    (cd "$src" && DEBFULLNAME="Vornik developers" DEBEMAIL="vornik@example.org" \
        dch --preserve --newversion "$version" --distribution unstable --force-distribution \
        "Rebuilt as $version." >/dev/null 2>&1)
fi
package_version="$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)"
arch="$(dpkg --print-architecture)"
deb="$out/vornik_${package_version}_${arch}.deb"
rm -f "$deb"

echo "$name: building vornik $package_version" >&2
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log" >&2; echo "$name: build failed, see $out/build.log" >&2; exit 1; }
[ -f "$deb" ] || { echo "$name: no $deb after the build" >&2; exit 1; }

# lintian as root says so on every run; its findings are what matter.
lintian --allow-root --info --display-info "$deb" >"$out/lintian.txt" 2>&1 || true
# The tags on the terminal; their explanations stay in the file.
grep -E '^[EWIPX]: ' "$out/lintian.txt" >&2 || true
if grep -q '^E: ' "$out/lintian.txt"; then
    echo "$name: lintian reports errors" >&2
    exit 1
fi
echo "$name: $(du -k "$deb" | cut -f1) KB, $(dpkg-deb -f "$deb" Installed-Size) KB installed" >&2
echo "$deb"
