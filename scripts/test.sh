#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the program twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer), starts the private test database, runs both
# builds' tests through CTest, runs each fuzzer a few seconds (scripts/fuzz.sh), builds and lints
# the Debian package (scripts/package.sh), then the browser tests against the plain build served
# on loopback (tests/e2e/run.sh), and stops the database.
# Exits non-zero on any failure. --plain-only skips the sanitizer build and the fuzzers.
# Usage: test.sh [--plain-only]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=test.sh

sanitize=1
for arg in "$@"; do
    case "$arg" in
        --plain-only) sanitize= ;;
        -h|--help) sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $arg" >&2; exit 2 ;;
    esac
done

"$here/install-deps.sh" build serve docs

builds=(build)
[ -n "$sanitize" ] && builds+=(build-asan)

for build in "${builds[@]}"; do
    options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    [ "$build" = build-asan ] && options+=(-DVORNIK_SANITIZE=ON)
    echo "$name: building $build" >&2
    cmake -S "$root" -B "$root/$build" "${options[@]}" >/dev/null
    cmake --build "$root/$build" -j"$(nproc)"
done

dbdir="$root/build/testdb"
"$here/db.sh" start "$dbdir"
trap '"$here/db.sh" stop "$dbdir"' EXIT
export VORNIK_CONFIG="$dbdir/vornik.conf"
export ASAN_OPTIONS="detect_leaks=1"
# No list of the suppressions used at exit: it would differ between a CGI run and a resident one.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for build in "${builds[@]}"; do
    echo "$name: testing $build" >&2
    ctest --test-dir "$root/$build" --output-on-failure -j"$(nproc)" || status=1
done

if [ -n "$sanitize" ]; then
    echo "$name: fuzzers" >&2
    "$here/fuzz.sh" 5 || status=1
fi

# The Debian package builds and lintian finds no error in it (about a minute and a half); its
# install in a fresh root, scripts/package-test.sh, is run before each release.
echo "$name: Debian package" >&2
"$here/package.sh" >/dev/null || status=1

echo "$name: browser tests" >&2
"$root/tests/e2e/run.sh" --build-dir "$root/build" || status=1
exit $status
