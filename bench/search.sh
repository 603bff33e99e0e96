#!/usr/bin/env bash
# Times searches over the large corpus. Starts its own private database, builds the corpus when
# it is missing, imports the 2997 pages once through the program, then in one run:
#  1. the cold start of a CGI request: a trivial process, the program without a database, the
#     home page; the dynamic loader's share, and the program with cgicc linked statically (and
#     --baseline-cgi-exe);
#  2. the expensive searches ("%", "function %", 1000 words, 33 frequent words, a huge range):
#     time and peak memory of the program, as whole CGI runs;
#  3. the queries of bench/search-queries.txt as whole CGI runs (median, 95th percentile,
#     slowest, selects, CPU of the program and of the server);
#  4. the statements alone: the searches of the same list run in one process over one
#     persistent connection (no process start, no HTTP), with a checksum of each page;
#  5. the same queries through one lighttpd on 127.0.0.1 for three set-ups side by side: the
#     resident program (mod_fastcgi, bin-path, 2 processes), the plain CGI program (mod_cgi), and
#     Xapian's omega CGI over an omindex index of the same 2997 pages, as the peer; medians, 95th
#     percentiles, slowest and the ratios to omega.
# Installs what it needs with scripts/install-deps.sh (build, serve, bench: xapian-omega).
# The resident set-up needs a vornik.exe with FastCGI mode (linked with libfcgi, serving
# requests when started on a listening socket); without it that set-up is left out and says so.
#
# Usage: bench/search.sh [--rounds N] [--corpus DIR] [--build DIR] [--port N]
#                        [--resident-exe PATH] [--baseline-exe PATH] [--baseline-cgi-exe PATH]
#                        [--http-only] [--keep]
#                        [--rank-index | --plain-table] [--copies N]
#                        [--engine innodb|myisam] [--queries FILE] [--no-statements]
#                        [--no-build]
#   --rounds N            rounds per query (default 20; the expensive searches run 3)
#   --http-only           only the statements alone and the set-ups behind lighttpd (steps 4
#                         and 5 above)
#   --resident-exe PATH   the program for the resident set-up (default: the one built here)
#   --baseline-exe PATH   another build as a fourth set-up, resident like the first, so two
#                         builds are compared in one run on the same load (before the peer)
#   --baseline-cgi-exe PATH  another build as a plain CGI set-up beside ours (cgi-base), so two
#                         builds' CGI starts are compared in one run on the same load
#   --port N              lighttpd's port on 127.0.0.1 (default 18480)
#   --keep                leave the database running in its temp folder (printed) for a later look
#   --rank-index          the tables made with rank_index = yes (a second words index) before the
#                         import, for every set-up of ours (the default)
#   --plain-table         the tables made with rank_index = no (only the word index)
#   --copies N            import N copies of the corpus (the first as it is, the others under
#                         top folders copy2/ ... copyN/), for omega too: how searches grow with
#                         the index
#   --engine E            the tables made on engine E (table_engine); the default is InnoDB
#   --queries FILE        the queries of steps 3 to 5 (default bench/search-queries.txt)
#   --no-statements       leaves out step 4 (bench/growth.sh uses the set-ups behind lighttpd)
#   --no-build            takes vornik.exe and bench/search_bench from --build as they are
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=search.sh
rounds=20
corpus=/tmp/vornik-corpus
build="$root/build-bench"
port=18480
resident_exe=
baseline_exe=
baseline_cgi_exe=
http_only=
keep=
copies=1
queries="$here/search-queries.txt"
statements=1
no_build=
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --resident-exe) resident_exe="$2"; shift 2 ;;
        --baseline-exe) baseline_exe="$2"; shift 2 ;;
        --baseline-cgi-exe) baseline_cgi_exe="$2"; shift 2 ;;
        --http-only) http_only=1; shift ;;
        --keep) keep=1; shift ;;
        --rank-index) export VORNIK_RANK_INDEX=yes; shift ;;
        --engine) export VORNIK_TABLE_ENGINE="$2"; shift 2 ;;
        --plain-table) export VORNIK_RANK_INDEX=no; shift ;;
        --copies) copies="$2"; shift 2 ;;
        --queries) queries="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
        --no-statements) statements=; shift ;;
        --no-build) no_build=1; shift ;;
        -h|--help) sed -n '2,45p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done

"$root/scripts/install-deps.sh" build serve bench
"$root/scripts/make-corpus.sh" "$corpus"
if [ -z "$no_build" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_BENCH=ON >/dev/null
    cmake --build "$build" -j2 --target vornik search_bench statement_bench >/dev/null
fi
exe="$build/vornik.exe"
driver="$build/bench/search_bench"
[ -n "$resident_exe" ] || resident_exe="$exe"

work="$(mktemp -d)"
lighttpd_pid=
cleanup() {
    if [ -n "$lighttpd_pid" ]; then kill "$lighttpd_pid" 2>/dev/null || true; fi
    if [ -n "$keep" ]; then
        echo "$name: database kept running in $work/db (stop: scripts/db.sh stop $work/db)" >&2
    else
        "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
        rm -rf "$work"
    fi
}
trap cleanup EXIT
"$root/scripts/db.sh" start "$work/db" --default-settings 2>/dev/null
if [ "$copies" -gt 1 ]; then
    # Symbolic links: the copies cost no disk, and each is a page of its own to both indexers.
    mkdir -p "$work/corpus"
    for entry in "$corpus"/*; do ln -s "$entry" "$work/corpus/"; done
    rm "$work/corpus/table_large.txt"
    cp "$corpus/table_large.txt" "$work/corpus/table_large.txt"
    for ((copy = 2; copy <= copies; copy++)); do
        mkdir -p "$work/corpus/copy$copy"
        for entry in "$corpus"/*/; do ln -s "${entry%/}" "$work/corpus/copy$copy/"; done
        sed "s|^|copy$copy/|" "$corpus/table_large.txt" >>"$work/corpus/table_large.txt"
    done
    corpus="$work/corpus"
fi
expected_pages=$((2997 * copies))
export VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$corpus/"
# An import is an administrator's request: one from the machine itself.
export REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1

# The program makes the tables, so they have the layout its settings give.
QUERY_STRING="mode=dbreset" "$exe" >/dev/null 2>"$work/reset.err"
echo "$name: importing the large corpus" >&2
import_start=$(date +%s%N)
QUERY_STRING="mode=import&size=large" "$exe" >/dev/null 2>"$work/import.err"
import_ms=$((($(date +%s%N) - import_start) / 1000000))
pages=$(mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik -e "select count(*) from pages")
words=$(mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik -e "select count(*) from words")
echo "$name: $pages pages, $words word rows, imported in $import_ms ms" >&2
if [ "$pages" -ne "$expected_pages" ]; then
    echo "$name: the import stored $pages pages instead of $expected_pages; see $work/import.err" >&2
    exit 1
fi
server=$(cat "$work/db/mysqld.pid")

# 1. Cold start: the same driver runs a trivial program, then ours without a database (start-up,
# settings, request parsing and page output; the count's connect fails at once), then the home
# page (one connection and one count statement). The same program with cgicc's static archive
# linked in (Debian ships libcgicc.a; MySQL++ has no static archive, and libmariadb comes in with
# it as a shared library anyway) shows what static linking can save; --baseline-cgi-exe, another
# build's start.
if [ -z "$http_only" ]; then
static_exe="$work/vornik-static-cgicc.exe"
(cd "$build" && $(sed -e "s# -o vornik.exe # -o $static_exe #" \
    -e 's#/usr/lib/x86_64-linux-gnu/libcgicc.so#/usr/lib/x86_64-linux-gnu/libcgicc.a#' \
    CMakeFiles/vornik.dir/link.txt))
programs=("$exe" "$static_exe")
labels=("" "  the same, cgicc static")
if [ -n "$baseline_cgi_exe" ]; then
    programs+=("$baseline_cgi_exe")
    labels+=("  the baseline build")
fi
printf 'start\tmode=\n' >"$work/home.txt"
echo "== cold start: ms per request ($rounds rounds)"
printf '%-26s %8s %8s %8s\n' "" median p95 max
row() { printf '%-26s %s\n' "$1" "$(sed -n '2p' | awk '{print $4, $5, $6}' | xargs printf '%8s %8s %8s')"; }
"$driver" /bin/true "$work/home.txt" "$rounds" | row "trivial process"
for i in "${!programs[@]}"; do
    VORNIK_DB_HOST=/nonexistent/mysqld.sock "$driver" "${programs[$i]}" "$work/home.txt" \
        "$rounds" 2>/dev/null | row "${labels[$i]:-program, no database}"
done
for i in "${!programs[@]}"; do
    "$driver" "${programs[$i]}" "$work/home.txt" "$rounds" "$server" | row "${labels[$i]:-home page}"
done
for i in "${!programs[@]}"; do
    QUERY_STRING=mode= VORNIK_DB_HOST=/nonexistent/mysqld.sock LD_DEBUG=statistics \
        "${programs[$i]}" 2>&1 >/dev/null |
        grep -E "total startup time|number of relocations:|final number" |
        sed -e "s#^ *[0-9]*: *#  $(basename "${programs[$i]}"): #" -e 's/[[:space:]]\+/ /g'
done
echo

# 2. The expensive searches: time and the program's peak resident memory.
{
    printf 'word\tmode=search&find=%%25\n'
    printf 'word\tmode=search&find=function%%20%%25\n'
    printf 'word\tmode=search&find='; for _ in $(seq 1000); do printf 'function%%20'; done; printf '\n'
    printf 'word\tmode=search&find='
    for w in function using return used documentation functions index search block case support \
        contents information value data code without modules var default database none version \
        previous false values type prev create license available update itself; do
        printf '%s%%20' "$w"
    done
    printf '\n'
    printf 'phrase\tmode=search&find=%%22%%25%%22\n'
    printf 'word\tmode=search&find=%%25&start=-5&end=2147483647\n'
} >"$work/expensive.txt"
echo "== expensive searches over $pages pages (whole CGI runs, 3 rounds; the 1000-word and the"
echo "   33-word search are shown cut; the last line asks for every row of \"%\")"
"$driver" "$exe" "$work/expensive.txt" 3 "$server" | sed '/^$/,$d'
echo

# 3. The list of queries as whole CGI runs.
echo "== search queries over $pages pages (whole CGI runs)"
"$driver" "$exe" "$queries" "$rounds" "$server"
echo
fi

# 4. The statements alone, over one connection.
if [ -n "$statements" ]; then
echo "== the same queries, statements only: one process, one persistent connection"
"$build/bench/statement_bench" "$queries" "$rounds"
echo
fi

# 5. Three set-ups behind one lighttpd on loopback.
echo "$name: indexing the same pages with omindex" >&2
mkdir -p "$work/omega-pages" "$work/omega-data" "$work/omega-log"
while IFS= read -r page; do
    mkdir -p "$work/omega-pages/$(dirname "$page")"
    ln -s "$corpus/$page" "$work/omega-pages/$page"
done <"$corpus/table_large.txt"
index_start=$(date +%s%N)
omindex --db "$work/omega-data/default" --url / --follow "$work/omega-pages" >"$work/omindex.log" 2>&1
index_ms=$((($(date +%s%N) - index_start) / 1000000))
omega_docs=$(xapian-delve "$work/omega-data/default" 2>/dev/null | sed -n 's/^number of documents = //p')
echo "$name: omindex: ${omega_docs:-?} documents in $index_ms ms" >&2
# Omega's own templates, and "wildcard": its query page with the wildcard turned on, which
# omega leaves off by default ("sel*" would find no word otherwise).
mkdir -p "$work/omega-templates"
for template in /usr/share/xapian-omega/templates/*; do
    ln -s "$template" "$work/omega-templates/"
done
printf '$set{flag_wildcard,true}$include{query}' >"$work/omega-templates/wildcard"
cat >"$work/omega.conf" <<CONF
database_dir $work/omega-data
template_dir $work/omega-templates
log_dir $work/omega-log
CONF

www="$work/www"
mkdir -p "$www/cgi" "$www/fcgi" "$www/omega"
cp "$exe" "$www/cgi/vornik.exe"
cp "$resident_exe" "$www/fcgi/vornik.exe"
ln -s /usr/lib/cgi-bin/omega/omega "$www/omega/omega"
# One mod_fastcgi entry: the program under path, spawned by lighttpd on a socket of its own.
fastcgi_entry() {
    printf '"%s" => ((
    "socket" => "%s",
    "bin-path" => "%s",
    "max-procs" => 2,
    "check-local" => "disable",
    "bin-environment" => (
        "VORNIK_CONFIG" => "%s",
        "VORNIK_IMPORT_DIR" => "%s/"
    )
))' "$1" "$2" "$www$1" "$VORNIK_CONFIG" "$corpus"
}
setups=()
fastcgi_entries=()
if ldd "$www/fcgi/vornik.exe" | grep libfcgi >/dev/null; then
    fastcgi_entries+=("$(fastcgi_entry /fcgi/vornik.exe "$work/vornik.sock")")
    setups+=("resident:vornik:/fcgi/vornik.exe")
else
    echo "$name: resident set-up left out: $resident_exe has no FastCGI mode (not linked with" \
        "libfcgi); pass --resident-exe with a build that has it" >&2
fi
setups+=("cgi:vornik:/cgi/vornik.exe")
if [ -n "$baseline_cgi_exe" ]; then
    mkdir -p "$www/cgi-base"
    cp "$baseline_cgi_exe" "$www/cgi-base/vornik.exe"
    setups+=("cgi-base:vornik:/cgi-base/vornik.exe")
fi
if [ -n "$baseline_exe" ]; then
    mkdir -p "$www/baseline"
    cp "$baseline_exe" "$www/baseline/vornik.exe"
    fastcgi_entries+=("$(fastcgi_entry /baseline/vornik.exe "$work/baseline.sock")")
    setups+=("baseline:vornik:/baseline/vornik.exe")
fi
setups+=("omega:omega:/omega/omega")
fastcgi_conf=
if [ ${#fastcgi_entries[@]} -gt 0 ]; then
    fastcgi_conf="fastcgi.server = ($(IFS=,; echo "${fastcgi_entries[*]}"))"
fi
cat >"$work/lighttpd.conf" <<CONF
server.modules = ("mod_fastcgi", "mod_cgi", "mod_setenv")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$www"
server.errorlog = "$work/lighttpd-error.log"
cgi.assign = (".exe" => "", "/omega" => "")
setenv.add-environment = (
    "VORNIK_CONFIG" => "$VORNIK_CONFIG",
    "VORNIK_IMPORT_DIR" => "$corpus/",
    "OMEGA_CONFIG_FILE" => "$work/omega.conf"
)
$fastcgi_conf
CONF
lighttpd -D -f "$work/lighttpd.conf" 2>>"$work/lighttpd-error.log" &
lighttpd_pid=$!
for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
kill -0 "$lighttpd_pid" 2>/dev/null ||
    { echo "$name: lighttpd did not start:" >&2; cat "$work/lighttpd-error.log" >&2; exit 1; }
echo "== the same queries over HTTP on loopback, one lighttpd, set-ups side by side"
"$driver" --http "$port" "$queries" "$rounds" "${setups[@]}"
kill "$lighttpd_pid"
wait "$lighttpd_pid" 2>/dev/null || true
lighttpd_pid=
