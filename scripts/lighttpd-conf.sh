#!/usr/bin/env bash
# Writes to standard output the lighttpd configuration that scripts/serve.sh runs: the program
# resident under mod_fastcgi (two processes started by lighttpd, bin-path) or, with --cgi, as
# CGI; progress lines passed on as they are written; loopback only.
#
# Usage: lighttpd-conf.sh --port N --www DIR --state DIR --config FILE --import-dir DIR
#                         [--procs N] [--cgi] [--excerpts]
#   --www DIR         document root holding vornik.exe and the static files
#   --state DIR       where the pid file, the logs and the FastCGI socket go
#   --config FILE     the program's VORNIK_CONFIG
#   --import-dir DIR  the program's VORNIK_IMPORT_DIR, also served as /mirror/
#   --procs N         resident processes (default 2)
#   --excerpts        the program runs with excerpts = yes (VORNIK_EXCERPTS)
set -euo pipefail
name=lighttpd-conf.sh

port= www= state= config= import= cgi= procs=2 excerpts=
while [ $# -gt 0 ]; do
    case "$1" in
        --port) port="$2"; shift 2 ;;
        --www) www="$2"; shift 2 ;;
        --state) state="$2"; shift 2 ;;
        --config) config="$2"; shift 2 ;;
        --import-dir) import="$2"; shift 2 ;;
        --procs) procs="$2"; shift 2 ;;
        --cgi) cgi=1; shift ;;
        --excerpts) excerpts=', "VORNIK_EXCERPTS" => "yes"'; shift ;;
        -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
for value in "$port" "$www" "$state" "$config" "$import"; do
    [ -n "$value" ] || { echo "$name: --port, --www, --state, --config and --import-dir are needed" >&2; exit 2; }
done
case "$port$procs" in
    *[!0-9]*) echo "$name: port and procs must be numbers: $port, $procs" >&2; exit 2 ;;
esac

if [ -n "$cgi" ]; then
    modules='"mod_cgi", "mod_setenv"'
    program_conf="cgi.assign = (\".exe\" => \"\")
setenv.add-environment = (
    \"VORNIK_CONFIG\" => \"$config\",
    \"VORNIK_IMPORT_DIR\" => \"$import/\"$excerpts
)"
else
    modules='"mod_fastcgi"'
    # Resident processes (two by default), each of which hands a change to a child process of its own and
    # goes on answering. They read their settings once, from bin-environment.
    program_conf="fastcgi.server = (\"/vornik.exe\" => ((
    \"socket\" => \"$state/vornik.sock\",
    \"bin-path\" => \"$www/vornik.exe\",
    \"max-procs\" => $procs,
    \"check-local\" => \"disable\",
    \"bin-environment\" => (
        \"VORNIK_CONFIG\" => \"$config\",
        \"VORNIK_IMPORT_DIR\" => \"$import/\"$excerpts
    )
)))"
fi

cat <<CONF
server.modules = ("mod_alias", $modules, "mod_accesslog")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$www"
server.pid-file = "$state/lighttpd.pid"
server.errorlog = "$state/lighttpd-error.log"
accesslog.filename = "$state/lighttpd-access.log"
index-file.names = ("vornik.exe")
# The import's and the crawl's progress lines reach the browser as they are written.
server.stream-response-body = 2
$program_conf
# The import directory's pages, so that a crawl from the Add/Update Page form has a site to visit.
alias.url = ("/mirror/" => "$import/")
mimetype.assign = (
    ".html" => "text/html", ".htm" => "text/html", ".txt" => "text/plain",
    ".png" => "image/png", ".pdf" => "application/pdf", ".css" => "text/css",
    ".js" => "application/javascript", "" => "application/octet-stream"
)
CONF
