#!/usr/bin/env bash
# Builds the import directory from Debian's documentation packages: every .html page of the
# PostgreSQL 15, Python 3.11, Django 3.2 and SQLite manuals, stored under the public address it
# has on the web, the two list files and the common-words file. Packages are fetched with
# apt-get download and unpacked with dpkg -x, so nothing is installed system-wide. A directory
# that is already complete is left as it is.
#
# Usage: make-corpus.sh DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=make-corpus.sh

case "${1:-}" in
    ''|-h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; [ -n "${1:-}" ]; exit $? ;;
esac
mkdir -p "$1"
dir="$(cd "$1" && pwd)"

cp "$root/data/commonwords.html" "$dir/commonwords.html"
if [ -s "$dir/table_large.txt" ] && [ "$(wc -l <"$dir/table_large.txt")" -eq 2997 ] &&
    [ -s "$dir/table_small.txt" ] && [ "$(wc -l <"$dir/table_small.txt")" -eq 17 ]; then
    exit 0
fi

# Package, its HTML tree inside the package, and the public address of that tree.
trees=(
    "postgresql-doc-15 usr/share/doc/postgresql-doc-15/html www.postgresql.org/docs/15"
    "python3.11-doc usr/share/doc/python3.11/html docs.python.org/3.11"
    "python-django-doc usr/share/doc/python-django-doc/html docs.djangoproject.com/en/3.2"
    "sqlite3-doc usr/share/doc/sqlite3 www.sqlite.org"
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt-get download drops its privileges to _apt, which must be able to write here.
chmod 755 "$work"
cd "$work"
packages=()
for tree in "${trees[@]}"; do
    packages+=("${tree%% *}")
done
echo "$name: fetching ${packages[*]}" >&2
apt-get download "${packages[@]}" >/dev/null 2>&1 || {
    apt-get update -qq
    apt-get download "${packages[@]}" >/dev/null
}
for deb in ./*.deb; do
    dpkg -x "$deb" unpacked
done

: >"$work/all.txt"
for tree in "${trees[@]}"; do
    read -r _ source public <<<"$tree"
    mkdir -p "$dir/$public"
    (cd "unpacked/$source" && find . -name '*.html' \( -type f -o -type l \) -print0 |
        tar --null -T - -chf -) | tar -xf - -C "$dir/$public"
    (cd "unpacked/$source" && find . -name '*.html' \( -type f -o -type l \) |
        sed "s|^\./|$public/|") >>"$work/all.txt"
done

# sed reads its whole input, where head would leave sort or grep writing to a closed pipe,
# which pipefail turns into a failure.
LC_ALL=C sort "$work/all.txt" >"$work/sorted.txt"
sed -n '1,2997p' "$work/sorted.txt" >"$work/table_large.txt"
grep '^www\.postgresql\.org/docs/15/sql-' "$work/sorted.txt" | sed -n '1,17p' >"$work/table_small.txt"
large=$(wc -l <"$work/table_large.txt")
small=$(wc -l <"$work/table_small.txt")
if [ "$large" -ne 2997 ] || [ "$small" -ne 17 ]; then
    echo "$name: found only $large pages and $small sql- pages (want 2997 and 17)" >&2
    exit 1
fi
# The list files go in last: their presence marks the directory as complete.
mv "$work/table_small.txt" "$dir/table_small.txt"
mv "$work/table_large.txt" "$dir/table_large.txt"
echo "$name: $large pages listed in $dir/table_large.txt, $small in $dir/table_small.txt" >&2
