#!/usr/bin/env bash
# Checks the install rules of a build: with DESTDIR and with a prefix of its own, every file
# lands where Debian's layout puts it, the settings file is private to its group, the manual
# pages format without warnings and name every setting of the README's table and every exit
# status of the command line, the sample settings file names every key, the package's changelog
# carries the project's version, systemd finds nothing wrong in the service units, and
# vornik-setup refuses unsafe names before touching anything.
# Usage: check-install.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
name=check-install.sh

if [ $# -ne 2 ]; then
    echo "usage: $name SOURCE_DIR BUILD_DIR" >&2
    exit 2
fi
src="$1"
build="$2"
failures=0
fail() {
    echo "$name: $*" >&2
    failures=$((failures + 1))
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The settings directory: under the prefix, unless the build names an absolute one (debhelper
# gives /etc).
sysconfdir="$(sed -n 's/^CMAKE_INSTALL_SYSCONFDIR:PATH=//p' "$build/CMakeCache.txt")"
sysconfdir="${sysconfdir:-etc}"

# Installed as the package does (prefix /usr into DESTDIR), and into a prefix of its own, which
# an absolute settings directory would leave for this machine's own /etc.
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
prefixes=("$work/dest/usr")
case "$sysconfdir" in
    /*) echo "$name: settings directory $sysconfdir: the install into a prefix is not tried" >&2 ;;
    *)
        cmake --install "$build" --prefix "$work/prefix" >/dev/null
        prefixes+=("$work/prefix")
        ;;
esac

# Path under the prefix ("etc/" under the settings directory), and the mode it must have.
expected=(
    "lib/vornik/vornik.exe 755"
    "lib/vornik/vornik-fcgi-pool 755"
    "sbin/vornik-setup 755"
    "share/vornik/www/vornikLogo.png 644"
    "share/vornik/www/UsageGuide.pdf 644"
    "share/vornik/www/Readme.pdf 644"
    "share/vornik/schema.sql 644"
    "share/vornik/commonwords.html 644"
    "share/doc/vornik/README.md 644"
    "share/man/man8/vornik.exe.8 644"
    "share/man/man8/vornik-setup.8 644"
    "etc/vornik/vornik.conf 640"
    "etc/lighttpd/conf-available/50-vornik.conf 644"
)
for entry in "${expected[@]}"; do
    read -r path mode <<<"$entry"
    for prefix in "${prefixes[@]}"; do
        file="$prefix/$path"
        if [ "${path%%/*}" = etc ]; then
            case "$sysconfdir" in
                /*) file="${prefix%/usr}$sysconfdir/${path#etc/}" ;;
                *) file="$prefix/$sysconfdir/${path#etc/}" ;;
            esac
        fi
        if [ ! -f "$file" ]; then
            fail "not installed: $file"
        elif [ "$(stat -c %a "$file")" != "$mode" ]; then
            fail "$file has mode $(stat -c %a "$file"), not $mode"
        fi
    done
done
# Nothing beyond the list.
count="$(find "$work/dest" -type f | wc -l)"
[ "$count" -eq ${#expected[@]} ] || fail "DESTDIR install has $count files, not ${#expected[@]}: $(cd "$work/dest" && find . -type f | sort | tr '\n' ' ')"

version="$("$work/dest/usr/lib/vornik/vornik.exe" --version)"
project="$(sed -n 's/^project(vornik VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")"
[ "$version" = "vornik.exe $project" ] || fail "installed program says '$version', the project is $project"
changelog="$(sed -n '1s/^vornik (\([^)]*\)).*/\1/p' "$src/debian/changelog")"
[ "${changelog%%[-+~]*}" = "$project" ] || fail "debian/changelog is at $changelog, the project at $project"

man_dir="$work/dest/usr/share/man/man8"
for page in vornik.exe vornik-setup; do
    grep -q "@" "$man_dir/$page.8" && fail "$page.8 holds an unreplaced @...@"
    grep -q "vornik $project" "$man_dir/$page.8" || fail "$page.8 does not carry version $project"
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_dir/$page.8" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$page.8 formats with warnings: $warnings"
done
manual="$(MANWIDTH=200 man -l "$man_dir/vornik.exe.8" 2>/dev/null)"

# The settings: the rows of the README's table (which a unit test holds to the program's).
settings="$(sed -n '/^| Variable | Config key/,/^$/p' "$src/README.md" | grep -o '^| `VORNIK_[A-Z_]*` | `[a-z_]*`' | tr -d '|`')"
[ -n "$settings" ] || fail "no settings table in README.md"
while read -r variable key; do
    grep -q -- "$variable" <<<"$manual" || fail "vornik.exe.8 does not name $variable"
    grep -q -- "$key" <<<"$manual" || fail "vornik.exe.8 does not name $key"
    grep -Eq "^#?$key =( |$)" "$src/packaging/vornik.conf" || fail "packaging/vornik.conf has no line for $key"
done <<<"$settings"

# The exit statuses: each value of the command line's enum has its own entry in the page.
statuses="$(sed -n 's/^ *kCommand[A-Za-z]* = \([0-9]*\),.*/\1/p' "$src/front/CommandLine.h")"
[ "$(echo "$statuses" | wc -l)" -ge 4 ] || fail "fewer exit statuses than expected in front/CommandLine.h"
section="$(sed -n '/^EXIT STATUS/,/^SETTINGS/p' <<<"$manual")"
for status in $statuses; do
    grep -Eq "^ +$status( |$)" <<<"$section" || fail "vornik.exe.8 lists no exit status $status"
done

# The systemd units as systemd reads them, in a root holding the installed program beside this
# machine's own units (their dependencies): an unknown key, a bad value or a missing program is a
# line of output.
units="$work/units"
mkdir -p "$units/usr/lib/systemd"
cp -r "$work/dest/usr/lib/vornik" "$units/usr/lib/"
cp -r /usr/lib/systemd/system "$units/usr/lib/systemd/"
cp "$src/packaging/systemd/vornik.socket" "$src/packaging/systemd/vornik.service" "$units/usr/lib/systemd/system/"
if verify="$(systemd-analyze verify --man=no --root="$units" vornik.socket vornik.service 2>&1)"; then
    [ -z "$verify" ] || fail "systemd-analyze verify on the units says: $verify"
else
    fail "systemd-analyze verify on the units failed: $verify"
fi

# Unsafe names: refused with the usage status before anything else (no root, no database).
setup="$work/dest/usr/sbin/vornik-setup"
for arguments in "--database x;drop" "--database a\`b" "--user root'@'%" "--user" "--database $(printf 'x%.0s' {1..40})" "--frobnicate"; do
    set +e
    # shellcheck disable=SC2086
    "$setup" $arguments >/dev/null 2>&1
    status=$?
    set -e
    [ "$status" -eq 2 ] || fail "vornik-setup $arguments exited with $status, not 2"
done

if [ "$failures" -gt 0 ]; then
    echo "$name: $failures problems" >&2
    exit 1
fi
echo "$name: install rules hold"
