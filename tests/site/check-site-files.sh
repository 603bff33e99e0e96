#!/usr/bin/env bash
# Checks the static files the build made: the logo is a 255 x 158 PNG, and each guide is a PDF
# whose extracted text holds every topic it must cover.
# Usage: check-site-files.sh SITE_DIR
set -euo pipefail
name=check-site-files.sh

if [ $# -ne 1 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
    echo "usage: $name SITE_DIR" >&2
    exit 2
fi
site="$1"
failures=0

fail() {
    echo "$name: $*" >&2
    failures=$((failures + 1))
}

for tool in pdfinfo pdftotext; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/install-deps.sh docs)" >&2; exit 1; }
done

# The PNG signature, then the IHDR chunk's width and height as big-endian 32-bit numbers.
logo="$site/vornikLogo.png"
if [ ! -s "$logo" ]; then
    fail "$logo is missing"
else
    signature="$(od -An -tx1 -N8 "$logo" | tr -d ' \n')"
    [ "$signature" = 89504e470d0a1a0a ] || fail "$logo is not a PNG"
    width=$((16#$(od -An -tx1 -j16 -N4 "$logo" | tr -d ' \n')))
    height=$((16#$(od -An -tx1 -j20 -N4 "$logo" | tr -d ' \n')))
    [ "$width" -eq 255 ] && [ "$height" -eq 158 ] || fail "$logo is ${width}x$height, not 255x158"
    # A blank canvas compresses to a few hundred bytes; a drawn logo does not.
    [ "$(wc -c <"$logo")" -gt 2000 ] || fail "$logo looks blank"
fi

# check_guide FILE PHRASE...: the PDF opens and its text, line breaks joined, holds every phrase.
check_guide() {
    local pdf="$site/$1"
    shift
    if [ ! -s "$pdf" ]; then
        fail "$pdf is missing"
        return
    fi
    pdfinfo "$pdf" >/dev/null 2>&1 || { fail "$pdf does not open as a PDF"; return; }
    local text
    text="$(pdftotext -enc UTF-8 "$pdf" - | tr -s '[:space:]' ' ')"
    local phrase
    for phrase in "$@"; do
        case "$text" in
            *"$phrase"*) ;;
            *) fail "$pdf lacks \"$phrase\"" ;;
        esac
    done
}

check_guide UsageGuide.pdf \
    "Vornik Usage Guide" "The home page" "One word" "Several words" \
    "A phrase in double quotes" "The % wildcard" "ca% finds cat" "Common words" \
    "This word is a common word therefore it can be searched" "Reading the results" \
    "displaying results 0-9" "More Results:" "The Options panel" "Hide Options" "Bulk import" \
    "table_small.txt" "Updating page" "Add/Update Page" "Base URL" "Number of Pages to crawl" \
    "Not enough pages found" "Clear Database" "Db Reset Complete" "Show All Pages" \
    "The Database Currently Holds" "Links to" "Links from"

check_guide Readme.pdf \
    "Vornik Read Me" "What Vornik is" "Installing" "scripts/schema.sql" "Settings" \
    "VORNIK_CONFIG" "VORNIK_DB_PASSWORD" "VORNIK_IMPORT_DIR" "import_directory" \
    "chmod 600 /etc/vornik/vornik.conf" "Running behind a web server" "lighttpd" \
    "server.stream-response-body = 2" "Apache with mod_cgid" "AddHandler cgi-script .exe" \
    "nginx with fcgiwrap" "fastcgi_buffering off;" "blocks of about 8 kilobytes" "Security notes" "loopback address 127.0.0.1 only" \
    "mode=searchdbreset" '$HTTP["querystring"] =~ "import|addpage|dbreset"' \
    "auth.require" "admin_from = none" "REMOTE_USER" "Sec-Fetch-Site: cross-site" \
    "proxy_set_header Host \$host;" "VORNIK_ADMIN_FROM" "VORNIK_CRAWL_MAX_PAGES" \
    "IDENTIFIED BY 'a long random password'" "The command line" "vornik.exe recrawl" \
    "vornik-recrawl.timer" "OnCalendar=*-*-* 03:30:00" "Exit statuses"

if [ "$failures" -gt 0 ]; then
    echo "$name: $failures check(s) failed" >&2
    exit 1
fi
echo "$name: logo and guides hold what they should" >&2
