#!/usr/bin/env bash
# Installs the Debian package as a new administrator would, in a fresh Debian 12 root: builds the
# package (scripts/package.sh) and a rebuilt one with a higher version, makes the root with
# debootstrap from this machine's own Debian mirror, installs the package there with
# "apt install ./vornik_....deb", runs vornik-setup (first before MariaDB runs, which it must
# refuse), enables the lighttpd snippet, starts MariaDB and lighttpd in the root (loopback only,
# no systemd: started directly), imports the small set from the command line and searches it over
# HTTP; checks that set-up run twice or on a database holding other tables changes nothing, that
# a settings file edited to nonsense still gives pages saying what is wrong; upgrades with a
# changed setting and checks it is kept; purges and checks what is left. Prints the time of each
# step. Needs root (chroot, mounts); takes about ten minutes.
#
# Usage: package-test.sh [--work DIR] [--port N] [--keep] [--debs FIRST.deb UPGRADE.deb]
#   --work DIR  where the packages and the root go (default build/package-test)
#   --port N    loopback port of lighttpd in the root (default 18125)
#   --keep      leave the root in place afterwards (its servers are stopped all the same)
#   --debs A B  install A and upgrade to B instead of building both (B's version must be higher)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=package-test.sh

work="$root/build/package-test"
port=18125
keep=
deb=
upgrade_deb=
while [ $# -gt 0 ]; do
    case "$1" in
        --work) work="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --debs) deb="$(realpath "$2")"; upgrade_deb="$(realpath "$3")"; shift 3 ;;
        -h|--help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
case "$port" in ''|*[!0-9]*) echo "$name: port must be a number: $port" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "$name: run me as root (debootstrap, chroot)" >&2; exit 2; }

"$here/install-deps.sh" package >&2
command -v curl >/dev/null || { apt-get update -qq && apt-get install -y -qq --no-install-recommends curl >/dev/null; }

mkdir -p "$work"
work="$(cd "$work" && pwd)"
chroot_dir="$work/root"
source "$here/test-steps.sh"
lacks() {
    ! grep -q -- "$1" <<<"$2"
}
in_root() {
    chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

stop_servers() {
    [ -d "$chroot_dir/proc/1" ] || return 0
    local pid
    for pidfile in "$chroot_dir/run/lighttpd.pid" "$chroot_dir/run/mysqld/mysqld.pid"; do
        if [ -s "$pidfile" ]; then
            pid="$(cat "$pidfile")"
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            rm -f "$pidfile"
        fi
    done
}
unmount_root() {
    for mount in proc dev/pts dev; do
        mountpoint -q "$chroot_dir/$mount" && umount -l "$chroot_dir/$mount"
    done
    return 0
}
cleanup() {
    stop_servers
    unmount_root
    if [ -z "$keep" ]; then rm -rf "$chroot_dir"; fi
}
trap cleanup EXIT

# 1. The package and a rebuilt one for the upgrade.
if [ -z "$deb" ]; then
    deb="$("$here/package.sh" --out "$work/first")"
    step "package built and linted"
    version="$(dpkg-deb -f "$deb" Version)"
    upgrade_deb="$("$here/package.sh" --out "$work/upgrade" --version "$version+rebuild1")"
    step "rebuilt package ($version+rebuild1)"
fi
version="$(dpkg-deb -f "$deb" Version)"
upgrade_version="$(dpkg-deb -f "$upgrade_deb" Version)"
dpkg --compare-versions "$upgrade_version" gt "$version" ||
    { echo "$name: $upgrade_version is not above $version" >&2; exit 2; }

# 2. A fresh Debian 12 root from the mirror and suites this machine's apt uses.
sources="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep -E '^deb ' || true)
$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
mirror="$(echo "$sources" | grep -oE 'https?://[^ ]*debian/?( |$)' | head -n 1 | tr -d ' ')"
security="$(echo "$sources" | grep -oE 'https?://[^ ]*debian-security/?( |$)' | head -n 1 | tr -d ' ')"
[ -n "$mirror" ] || { echo "$name: no Debian mirror in this machine's apt sources" >&2; exit 1; }
stop_servers
unmount_root
rm -rf "$chroot_dir"
debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
{
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$chroot_dir/etc/apt/sources.list"
# No services start during installs: there is no init in the root.
printf '#!/bin/sh\nexit 101\n' >"$chroot_dir/usr/sbin/policy-rc.d"
chmod +x "$chroot_dir/usr/sbin/policy-rc.d"
mount -t proc proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"
mount --bind /dev/pts "$chroot_dir/dev/pts"
in_root apt-get update -qq >/dev/null
step "fresh Debian 12 root (debootstrap)"

# 3. Install as an administrator does, dependencies and recommends from the archive.
cp "$deb" "$upgrade_deb" "$chroot_dir/tmp/"
install_started=$(date +%s.%N)
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log" >&2; exit 1; }
step "apt install ./$(basename "$deb")"
check "settings file root:www-data 0640" \
    same "$(in_root stat -c '%U:%G %a' /etc/vornik/vornik.conf)" "root:www-data 640"
check "system user vornik in group www-data" sh -c "chroot '$chroot_dir' id -nG vornik | grep -qw www-data"
check "import directory writable by www-data" \
    same "$(in_root stat -c '%U:%G %a' /var/lib/vornik/import)" "vornik:www-data 2775"
check "man page installed" test -f "$chroot_dir/usr/share/man/man8/vornik.exe.8.gz"
check "vornik.exe --version says $version" \
    sh -c "chroot '$chroot_dir' /usr/lib/vornik/vornik.exe --version | grep -qx 'vornik.exe ${version%%[-+~]*}'"

# 4. Set-up before MariaDB runs: refused, nothing written.
set +e
message="$(in_root vornik-setup 2>&1)"
status=$?
set -e
check "set-up before MariaDB runs is refused (status $status)" test "$status" -eq 1
check "its message says to start MariaDB" grep -q "start mariadb" <<<"$message"
check "settings file has no password yet" sh -c "! grep -q '^password' '$chroot_dir/etc/vornik/vornik.conf'"
echo "$name: set-up said: $message" >&2

in_root sh -c 'mkdir -p /run/mysqld && chown mysql:mysql /run/mysqld'
in_root sh -c 'mariadbd --user=mysql --skip-networking --pid-file=/run/mysqld/mysqld.pid >/var/log/mariadbd-test.log 2>&1 &'
for _ in $(seq 1 100); do
    in_root mariadb -e 'select 1' >/dev/null 2>&1 && break
    sleep 0.2
done
in_root mariadb -e 'select 1' >/dev/null
step "MariaDB started in the root"

# A database that holds someone else's table, before the real set-up.
in_root mariadb -e "create database shop; create table shop.orders (id int); insert into shop.orders values (42);"
set +e
message="$(in_root vornik-setup --database shop --user shopper 2>&1)"
status=$?
set -e
check "set-up on a database holding other tables is refused (status $status)" test "$status" -eq 1
check "its message names the tables" grep -q "already holds tables (orders)" <<<"$message"
check "the other table keeps its row" \
    test "$(in_root mariadb -N -e 'select id from shop.orders')" = 42
check "no user made for it" test -z "$(in_root mariadb -N -e "select user from mysql.user where user='shopper'")"

in_root vornik-setup >&2
step "vornik-setup"
check "settings file holds a password" grep -Eq '^password = [A-Za-z0-9]{32}$' "$chroot_dir/etc/vornik/vornik.conf"
check "settings file still root:www-data 0640" \
    same "$(in_root stat -c '%U:%G %a' /etc/vornik/vornik.conf)" "root:www-data 640"
check "tables made, the page counter among them" \
    same "$(in_root mariadb -N -e 'show tables from vornik' | sort | tr '\n' ' ')" "pagecount pages validators vocabulary words "

set +e
message="$(in_root vornik-setup 2>&1)"
status=$?
set -e
check "set-up run twice is refused (status $status)" test "$status" -eq 1
check "its message says the database holds tables" grep -q "already holds tables" <<<"$message"

# 5. The lighttpd snippet, lighttpd on loopback at a free port.
in_root lighty-enable-mod vornik >&2
conf="$chroot_dir/etc/lighttpd/lighttpd.conf"
test_conf="$chroot_dir/etc/lighttpd/package-test.conf"
# Loopback only: without Debian's IPv6 include, which listens on every address.
sed -e "s/^server.port.*/server.port = $port/" -e 's|^server.pid-file.*|server.pid-file = "/run/lighttpd.pid"|' \
    -e '/use-ipv6/d' "$conf" >"$test_conf"
grep -q '^server.port' "$test_conf" || echo "server.port = $port" >>"$test_conf"
echo 'server.bind = "127.0.0.1"' >>"$test_conf"
grep -q '^server.pid-file' "$test_conf" || echo 'server.pid-file = "/run/lighttpd.pid"' >>"$test_conf"
start_lighttpd() {
    in_root sh -c 'mkdir -p /run/lighttpd /var/log/lighttpd /var/cache/lighttpd/compress /var/cache/lighttpd/uploads && chown www-data:www-data /run/lighttpd /var/log/lighttpd /var/cache/lighttpd/compress /var/cache/lighttpd/uploads'
    in_root lighttpd -f /etc/lighttpd/package-test.conf
    for _ in $(seq 1 50); do [ -s "$chroot_dir/run/lighttpd.pid" ] && break; sleep 0.1; done
    [ -s "$chroot_dir/run/lighttpd.pid" ]
}
stop_lighttpd() {
    local pid
    [ -s "$chroot_dir/run/lighttpd.pid" ] || return 0
    pid="$(cat "$chroot_dir/run/lighttpd.pid")"
    kill "$pid"
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$chroot_dir/run/lighttpd.pid"
}
start_lighttpd
step "lighttpd started with the snippet"

# 6. The small set, imported from the command line as the vornik user; a search over HTTP.
cp -r "$root/tests/fixtures/e2e/import/." "$chroot_dir/var/lib/vornik/import/"
in_root chown -R vornik:www-data /var/lib/vornik/import
in_root runuser -u vornik -- /usr/lib/vornik/vornik.exe import small >"$work/import.log" 2>&1 ||
    { cat "$work/import.log" >&2; check "import small" false; }
base="http://127.0.0.1:$port/vornik"
search() {
    curl -fsS --max-time 30 "$base/vornik.exe?mode=search&find=$1"
}
page="$(search zebra || true)"
first_search=$(date +%s.%N)
step "import small and first search"
check "search for zebra finds zebra.html" grep -q "zebra.html" <<<"$page"
check "logo served beside the program" \
    test "$(curl -s -o /dev/null -w '%{http_code}' "$base/vornikLogo.png")" = 200
check "/vornik/ leads to the home page" \
    sh -c "curl -fsSL --max-time 30 '$base/' | grep -q 'mode=search'"
printf '%s: install to first search: %.1f s\n' "$name" "$(minus "$first_search" "$install_started")" >&2

# 7. Nonsense in the settings: lighttpd still starts its processes, the pages say what is wrong.
cp "$chroot_dir/etc/vornik/vornik.conf" "$work/vornik.conf.good"
stop_lighttpd
sed -i -e 's/^database = .*/database = no such base/' "$chroot_dir/etc/vornik/vornik.conf"
echo 'this line is nonsense' >>"$chroot_dir/etc/vornik/vornik.conf"
check "lighttpd starts with a nonsense settings file" start_lighttpd
page="$(curl -s --max-time 30 "$base/vornik.exe?mode=search&find=zebra" || true)"
echo "$name: the search page with nonsense settings says: $(sed 's/<[^>]*>//g' <<<"$page" | grep -i 'connect\|database' | tr -s ' \n' ' ' | cut -c1-300)" >&2
# Resident, the page says it has no connection and the reason goes to the web server's log.
check "the search page says it has no database connection" grep -q "not connected to the database" <<<"$page"
check "lighttpd's error log names the reason" \
    grep -q "to database 'no such base'" "$chroot_dir/var/log/lighttpd/error.log"
check "the search page finds nothing" lacks zebra.html "$page"
stop_lighttpd
cat "$work/vornik.conf.good" >"$chroot_dir/etc/vornik/vornik.conf"

# 8. Upgrade with a changed setting: the administrator's file is kept.
sed -i 's/^#search_time_limit = 10$/search_time_limit = 7/' "$chroot_dir/etc/vornik/vornik.conf"
sum_before="$(md5sum <"$chroot_dir/etc/vornik/vornik.conf")"
in_root apt-get install -y -q "/tmp/$(basename "$upgrade_deb")" </dev/null >"$work/upgrade.log" 2>&1 ||
    { tail -n 30 "$work/upgrade.log" >&2; exit 1; }
step "upgrade to $upgrade_version"
check "upgraded version installed" \
    test "$(in_root dpkg-query -W -f='${Version}' vornik)" = "$upgrade_version"
check "settings file kept byte for byte" test "$(md5sum <"$chroot_dir/etc/vornik/vornik.conf")" = "$sum_before"
check "changed setting kept" grep -q '^search_time_limit = 7$' "$chroot_dir/etc/vornik/vornik.conf"
check "settings file still root:www-data 0640" \
    same "$(in_root stat -c '%U:%G %a' /etc/vornik/vornik.conf)" "root:www-data 640"
check "no .dpkg-dist or .dpkg-new left" sh -c "! ls '$chroot_dir'/etc/vornik/*.dpkg-* 2>/dev/null"
start_lighttpd
check "search after the upgrade finds zebra.html" sh -c "curl -fsS --max-time 30 '$base/vornik.exe?mode=search&find=zebra' | grep -q zebra.html"
stop_lighttpd

# 9. Purge: what the package made goes, the index stays.
in_root apt-get purge -y -q vornik >"$work/purge.log" 2>&1 || { tail -n 30 "$work/purge.log" >&2; exit 1; }
step "purge"
for path in /etc/vornik /var/lib/vornik /usr/lib/vornik /usr/share/vornik /usr/sbin/vornik-setup \
    /etc/lighttpd/conf-available/50-vornik.conf /etc/lighttpd/conf-enabled/50-vornik.conf; do
    check "purge removed $path" test ! -e "$chroot_dir$path" -a ! -L "$chroot_dir$path"
done
check "purge removed the settings' owner override" \
    sh -c "! chroot '$chroot_dir' dpkg-statoverride --list /etc/vornik/vornik.conf"
check "the database keeps its pages" test "$(in_root mariadb -N -e 'select count(*) from vornik.pages')" -gt 0
check "lighttpd's configuration is valid after the purge" in_root lighttpd -tt -f /etc/lighttpd/package-test.conf

printf '%s: package %s KB (%s KB installed); whole run %.0f s\n' "$name" "$(du -k "$deb" | cut -f1)" \
    "$(dpkg-deb -f "$deb" Installed-Size)" "$(minus "$(date +%s.%N)" "$started")" >&2
if [ "$failures" -gt 0 ]; then
    echo "$name: $failures checks failed" >&2
    exit 1
fi
echo "$name: all checks passed" >&2
