#!/usr/bin/env bash
# Serves the search engine on this machine: installs what is missing, builds the program, lays
# out the import directory and the static files, starts the private MariaDB and lighttpd on
# 127.0.0.1, prints the URL of the home page, and stops both servers on Ctrl-C. lighttpd runs
# the program resident (FastCGI, two processes) unless --cgi asks for a process per request.
#
# Usage: serve.sh [--port N] [--state-dir DIR] [--import-dir DIR] [--build-dir DIR] [--cgi]
#                 [--excerpts] [--detach]
#        serve.sh --stop [--state-dir DIR]
#   --port N          port to listen on (default 8080, or $VORNIK_PORT)
#   --state-dir DIR   where the database, web root and server config live (default build/serve)
#   --import-dir DIR  import directory to serve instead of the documentation corpus
#   --build-dir DIR   CMake build directory of the program and its site files (default build)
#   --cgi             run the program as CGI, one process per request
#   --excerpts        run it with excerpts = yes (VORNIK_EXCERPTS)
#   --detach          start both servers and return; stop them later with --stop
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=serve.sh

usage() {
    sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

port="${VORNIK_PORT:-8080}"
state="$root/build/serve"
build="$root/build"
import=
detach=
stop=
cgi=
excerpts=
while [ $# -gt 0 ]; do
    case "$1" in
        --port) port="$2"; shift 2 ;;
        --state-dir) state="$2"; shift 2 ;;
        --import-dir) import="$2"; shift 2 ;;
        --build-dir) build="$2"; shift 2 ;;
        --cgi) cgi=1; shift ;;
        --excerpts) excerpts=1; shift ;;
        --detach) detach=1; shift ;;
        --stop) stop=1; shift ;;
        -h|--help) usage 0 ;;
        *) echo "$name: unknown argument $1" >&2; usage ;;
    esac
done
mkdir -p "$state"
state="$(cd "$state" && pwd)"
www="$state/www"
pidfile="$state/lighttpd.pid"

# lighttpd stops the resident processes it started; waiting for it leaves no process of an
# old build behind on the sockets, which the next lighttpd would otherwise reuse.
stop_lighttpd() {
    if [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        local pid
        pid="$(cat "$pidfile")"
        kill "$pid"
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        echo "$name: web server stopped" >&2
    fi
    rm -f "$pidfile" "$state"/vornik.sock-*
}

stop_servers() {
    stop_lighttpd
    "$here/db.sh" stop "$state/db"
}

if [ -n "$stop" ]; then
    stop_servers
    exit 0
fi

case "$port" in
    ''|*[!0-9]*) echo "$name: port must be a number: $port" >&2; exit 2 ;;
esac

"$here/install-deps.sh" build serve docs
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Build output goes to stderr: stdout carries only the URL, for scripts that start the site.
cmake --build "$build" -j"$(nproc)" --target vornik site_files >&2

if [ -z "$import" ]; then
    import="$state/import"
    "$here/make-corpus.sh" "$import"
fi
import="$(cd "$import" && pwd)"

"$here/db.sh" start "$state/db"

rm -rf "$www"
mkdir -p "$www"
cp "$build/vornik.exe" "$www/"
cp -r "$build/site/." "$www/"

"$here/lighttpd-conf.sh" --port "$port" --www "$www" --state "$state" \
    --config "$state/db/vornik.conf" --import-dir "$import" ${cgi:+--cgi} ${excerpts:+--excerpts} \
    >"$state/lighttpd.conf"

stop_lighttpd
lighttpd -f "$state/lighttpd.conf"
for _ in $(seq 1 50); do
    [ -s "$pidfile" ] && break
    sleep 0.1
done
[ -s "$pidfile" ] || { echo "$name: lighttpd did not start, see $state/lighttpd-error.log" >&2; exit 1; }

url="http://127.0.0.1:$port/vornik.exe"
echo "$name: serving $url as $([ -n "$cgi" ] && echo CGI || echo FastCGI) (import directory $import)" >&2
echo "$url"

if [ -n "$detach" ]; then
    exit 0
fi
trap 'stop_servers; exit 0' INT TERM
echo "$name: press Ctrl-C to stop" >&2
while kill -0 "$(cat "$pidfile" 2>/dev/null || echo 0)" 2>/dev/null; do
    sleep 1
done
stop_servers
