#!/usr/bin/env bash
# Runs a private MariaDB for the program, its tests and benchmarks: data, socket, logs and the
# program's config file all live under one folder; networking is off and no system-wide service
# is touched. Starting an already running server is harmless.
#
# Usage: db.sh start DIR    create (first time) and start; writes DIR/vornik.conf (mode 0600)
#        db.sh start DIR --default-settings
#                           the same with the server's own defaults for the key buffer, the
#                           bulk-insert buffer, delay-key-write and packet size (benchmarks)
#        db.sh stop DIR     stop cleanly
#        db.sh status DIR   exit 0 when running
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name=db.sh

usage() {
    sed -n '2,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

[ $# -ge 1 ] || usage
case "$1" in -h|--help) usage 0 ;; esac
tuned=1
if [ $# -eq 3 ] && [ "$1" = start ] && [ "$3" = --default-settings ]; then
    tuned=
elif [ $# -ne 2 ]; then
    usage
fi
command=$1
mkdir -p "$2"
dir="$(cd "$2" && pwd)"
data="$dir/data"
socket="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"
config="$dir/vornik.conf"
log="$dir/mysqld.log"

running() {
    [ -S "$socket" ] && mariadb-admin --socket="$socket" --user=root ping >/dev/null 2>&1
}

root_sql() {
    mariadb --socket="$socket" --user=root "$@"
}

start() {
    if running; then
        echo "$name: already running on $socket" >&2
        ensure_schema
        return 0
    fi
    # A temp directory of its own: servers of other checkouts on this machine name their temp
    # tables after their pids as well, and can collide in a shared /tmp.
    mkdir -p "$dir/tmp"
    if [ ! -d "$data/mysql" ]; then
        echo "$name: creating data directory $data" >&2
        mariadb-install-db --no-defaults --datadir="$data" --tmpdir="$dir/tmp" --user="$(id -un)" \
            --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
            { echo "$name: mariadb-install-db failed, see $dir/install.log" >&2; exit 1; }
    fi
    rm -f "$socket"
    # A bulk load: a larger key buffer keeps MyISAM's word index in memory, a larger buffer pool
    # InnoDB's; the rest keeps the server small and private.
    local tuning=()
    if [ -n "$tuned" ]; then
        tuning=(--key-buffer-size=256M --bulk-insert-buffer-size=64M --delay-key-write=ALL
            --max-allowed-packet=256M --innodb-buffer-pool-size=256M)
    fi
    mariadbd --no-defaults --datadir="$data" --tmpdir="$dir/tmp" --socket="$socket" --pid-file="$pidfile" \
        --skip-networking --skip-name-resolve --skip-log-bin --log-error="$log" \
        --user="$(id -un)" "${tuning[@]}" \
        --character-set-server=latin1 --collation-server=latin1_swedish_ci \
        >/dev/null 2>&1 &
    for _ in $(seq 1 300); do
        running && break
        sleep 0.1
    done
    running || { echo "$name: server did not start, see $log" >&2; exit 1; }
    ensure_schema
    echo "$name: running on $socket" >&2
}

ensure_schema() {
    if [ ! -s "$config" ]; then
        local password
        password="$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)"
        root_sql <<SQL
CREATE DATABASE IF NOT EXISTS vornik CHARACTER SET latin1;
CREATE OR REPLACE USER 'vornik'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON vornik.* TO 'vornik'@'localhost';
SQL
        (umask 077; cat >"$config" <<CONF
# Written by scripts/db.sh for the private database in $dir
host = $socket
database = vornik
user = vornik
password = $password
CONF
        )
        chmod 600 "$config"
    fi
    root_sql vornik <"$here/schema.sql"
}

stop() {
    if ! running; then
        echo "$name: not running" >&2
        return 0
    fi
    mariadb-admin --socket="$socket" --user=root shutdown
    for _ in $(seq 1 300); do
        [ -e "$pidfile" ] || break
        sleep 0.1
    done
    echo "$name: stopped" >&2
}

case "$command" in
    start) start ;;
    stop) stop ;;
    status) running ;;
    *) usage ;;
esac
