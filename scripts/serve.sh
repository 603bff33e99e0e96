#!/usr/bin/env bash
# Serves the search engine on this machine: installs what is missing, builds the program, lays
# out the import directory and the static files, starts the private MariaDB and lighttpd on
# 127.0.0.1, prints the URL of the home page, and stops both servers on Ctrl-C.
#
# Usage: serve.sh [--port N] [--state-dir DIR] [--import-dir DIR] [--build-dir DIR] [--detach]
#        serve.sh --stop [--state-dir DIR]
#   --port N          port to listen on (default 8080, or $VORNIK_PORT)
#   --state-dir DIR   where the database, web root and server config live (default build/serve)
#   --import-dir DIR  import directory to serve instead of the documentation corpus
#   --build-dir DIR   CMake build directory of the program and its site files (default build)
#   --detach          start both servers and return; stop them later with --stop
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=serve.sh

usage() {
    sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

port="${VORNIK_PORT:-8080}"
state="$root/build/serve"
build="$root/build"
import=
detach=
stop=
while [ $# -gt 0 ]; do
    case "$1" in
        --port) port="$2"; shift 2 ;;
        --state-dir) state="$2"; shift 2 ;;
        --import-dir) import="$2"; shift 2 ;;
        --build-dir) build="$2"; shift 2 ;;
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

stop_servers() {
    if [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        kill "$(cat "$pidfile")"
        echo "$name: web server stopped" >&2
    fi
    rm -f "$pidfile"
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

cat >"$state/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_cgi", "mod_setenv", "mod_accesslog")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$www"
server.pid-file = "$pidfile"
server.errorlog = "$state/lighttpd-error.log"
accesslog.filename = "$state/lighttpd-access.log"
index-file.names = ("vornik.exe")
# The import's and the crawl's progress lines reach the browser as they are written.
server.stream-response-body = 2
cgi.assign = (".exe" => "")
setenv.add-environment = (
    "VORNIK_CONFIG" => "$state/db/vornik.conf",
    "VORNIK_IMPORT_DIR" => "$import/"
)
# The import directory's pages, so that a crawl from the Add/Update Page form has a site to visit.
alias.url = ("/mirror/" => "$import/")
mimetype.assign = (
    ".html" => "text/html", ".htm" => "text/html", ".txt" => "text/plain",
    ".png" => "image/png", ".pdf" => "application/pdf", ".css" => "text/css",
    ".js" => "application/javascript", "" => "application/octet-stream"
)
CONF

if [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
    kill "$(cat "$pidfile")"
    sleep 0.5
fi
lighttpd -f "$state/lighttpd.conf"
for _ in $(seq 1 50); do
    [ -s "$pidfile" ] && break
    sleep 0.1
done
[ -s "$pidfile" ] || { echo "$name: lighttpd did not start, see $state/lighttpd-error.log" >&2; exit 1; }

url="http://127.0.0.1:$port/vornik.exe"
echo "$name: serving $url (import directory $import)" >&2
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
