#!/usr/bin/env bash
# Installs the Debian packages the project needs; packages already present are skipped.
# Usage: install-deps.sh [build|serve|docs|browser|corpus|fuzz|bench|package]...   (default: build serve)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() {
    echo "usage: $(basename "$0") [build|serve|docs|browser|corpus|fuzz|bench|package]..." >&2
    exit "${1:-2}"
}

packages_for() {
    case "$1" in
        # systemd: its systemd-analyze checks the service units.
        build) echo cmake make g++ pkg-config libgtest-dev libcgicc-dev libmysql++-dev libfcgi-dev libfcgi-bin liburiparser-dev libssl-dev zlib1g-dev libexpat1-dev nlohmann-json3-dev systemd ;;
        # The crawler's tests serve https through lighttpd's TLS module, with certificates made by
        # openssl, and gzip through its deflate module.
        serve) echo mariadb-server mariadb-client lighttpd lighttpd-mod-openssl lighttpd-mod-deflate openssl ;;
        docs) echo groff ghostscript poppler-utils imagemagick fonts-dejavu-core ;;
        # NodeSource's nodejs ships its own npm and conflicts with Debian's npm package.
        browser) echo chromium; command -v npm >/dev/null || echo nodejs npm ;;
        corpus) echo dpkg apt ;;
        # libFuzzer and the sanitizer runtimes come with clang's compiler-rt package.
        fuzz) echo clang-14 libclang-rt-14-dev ;;
        # The peers the benchmarks measure beside ours: omega, omindex and xapian-delve; htdig.
        bench) echo xapian-omega xapian-tools htdig ;;
        # The Debian package's build, its checks, and the fresh Debian root of its install tests
        # (booted under systemd-nspawn for the systemd units).
        package) echo debhelper devscripts dpkg-dev fakeroot lintian debootstrap man-db systemd-container ;;
        -h|--help) usage 0 ;;
        *) echo "install-deps.sh: unknown group $1" >&2; usage ;;
    esac
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build serve)

wanted=()
for group in "${groups[@]}"; do
    for package in $(packages_for "$group"); do
        wanted+=("$package")
    done
done

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

# The browser tests' driver states the Node.js it needs; an older one (Debian's is 18) is named
# here rather than failing later inside the test run.
check_node() {
    for group in "${groups[@]}"; do
        if [ "$group" = browser ]; then
            "$here/../tests/e2e/check-node.sh"
        fi
    done
}

if [ ${#missing[@]} -eq 0 ]; then
    check_node
    exit 0
fi

echo "install-deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Service start-up at install time is for system-wide servers, which we never use.
policy=/usr/sbin/policy-rc.d
created_policy=
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod +x "$policy"
    created_policy=1
fi
trap 'if [ -n "$created_policy" ]; then rm -f "$policy"; fi' EXIT
# Another apt run (a second script, an unattended upgrade) may hold the lock for a while.
apt_wait=(-o DPkg::Lock::Timeout=600)
apt-get "${apt_wait[@]}" update -qq
apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
check_node
