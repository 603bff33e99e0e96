#!/usr/bin/env bash
# Times a crawl of the corpus mirror through the CGI program beside ht://Dig's htdig and wget's
# recursive mirror, in one run, on the same server and from the same start page. lighttpd on
# 127.0.0.1 serves the corpus; ours posts the Add/Update Page form (mode=addpage) for N pages
# from www.postgresql.org/docs/15/index.html into a fresh import directory and freshly made
# tables, once with its default fetches in flight ("ours") and once fetching one page at a time
# (VORNIK_CRAWL_PARALLEL=1, "ours1"). htdig -i starts from the same page with server_max_docs N,
# limited to that server, its other settings left as they are (a HEAD before each GET) but for
# max_doc_size, raised so that it reads whole pages as ours does. wget has no page limit, so a
# first, untimed wget run notes the sizes of the files in the order fetched, and the timed run
# gets --quota = the bytes of its first N files less one: it stops right after its Nth file. The
# private MariaDB runs first with the server's default settings, then with the tuned settings of
# scripts/db.sh; the peers use no database and run in the default-settings rounds. In those
# rounds ours, ours1 and htdig also crawl D pages through bench/delay_proxy, which holds each
# request for MS milliseconds, as a distant site answers ("slow" rows). Prints each round, then
# per settings the medians of pages/s and the ratios ours/htdig, ours/wget and ours/ours1.
# --gzip measures bytes instead: ours crawls the same N pages from a lighttpd with mod_deflate
# (text compressed for a request that accepts gzip) and from one without, both logging the bytes
# they send (%O: header and body), on the default settings, and prints the medians.
#
# Then the re-crawl rounds, on a copy of www.postgresql.org served by a second lighttpd that logs
# the bytes it sends: ours crawls N pages from the command line, re-crawls them unchanged
# (`recrawl --pages N`), and re-crawls them after 50 of the crawled pages were edited (a new word
# added, the file's time moved on) and 10 deleted on the server; htdig -i crawls the same N pages
# and its update run (htdig without -i over its previous database) follows each change. After the
# edit the index must hold the new word on exactly the edited pages and none of the deleted ones.
# Prints each step's seconds and bytes, then the medians: unchanged re-crawl against the first
# crawl and against htdig's update, and its bytes as a share of the first crawl's.
#
# Usage: bench/crawl.sh [--pages N] [--runs N] [--corpus DIR] [--build DIR] [--default-only]
#                       [--delay-ms MS (100)] [--delay-pages D (200)] [--recrawl-only] [--gzip]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
name=crawl.sh
pages=500
runs=3
corpus=/tmp/vornik-corpus
build="$root/build"
settingsList=(default tuned)
delayMs=100
delayPages=200
recrawlOnly=
gzipRounds=
while [ $# -gt 0 ]; do
    case "$1" in
        --pages) pages="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --corpus) corpus="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --default-only) settingsList=(default); shift ;;
        --delay-ms) delayMs="$2"; shift 2 ;;
        --delay-pages) delayPages="$2"; shift 2 ;;
        --recrawl-only) recrawlOnly=1; shift ;;
        -h|--help) sed -n '2,31p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
        --gzip) gzipRounds=1; shift ;;
        *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
done
for value in "$pages" "$runs" "$delayMs" "$delayPages"; do
    case "$value" in
        ''|*[!0-9]*|0) echo "$name: --pages, --runs, --delay-ms and --delay-pages take positive numbers" >&2; exit 2 ;;
    esac
done

missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v wget >/dev/null || missing+=(wget)
if [ ${#missing[@]} -gt 0 ]; then
    echo "$name: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$root/scripts/install-deps.sh" build serve bench
"$root/scripts/make-corpus.sh" "$corpus"
corpus="$(cd "$corpus" && pwd)"
cmake -S "$root" -B "$build" -DVORNIK_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target vornik delay_proxy >/dev/null
exe="$build/vornik.exe"

work="$(mktemp -d)"
lighttpdPid=
proxyPid=
siteLighttpdPid=
cleanup() {
    [ -n "$siteLighttpdPid" ] && kill "$siteLighttpdPid" 2>/dev/null && wait "$siteLighttpdPid" 2>/dev/null
    # The proxy ends on SIGTERM with its status, which must not end the clean-up.
    if [ -n "$proxyPid" ] && kill "$proxyPid" 2>/dev/null; then wait "$proxyPid" 2>/dev/null || true; fi
    [ -n "$lighttpdPid" ] && kill "$lighttpdPid" 2>/dev/null && wait "$lighttpdPid" 2>/dev/null
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# A free port on loopback: ask the kernel for one through a throw-away listener.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo 18080)
cat >"$work/lighttpd.conf" <<CONF
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$corpus"
server.errorlog = "$work/lighttpd-error.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", "" => "application/octet-stream")
CONF
lighttpd -D -f "$work/lighttpd.conf" &
lighttpdPid=$!
for _ in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
base="http://127.0.0.1:$port/www.postgresql.org/docs/15/index.html"
echo "$name: lighttpd on port $port serving $corpus; crawling $pages pages from $base" >&2
echo "$name: load average before the runs: $(cut -d" " -f1-3 /proc/loadavg)" >&2

# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}
# Runs wget's recursive mirror into a fresh directory; its file lines (-nv) go to the file $1.
mirror() {
    local log=$1
    shift
    rm -rf "$work/wget"
    wget --recursive --level=inf --no-parent --accept html,htm -e robots=off -nv \
        --directory-prefix="$work/wget" "$@" "$base" 2>"$log" || true
}
# Bytes of each file wget fetched, one a line, in order.
fileSizes() {
    sed -n 's/.* \[\([0-9]*\)\(\/[0-9]*\)\{0,1\}\] -> .*/\1/p' "$1"
}

if [ -n "$gzipRounds" ]; then
    quota=0
elif [ -z "$recrawlOnly" ]; then
    mirror "$work/calibration.txt"
    quota=$(fileSizes "$work/calibration.txt" | awk -v n="$pages" 'NR <= n { s += $1 } END { print s - 1 }')
    echo "$name: wget mirrors $(fileSizes "$work/calibration.txt" | wc -l) files in all; --quota=$quota for the first $pages" >&2
fi

body="urltopage=$(printf '%s' "$base" | sed 's/:/%3A/g; s|/|%2F|g')&pages=$pages&search=Search"
cat >"$work/htdig.conf" <<CONF
database_dir: $work/htdig
start_url: $base
limit_urls_to: http://127.0.0.1:$port/
server_max_docs: $pages
max_doc_size: 100000000
CONF

# The delaying proxy ends by itself after an hour at the latest.
coproc PROXY { exec "$build/bench/delay_proxy" "$port" "$delayMs" 3600; }
proxyPid=$PROXY_PID
read -r proxyPort <&"${PROXY[0]}"
slowBase="http://127.0.0.1:$proxyPort/www.postgresql.org/docs/15/index.html"
slowBody="urltopage=$(printf '%s' "$slowBase" | sed 's/:/%3A/g; s|/|%2F|g')&pages=$delayPages&search=Search"
cat >"$work/htdig-slow.conf" <<CONF
database_dir: $work/htdig
start_url: $slowBase
limit_urls_to: http://127.0.0.1:$proxyPort/
server_max_docs: $delayPages
max_doc_size: 100000000
CONF
echo "$name: delay_proxy on port $proxyPort holds each request ${delayMs} ms; slow rows crawl $delayPages pages" >&2

sql() {
    mariadb --socket="$work/db/mysqld.sock" --user=root -N vornik "$@"
}
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# Seconds since the epoch, with nanoseconds.
now() {
    date +%s.%N
}
# One line of the table: settings, run, who, seconds, pages, then CPU and db CPU or "-".
report() {
    awk -v s="$1" -v r="$2" -v w="$3" -v t="$4" -v p="$5" -v c="$6" -v d="$7" 'BEGIN {
        printf "%-8s %-4s %-6s %8.2f %6d %8.1f %8s %8s\n", s, r, w, t, p, p / t, c, d
    }' | tee -a "$results"
}

# Crawls with the form body $4 for $5 pages into fresh tables and reports it as $3; $6, when
# given, is VORNIK_CRAWL_PARALLEL.
ourCrawl() {
    local settings=$1 run=$2 who=$3 form=$4 wanted=$5 parallel=${6:-}
    sql -e "DROP TABLE IF EXISTS words, pages"
    sql <"$root/scripts/schema.sql"
    rm -rf "$work/import"
    mkdir -p "$work/import"
    serverBefore=$(cpu_seconds "$server")
    local extra=()
    [ -z "$parallel" ] || extra=("VORNIK_CRAWL_PARALLEL=$parallel")
    printf '%s' "$form" | env "${extra[@]}" VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$work/import/" \
        REQUEST_METHOD=POST QUERY_STRING=mode=addpage GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#form} \
        /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$exe" >"$work/page.html" 2>"$work/err.txt"
    serverAfter=$(cpu_seconds "$server")
    read -r ourWall user system <"$work/time.txt"
    added=$(grep -o 'Added [0-9]* Pages' "$work/page.html" | awk '{ print $2 }')
    [ "$added" = "$wanted" ] || { echo "$name: the crawl added ${added:-no} pages, not $wanted" >&2; exit 1; }
    if [ -s "$work/err.txt" ]; then
        echo "$name: run $run wrote to standard error:" >&2
        sed 's/^/    /' "$work/err.txt" >&2
    fi
    report "$settings" "$run" "$who" "$ourWall" "$added" \
        "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')" \
        "$(awk -v a="$serverAfter" -v b="$serverBefore" 'BEGIN { printf "%.2f", a - b }')"
}
# Runs htdig with the config $1 for $2 pages and reports it under the settings $3.
htdigCrawl() {
    rm -rf "$work/htdig"
    mkdir -p "$work/htdig"
    start=$(now)
    htdig -i -s -c "$1" >"$work/htdig.txt" 2>&1
    end=$(now)
    htdigPages=$(sed -n 's/^htdig: .* \([0-9]*\) documents$/\1/p' "$work/htdig.txt")
    [ "$htdigPages" = "$2" ] ||
        { echo "$name: htdig fetched ${htdigPages:-no} documents, not $2" >&2; head -n 5 "$work/htdig.txt" >&2; exit 1; }
    report "$3" "$run" htdig "$(awk -v a="$end" -v b="$start" 'BEGIN { print a - b }')" \
        "$htdigPages" - -
}

# Starts lighttpd on the corpus at the port $1 with the extra config $2, logging the bytes it
# sends to $work/sent.log; its pid goes to gzipLighttpdPid.
gzipLighttpdPid=
startLoggingLighttpd() {
    cat >"$work/logging.conf" <<CONF
server.modules += ("mod_accesslog")
server.bind = "127.0.0.1"
server.port = $1
server.document-root = "$corpus"
server.errorlog = "$work/lighttpd-logging-error.log"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", "" => "application/octet-stream")
accesslog.filename = "$work/sent.log"
accesslog.format = "%O"
$2
CONF
    rm -f "$work/sent.log"
    lighttpd -D -f "$work/logging.conf" &
    gzipLighttpdPid=$!
    for _ in $(seq 1 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
        sleep 0.1
    done
    echo "$name: lighttpd does not answer on port $1" >&2
    exit 1
}
# Stops it, which writes out its log.
stopLoggingLighttpd() {
    [ -n "$gzipLighttpdPid" ] || return 0
    kill "$gzipLighttpdPid" && wait "$gzipLighttpdPid" 2>/dev/null || true
    gzipLighttpdPid=
}

results="$work/results.txt"
: >"$results"
if [ -n "$gzipRounds" ]; then
    printf '%-8s %-4s %-6s %8s %6s %8s %8s %8s\n' settings run who seconds pages pages/s "CPU s" "db CPU s"
    trap 'stopLoggingLighttpd; cleanup' EXIT
    "$root/scripts/db.sh" start "$work/db" --default-settings 2>/dev/null
    server=$(cat "$work/db/mysqld.pid")
    gzipPort=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    gzipBase="http://127.0.0.1:$gzipPort/www.postgresql.org/docs/15/index.html"
    gzipBody="urltopage=$(printf '%s' "$gzipBase" | sed 's/:/%3A/g; s|/|%2F|g')&pages=$pages&search=Search"
    deflate='server.modules += ("mod_deflate")
deflate.mimetypes = ("text/")
deflate.allowed-encodings = ("gzip", "deflate")'
    bytesFile="$work/bytes.txt"
    : >"$bytesFile"
    for run in $(seq 1 "$runs"); do
        for who in plain gzip; do
            if [ "$who" = gzip ]; then startLoggingLighttpd "$gzipPort" "$deflate"; else startLoggingLighttpd "$gzipPort" ""; fi
            ourCrawl default "$run" "$who" "$gzipBody" "$pages"
            stopLoggingLighttpd
            sent=$(awk '{ s += $1 } END { print s + 0 }' "$work/sent.log")
            requests=$(wc -l <"$work/sent.log")
            echo "default  $run    $who   bytes sent $sent in $requests answers" >&2
            echo "$who $sent" >>"$bytesFile"
            # Compression changes no stored page, word or link.
            stored=$( (sql -e "select id, url, name, filecontents, referers from pages order by id"
                sql -e "select page, word, count from words order by page, word") | md5sum)
            if [ "$who" = plain ]; then
                plainStored=$stored
            elif [ "$stored" != "$plainStored" ]; then
                echo "$name: run $run stored other rows with gzip than without" >&2
                exit 1
            fi
        done
    done
    bytesOf() {
        awk -v w="$1" '$1 == w { print $2 }' "$bytesFile" | median
    }
    awk -v p="$(bytesOf plain)" -v g="$(bytesOf gzip)" -v tp="$(awk '$3 == "plain" { print $4 }' "$results" | median)" \
        -v tg="$(awk '$3 == "gzip" { print $4 }' "$results" | median)" -v n="$pages" -v r="$runs" 'BEGIN {
        printf "medians over %d rounds, %d pages from lighttpd with and without mod_deflate: without gzip %d bytes sent (%.2f s), with gzip %d bytes (%.2f s); gzip sends %.1f%% of the bytes\n",
            r, n, p, tp, g, tg, 100 * g / p
    }'
    exit 0
fi

[ -z "$recrawlOnly" ] || settingsList=()
[ -n "$recrawlOnly" ] ||
    printf '%-8s %-4s %-6s %8s %6s %8s %8s %8s\n' settings run who seconds pages pages/s "CPU s" "db CPU s"
for settings in "${settingsList[@]}"; do
    "$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
    rm -rf "$work/db"
    if [ "$settings" = default ]; then
        "$root/scripts/db.sh" start "$work/db" --default-settings 2>/dev/null
    else
        "$root/scripts/db.sh" start "$work/db" 2>/dev/null
    fi
    server=$(cat "$work/db/mysqld.pid")
    for run in $(seq 1 "$runs"); do
        ourCrawl "$settings" "$run" ours "$body" "$pages"
        ourCrawl "$settings" "$run" ours1 "$body" "$pages" 1

        [ "$settings" = default ] || continue
        htdigCrawl "$work/htdig.conf" "$pages" "$settings"

        start=$(now)
        mirror "$work/wget.txt" --quota="$quota"
        end=$(now)
        report "$settings" "$run" wget "$(awk -v a="$end" -v b="$start" 'BEGIN { print a - b }')" \
            "$(fileSizes "$work/wget.txt" | wc -l)" - -

        ourCrawl slow "$run" ours "$slowBody" "$delayPages"
        ourCrawl slow "$run" ours1 "$slowBody" "$delayPages" 1
        htdigCrawl "$work/htdig-slow.conf" "$delayPages" slow
    done
done

rateOf() {
    awk -v s="$1" -v w="$2" '$1 == s && $3 == w { print $6 }' "$results" | median
}
if [ -z "$recrawlOnly" ]; then
htdigRate=$(rateOf default htdig)
wgetRate=$(rateOf default wget)
echo "medians over $runs rounds, $pages pages (peers measured in the default-settings rounds of this run):"
for settings in "${settingsList[@]}"; do
    awk -v s="$settings" -v o="$(rateOf "$settings" ours)" -v o1="$(rateOf "$settings" ours1)" \
        -v h="$htdigRate" -v w="$wgetRate" 'BEGIN {
        printf "%-8s settings: ours %.1f pages/s, ours1 %.1f pages/s, htdig %.1f pages/s, wget %.1f pages/s; ours/htdig %.2f, ours/wget %.2f, ours/ours1 %.2f\n",
            s, o, o1, h, w, o / h, o / w, o / o1
    }'
done
awk -v o="$(rateOf slow ours)" -v o1="$(rateOf slow ours1)" -v h="$(rateOf slow htdig)" \
    -v d="$delayMs" -v p="$delayPages" 'BEGIN {
    printf "slow     server (%d ms a request, %d pages): ours %.1f pages/s, ours1 %.1f pages/s, htdig %.1f pages/s; ours/ours1 %.2f, ours/htdig %.2f\n",
        d, p, o, o1, h, o / o1, o / h
}'
fi

# Re-crawl rounds.
siteRoot="$work/site"
sitePort=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo 18081)
accessLog="$work/site-access.log"
cat >"$work/site-lighttpd.conf" <<CONF
server.bind = "127.0.0.1"
server.port = $sitePort
server.document-root = "$siteRoot"
server.errorlog = "$work/site-error.log"
server.modules += ("mod_accesslog")
accesslog.filename = "$accessLog"
accesslog.format = "%s %O %m %U"
server.stat-cache-engine = "disable"
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", "" => "application/octet-stream")
CONF
siteBase="http://127.0.0.1:$sitePort/www.postgresql.org/docs/15/index.html"
cat >"$work/htdig-site.conf" <<CONF
database_dir: $work/htdig
start_url: $siteBase
limit_urls_to: http://127.0.0.1:$sitePort/
server_max_docs: $pages
max_doc_size: 100000000
CONF
"$root/scripts/db.sh" stop "$work/db" >/dev/null 2>&1 || true
rm -rf "$work/db"
"$root/scripts/db.sh" start "$work/db" 2>/dev/null

# Bytes lighttpd sent (headers included) since the log was emptied, and the requests.
sentBytes() {
    awk '{ s += $2 } END { printf "%d", s }' "$accessLog"
}
requestCount() {
    wc -l <"$accessLog"
}
# Makes lighttpd write out the log lines it holds: it buffers them, and a SIGHUP (log cycling)
# flushes them.
flushLog() {
    kill -HUP "$siteLighttpdPid"
    local lines=-1
    while [ "$lines" != "$(requestCount)" ]; do
        lines=$(requestCount)
        sleep 0.5
    done
}
# Runs a step with the access log emptied; sets stepSeconds, stepBytes, stepRequests.
step() {
    flushLog
    : >"$accessLog"
    local start end
    start=$(now)
    "$@"
    end=$(now)
    flushLog
    stepSeconds=$(awk -v a="$end" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
    stepBytes=$(sentBytes)
    stepRequests=$(requestCount)
}
recrawlResults="$work/recrawl.txt"
: >"$recrawlResults"
line() {
    printf '%-4s %-7s %-10s %9s %11s %8s %s\n' "$@" | tee -a "$recrawlResults"
}
ours() {
    env VORNIK_CONFIG="$work/db/vornik.conf" VORNIK_IMPORT_DIR="$work/import/" "$exe" "$@" \
        >"$work/cmd.txt" 2>"$work/cmd-err.txt" || {
        echo "$name: vornik.exe $* failed:" >&2; tail -n 5 "$work/cmd-err.txt" >&2; exit 1; }
}
htdigUpdate() {
    htdig -s -c "$work/htdig-site.conf" >"$work/htdig.txt" 2>&1
}
htdigInitial() {
    htdig -i -s -c "$work/htdig-site.conf" >"$work/htdig.txt" 2>&1
}
# The file under the served copy that a stored url names.
fileOf() {
    local path=${1#http://127.0.0.1:$sitePort/}
    case "$path" in */|'') path="${path}index.html" ;; esac
    printf '%s/%s' "$siteRoot" "$path"
}

echo "$name: re-crawl rounds on a copy of www.postgresql.org served on port $sitePort; $pages pages" >&2
echo "$name: load average before the re-crawl rounds: $(cut -d" " -f1-3 /proc/loadavg)" >&2
printf '%-4s %-7s %-10s %9s %11s %8s %s\n' run who step seconds bytes requests result
for run in $(seq 1 "$runs"); do
    [ -z "$siteLighttpdPid" ] || { kill "$siteLighttpdPid"; wait "$siteLighttpdPid" 2>/dev/null || true; }
    rm -rf "$siteRoot" "$work/import" "$work/htdig"
    mkdir -p "$siteRoot" "$work/import" "$work/htdig"
    cp -a "$corpus/www.postgresql.org" "$siteRoot/"
    : >"$accessLog"
    lighttpd -D -f "$work/site-lighttpd.conf" &
    siteLighttpdPid=$!
    for _ in $(seq 1 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$sitePort") 2>/dev/null && break
        sleep 0.1
    done
    ours reset

    step ours crawl "$siteBase" "$pages"
    line "$run" ours first "$stepSeconds" "$stepBytes" "$stepRequests" "$(tail -n 1 "$work/cmd.txt")"
    step htdigInitial
    line "$run" htdig first "$stepSeconds" "$stepBytes" "$stepRequests" "$(grep -c . "$work/htdig.txt") lines"

    step ours recrawl --pages "$pages"
    line "$run" ours unchanged "$stepSeconds" "$stepBytes" "$stepRequests" "$(tail -n 1 "$work/cmd.txt" | sed 's/.*seconds: //')"
    step htdigUpdate
    line "$run" htdig unchanged "$stepSeconds" "$stepBytes" "$stepRequests" -

    # 50 of the crawled pages get a new word, the next 10 go; the start page stays.
    sql -e "select url from pages where id>1 order by id limit 60" >"$work/chosen.txt"
    head -n 50 "$work/chosen.txt" | while read -r url; do
        file=$(fileOf "$url")
        sed -i 's|</body>|<p>zqxedited</p></body>|' "$file"
        grep -q zqxedited "$file" || echo '<p>zqxedited</p>' >>"$file"
        touch -d '+1 hour' "$file"
    done
    tail -n 10 "$work/chosen.txt" | while read -r url; do rm -f "$(fileOf "$url")"; done

    step ours recrawl --pages "$pages"
    line "$run" ours edited "$stepSeconds" "$stepBytes" "$stepRequests" "$(tail -n 1 "$work/cmd.txt" | sed 's/.*seconds: //')"
    step htdigUpdate
    line "$run" htdig edited "$stepSeconds" "$stepBytes" "$stepRequests" -

    editedFound=$(sql -e "select count(distinct page) from words where word='zqxedited'")
    deletedLeft=0
    while read -r url; do
        n=$(sql -e "select count(*) from pages where url='$url'")
        deletedLeft=$((deletedLeft + n))
    done < <(tail -n 10 "$work/chosen.txt")
    if [ "$editedFound" != 50 ] || [ "$deletedLeft" != 0 ]; then
        echo "$name: after the edit the index finds the new word on $editedFound pages (not 50) and holds $deletedLeft deleted pages" >&2
        exit 1
    fi
    echo "$name: run $run: the new word is found on the 50 edited pages; the 10 deleted pages are gone" >&2
done

stepMedian() {
    awk -v w="$1" -v s="$2" -v c="$3" '$2 == w && $3 == s { print $c }' "$recrawlResults" | median
}
awk -v f="$(stepMedian ours first 4)" -v u="$(stepMedian ours unchanged 4)" -v e="$(stepMedian ours edited 4)" \
    -v hf="$(stepMedian htdig first 4)" -v hu="$(stepMedian htdig unchanged 4)" -v he="$(stepMedian htdig edited 4)" \
    -v fb="$(stepMedian ours first 5)" -v ub="$(stepMedian ours unchanged 5)" -v eb="$(stepMedian ours edited 5)" \
    -v hub="$(stepMedian htdig unchanged 5)" -v r="$runs" -v p="$pages" 'BEGIN {
    printf "re-crawl medians over %d rounds, %d pages: ours first %.2f s, unchanged %.2f s, edited %.2f s; htdig first %.2f s, update unchanged %.2f s, edited %.2f s\n", r, p, f, u, e, hf, hu, he
    printf "unchanged re-crawl: %.1fx faster than our first crawl, %.1fx faster than htdig'"'"'s update; bytes %d of %d (%.1f%%; htdig'"'"'s update %d)\n", f / u, hu / u, ub, fb, 100 * ub / fb, hub
    printf "edited re-crawl bytes: %d (%.1f%% of the first crawl)\n", eb, 100 * eb / fb
}'
