#!/usr/bin/env bash
# Runs the Debian package's systemd units for real, as an administrator who serves Vornik with
# nginx or Apache would: makes a fresh Debian 12 root with debootstrap (this machine's Debian
# mirror), fetches the packages it needs there, then boots it under systemd with systemd-nspawn
# in a network namespace of its own (loopback only, nothing reaches or listens outside) and,
# with systemd as its init, installs the package with apt, runs vornik-setup, enables
# vornik.socket, and serves the site through nginx and then Apache configured with the README's
# own lines. Checks the search over HTTP, that a second search is answered by the same resident
# processes, that they run as the user vornik with systemd's hardening, that they still write
# the import directory (an import and a crawl through the page), what systemctl stop, restart,
# a killed process and a stop during a crawl do, that the crawl's progress reaches the client
# as it is written, also compressed, and that all of it comes up again at boot.
# Prints the time of each step. Needs root (debootstrap, nspawn); takes three to four minutes,
# most of it debootstrap, besides the package build.
#
# Usage: package-systemd-test.sh [--work DIR] [--keep] [--deb FILE.deb]
#   --work DIR  where the package and the root go (default build/package-systemd-test)
#   --keep      leave the root in place afterwards (it is shut down all the same)
#   --deb FILE  install FILE instead of building the package
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=package-systemd-test.sh

work="$root/build/package-systemd-test"
keep=
deb=
while [ $# -gt 0 ]; do
    case "$1" in
        --work) work="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        --deb) deb="$(realpath "$2")"; shift 2 ;;
        -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "$name: run me as root (debootstrap, systemd-nspawn)" >&2; exit 2; }

"$here/install-deps.sh" package >&2

mkdir -p "$work"
work="$(cd "$work" && pwd)"
machine="$work/root"
step_width=48
source "$here/test-steps.sh"
differ() {
    [ "$1" != "$2" ] || { echo "$name: still '$1'" >&2; return 1; }
}
has() {
    grep -q -- "$1" <<<"$2" || { echo "$name: no '$1' in: $(head -c 300 <<<"$2")" >&2; return 1; }
}

# The booted root: its systemd is the child of systemd-nspawn; commands enter its namespaces.
nspawn_pid=
init_pid=
in_root() {
    nsenter -t "$init_pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
in_chroot() {
    chroot "$machine" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
shut_down() {
    [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null || return 0
    # systemd-nspawn turns a SIGTERM into an orderly shutdown of the root; a second one ends it.
    kill -TERM "$nspawn_pid"
    for _ in $(seq 1 300); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid"
        for _ in $(seq 1 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    fi
    kill -0 "$nspawn_pid" 2>/dev/null && kill -KILL "$nspawn_pid"
    wait "$nspawn_pid" 2>/dev/null || true
    nspawn_pid=
}
cleanup() {
    shut_down
    if [ -z "$keep" ]; then rm -rf "$machine"; fi
}
trap cleanup EXIT

# The first fenced block after the README line holding MARKER: the test serves the site with
# exactly the lines an administrator copies.
readme_block() {
    awk -v marker="$1" '
        found == 0 && index($0, marker) { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```/ { exit }
        found == 2 { print }
    ' "$root/README.md"
}
nginx_lines="$(readme_block '/etc/nginx/snippets/vornik.conf')"
apache_lines="$(readme_block '/etc/apache2/conf-available/vornik.conf')"
[ -n "$nginx_lines" ] && [ -n "$apache_lines" ] ||
    { echo "$name: the README's nginx or Apache lines for the systemd units are not found" >&2; exit 1; }

# 1. The package.
if [ -z "$deb" ]; then
    deb="$("$here/package.sh" --out "$work/package")"
    step "package built and linted"
fi
deb_name="$(basename "$deb")"

# 2. A fresh Debian 12 root with systemd as its init, the packages fetched while it has the
# network; booted, it has only its own loopback.
sources="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep -E '^deb ' || true)
$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
mirror="$(echo "$sources" | grep -oE 'https?://[^ ]*debian/?( |$)' | head -n 1 | tr -d ' ')"
security="$(echo "$sources" | grep -oE 'https?://[^ ]*debian-security/?( |$)' | head -n 1 | tr -d ' ')"
[ -n "$mirror" ] || { echo "$name: no Debian mirror in this machine's apt sources" >&2; exit 1; }
rm -rf "$machine"
debootstrap --variant=minbase --include=systemd-sysv,dbus bookworm "$machine" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
{
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$machine/etc/apt/sources.list"
# What Debian's installer writes and debootstrap does not: the crawl resolves localhost.
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$machine/etc/hosts"
# /tmp is a fresh tmpfs once systemd runs: the package waits in root's home.
cp "$deb" "$machine/root/"
in_chroot apt-get update -qq >/dev/null
in_chroot sh -c "cd /root && apt-get install -y -q --download-only ./$deb_name mariadb-server nginx apache2 curl" \
    >"$work/download.log" 2>&1 || { tail -n 20 "$work/download.log" >&2; exit 1; }
step "fresh Debian 12 root (debootstrap, downloads)"

# Boots the root and waits for the boot to end; sets state to what systemd says of it.
boot_root() {
    # --register/--keep-unit need the host's systemd and D-Bus, which a build machine may lack.
    systemd-nspawn --boot --directory="$machine" --console=pipe --private-network \
        --register=no --keep-unit >"$work/nspawn.log" 2>&1 </dev/null &
    nspawn_pid=$!
    init_pid=
    for _ in $(seq 1 100); do
        # Its first child is a helper that gives way to the root's systemd.
        init_pid="$(pgrep -P "$nspawn_pid" | head -n 1 || true)"
        [ -n "$init_pid" ] && [ "$(cat "/proc/$init_pid/comm" 2>/dev/null)" = systemd ] && break
        init_pid=
        kill -0 "$nspawn_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$init_pid" ] || { echo "$name: systemd-nspawn did not boot the root:" >&2; cat "$work/nspawn.log" >&2; exit 1; }
    # Until its manager answers, systemctl finds no bus; then it waits for the boot to end.
    state=
    for _ in $(seq 1 100); do
        state="$(timeout 60 nsenter -t "$init_pid" -a systemctl is-system-running --wait 2>&1 || true)"
        grep -q 'Failed to connect' <<<"$state" || break
        sleep 0.2
    done
}
boot_root
step "root booted under systemd-nspawn"
check "systemd is the root's init and the system is running" same "$(in_root cat /proc/1/comm) $state" "systemd running"
[ "$state" = running ] || in_root systemctl --failed --no-pager >&2 || true
check "the root has only its loopback interface" \
    same "$(in_root awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev | tr '\n' ' ')" "lo "

# 3. Installed under systemd, without lighttpd, which would take port 80 from nginx and Apache.
install_started=$(date +%s.%N)
first_search=
in_root sh -c "cd /root && apt-get install -y -q --no-install-recommends ./$deb_name mariadb-server curl" \
    >"$work/install.log" 2>&1 || { tail -n 30 "$work/install.log" >&2; exit 1; }
step "apt install ./$deb_name mariadb-server"
check "MariaDB started by its package" same "$(in_root systemctl is-active mariadb)" active
check "the units are installed but neither enabled nor started" \
    same "$(in_root systemctl is-enabled vornik.socket vornik.service 2>&1 | tr '\n' ' ')$(in_root systemctl is-active vornik.socket vornik.service | tr '\n' ' ')" \
    "disabled indirect inactive inactive "
verify="$(in_root systemd-analyze verify --man=no vornik.socket vornik.service 2>&1)"
check "systemd-analyze verify finds nothing in the units" same "$verify" ""
in_root vornik-setup >&2
cp -r "$root/tests/fixtures/e2e/import/." "$machine/var/lib/vornik/import/"
in_root chown -R vornik:www-data /var/lib/vornik/import
in_root systemctl enable --now vornik.socket >&2 2>&1
step "vornik-setup; systemctl enable --now vornik.socket"
# The command line as the service's user, as the README advises for cron jobs.
check "vornik.exe import small as vornik" in_root runuser -u vornik -- /usr/lib/vornik/vornik.exe import small \
    >"$work/import.log" 2>&1
check "vornik.socket listens, vornik.service waits for the first request" \
    same "$(in_root systemctl is-active vornik.socket vornik.service | tr '\n' ' ')" "active inactive "
check "socket /run/vornik/vornik.sock root:www-data 0660" \
    same "$(in_root stat -c '%F %U:%G %a' /run/vornik/vornik.sock)" "socket root:www-data 660"

base=http://127.0.0.1/vornik
get() {
    in_root curl -sS --max-time 120 "$base/$1"
}
pids() {
    in_root pgrep -x vornik.exe | sort -n | tr '\n' ' '
}
# A page only the crawl can find: served by the web server under test, copied by the crawl.
crawl() {
    local word="$1" host="$2"
    echo "<html><head><title>$word</title></head><body>$word lives here</body></html>" \
        >"$machine/var/www/html/$word.html"
    rm -f "$machine/var/lib/vornik/import/$host/index.html"
    in_root curl -sS --max-time 120 -X POST -d "urltopage=$host/$word.html&pages=1&search=Search" \
        "$base/vornik.exe?mode=addpage"
}

# The checks both web servers get: $1 names the server in the messages, $2 is the host the crawl
# asks for (a name, resolved under the service's address family filter, or an address).
serve_checks() {
    local server="$1" host="$2" page first second status
    check "$server: /vornik/ leads to the program" \
        same "$(in_root curl -sS -o /dev/null -w '%{redirect_url}' "$base/")" "$base/vornik.exe"
    check "$server: logo served" \
        same "$(in_root curl -sS -o /dev/null -w '%{http_code} %{content_type}' "$base/vornikLogo.png")" "200 image/png"
    page="$(get 'vornik.exe?mode=search&find=zebra' || true)"
    [ -n "$first_search" ] || first_search=$(date +%s.%N)
    check "$server: search for zebra finds zebra.html" has "zoo.example/animals/zebra.html" "$page"
    first="$(pids)"
    check "$server: two resident vornik.exe processes" same "$(wc -w <<<"$first")" 2
    page="$(get 'vornik.exe?mode=search&find=tiger' || true)"
    check "$server: a second search finds tiger.html" has "zoo.example/animals/tiger.html" "$page"
    check "$server: the second search answered by the same processes" same "$(pids)" "$first"
    check "$server: the processes run as vornik:vornik, also in www-data" \
        same "$(in_root ps -o user=,group=,supgrp= -C vornik.exe | sort -u | tr -s ' ')" "vornik vornik www-data,vornik"

    # The hardening as the processes have it, and what it still lets them write.
    local pid uid gid
    pid="$(in_root pgrep -o -x vornik.exe)"
    check "$server: no capabilities, no new privileges, a system call filter" \
        same "$(in_root grep -E '^(CapEff|NoNewPrivs|Seccomp):' "/proc/$pid/status" | tr -s '\t\n' '  ')" \
        "CapEff: 0000000000000000 NoNewPrivs: 1 Seccomp: 2 "
    uid="$(in_root id -u vornik)"
    gid="$(in_root id -g vornik)"
    check "$server: /usr and /etc read-only in the service's view" \
        same "$(in_root nsenter -t "$pid" -m -S "$uid" -G "$gid" sh -c \
            'for d in /usr/lib/vornik /etc/vornik /var/lib/vornik/import; do
                 if touch "$d/probe" 2>/dev/null; then rm -f "$d/probe"; echo "$d writable"; else echo "$d read-only"; fi
             done' | tr '\n' ' ')" \
        "/usr/lib/vornik read-only /etc/vornik read-only /var/lib/vornik/import writable "

    page="$(get 'vornik.exe?mode=import&size=small' || true)"
    check "$server: the small import through the page" has "Added 12 Pages" "$page"
    page="$(crawl "${server}crawled" "$host" || true)"
    check "$server: a crawl of $host through the page adds the page" has "Adding page $host/${server}crawled.html" "$page"
    check "$server: the crawl's copy written as vornik:www-data 0664" \
        same "$(in_root stat -c '%U:%G %a' "/var/lib/vornik/import/$host/index.html" 2>&1)" "vornik:www-data 664"
    page="$(get "vornik.exe?mode=search&find=${server}crawled" || true)"
    check "$server: the crawled page is found" has "$host/${server}crawled.html" "$page"
    check "$server: the import and the crawl left the same processes" same "$(pids)" "$first"

    # systemctl: stop leaves the socket, whose next request starts the processes anew.
    in_root systemctl stop vornik.service 2>/dev/null
    check "$server: systemctl stop vornik.service ends the processes, the socket stays" \
        same "$(in_root systemctl is-active vornik.socket vornik.service | tr '\n' ' ')$(pids)" "active inactive "
    page="$(get 'vornik.exe?mode=search&find=zebra' || true)"
    check "$server: the next search starts them again" has "zebra.html" "$page"
    second="$(pids)"
    check "$server: as two new processes" same "$(differ "$second" "$first" && wc -w <<<"$second")" 2
    in_root systemctl restart vornik.service
    page="$(get 'vornik.exe?mode=search&find=zebra' || true)"
    check "$server: after systemctl restart a search finds zebra.html" has "zebra.html" "$page"
    check "$server: from new processes" differ "$(pids)" "$second"
    # A process that dies takes the set down and systemd starts it again.
    local restarts
    restarts="$(in_root systemctl show -p NRestarts --value vornik.service)"
    second="$(pids)"
    in_root kill -KILL "$(in_root pgrep -o -x vornik.exe)"
    for _ in $(seq 1 50); do
        [ "$(in_root systemctl show -p NRestarts --value vornik.service)" != "$restarts" ] &&
            [ "$(pids | wc -w)" -eq 2 ] && break
        sleep 0.2
    done
    check "$server: a killed vornik.exe makes systemd restart the service" \
        same "$(in_root systemctl show -p NRestarts --value vornik.service) $(in_root systemctl is-active vornik.service)" \
        "$((restarts + 1)) active"
    check "$server: with two new processes" same "$(differ "$(pids)" "$second" && pids | wc -w)" 2
    page="$(get 'vornik.exe?mode=search&find=zebra' || true)"
    check "$server: and the search answers again" has "zebra.html" "$page"
    in_root systemctl stop vornik.socket 2>/dev/null
    status="$(in_root curl -s -o /dev/null -w '%{http_code}' "$base/vornik.exe?mode=search&find=zebra" || true)"
    check "$server: systemctl stop vornik.socket stops both; the web server answers $status" \
        same "$(in_root systemctl is-active vornik.socket vornik.service | tr '\n' ' ')$(pids)" "inactive inactive "
    in_root systemctl start vornik.socket
    page="$(get 'vornik.exe?mode=search&find=zebra' || true)"
    check "$server: started again, the search answers" has "zebra.html" "$page"
}

# 4. nginx with the README's lines in the default site.
in_root apt-get install -y -q nginx >"$work/nginx.log" 2>&1 || { tail -n 30 "$work/nginx.log" >&2; exit 1; }
printf '%s\n' "$nginx_lines" >"$machine/etc/nginx/snippets/vornik.conf"
sed -i 's|^\tserver_name _;|&\n\tinclude snippets/vornik.conf;|' "$machine/etc/nginx/sites-available/default"
check "nginx: the default site includes snippets/vornik.conf" \
    grep -q 'include snippets/vornik.conf;' "$machine/etc/nginx/sites-available/default"
check "nginx: configuration valid" in_root nginx -t -q
in_root systemctl restart nginx
step "nginx installed and configured"
serve_checks nginx 127.0.0.1
listing="$(get 'vornik.exe?mode=showpages' || true)"
step "nginx checks"

# 5. Apache with mod_proxy_fcgi and the README's lines as a configuration of their own.
in_root systemctl disable --now nginx >/dev/null 2>&1
in_root apt-get install -y -q apache2 >"$work/apache.log" 2>&1 || { tail -n 30 "$work/apache.log" >&2; exit 1; }
in_root a2enmod -q proxy_fcgi >&2
printf '%s\n' "$apache_lines" >"$machine/etc/apache2/conf-available/vornik.conf"
in_root a2enconf -q vornik >&2
check "Apache: configuration valid" in_root apache2ctl -t
in_root systemctl restart apache2
step "Apache installed and configured"
page="$(get 'vornik.exe?mode=showpages' || true)"
check "Apache: the page listing is byte for byte nginx's" same "$(md5sum <<<"$page")" "$(md5sum <<<"$listing")"
serve_checks Apache localhost
step "Apache checks"

# 6. Stopped during a crawl: libfcgi ends a process at SIGTERM only between requests, so the stop
# waits for the change child to finish its crawl (systemd kills it after TimeoutStopSec).
in_root a2enmod -q ratelimit >&2
printf '<Location /slow/>\n    SetOutputFilter RATE_LIMIT\n    SetEnv rate-limit 2\n</Location>\n' \
    >"$machine/etc/apache2/conf-available/vornik-test-slow.conf"
in_root a2enconf -q vornik-test-slow >&2
in_root systemctl restart apache2
mkdir -p "$machine/var/www/html/slow"
{
    echo '<html><head><title>slow</title></head><body>'
    echo 'slowpoke'
    # Random text, which compression leaves about as long: some seconds at 2 KB a second.
    head -c 8000 /dev/urandom | base64 -w 64
    echo '</body></html>'
} >"$machine/var/www/html/slow/page.html"
# Asked for compressed as a browser does; each line is stamped with the time it arrives.
in_root curl -sS -N --compressed --max-time 120 -D /root/slow-crawl.headers -X POST \
    -d "urltopage=127.0.0.1/slow/page.html&pages=1&search=Search" "$base/vornik.exe?mode=addpage" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$work/slow-crawl.html" &
crawl_pid=$!
for _ in $(seq 1 100); do [ "$(pids | wc -w)" -eq 3 ] && break; sleep 0.1; done
check "a crawl runs in a third, change process" same "$(pids | wc -w)" 3
stop_started=$(date +%s.%N)
in_root systemctl stop vornik.service 2>/dev/null
stop_took="$(minus "$(date +%s.%N)" "$stop_started")"
wait "$crawl_pid" || true
check "systemctl stop during a crawl waited for it ($stop_took s): the page is added" \
    has "Added 1 Pages" "$(cat "$work/slow-crawl.html")"
check "and no process is left" same "$(pids)" ""
crawling_at="$(awk '/Crawling from/ { print $1; exit }' "$work/slow-crawl.html")"
added_at="$(awk '/Added 1 Pages/ { print $1; exit }' "$work/slow-crawl.html")"
check "Apache compressed the crawl page" grep -qi '^content-encoding: gzip' "$machine/root/slow-crawl.headers"
check "the crawl's progress reached the client as it was written ($(minus "${added_at:-0}" "${crawling_at:-0}") s apart)" \
    awk -v a="${added_at:-0}" -v b="${crawling_at:-0}" 'BEGIN { exit !(b > 0 && a - b >= 1) }'
page="$(get 'vornik.exe?mode=search&find=slowpoke' || true)"
check "the slow page is found after the next start" has "127.0.0.1/slow/page.html" "$page"
step "stop during a crawl"

# 7. Booted again: the socket and Apache come up enabled, and the first request starts the rest.
shut_down
boot_root
step "root booted again"
check "after a reboot the system is running, vornik.socket and Apache active" \
    same "$state $(in_root systemctl is-active vornik.socket apache2 vornik.service | tr '\n' ' ')" \
    "running active active inactive "
page="$(get 'vornik.exe?mode=search&find=zebra' || true)"
check "after a reboot the search finds zebra.html" has "zebra.html" "$page"

in_root journalctl -u vornik.service -u vornik.socket --no-pager >"$work/journal.txt" 2>&1 || true
shut_down
step "root shut down"
printf '%s: install to first search (through nginx, started by the socket) %.1f s\n' "$name" \
    "$(minus "$first_search" "$install_started")" >&2
printf '%s: whole run %.0f s\n' "$name" "$(minus "$(date +%s.%N)" "$started")" >&2
if [ "$failures" -gt 0 ]; then
    echo "$name: $failures checks failed (the units' journal: $work/journal.txt)" >&2
    exit 1
fi
echo "$name: all checks passed" >&2
