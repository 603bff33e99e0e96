#!/usr/bin/env bash
# Runs a replicated set of private MariaDB servers on this machine: a primary that takes the
# changes and one or two read-only replicas that follow it by GTID. Each server has its own data,
# socket and log under DIR; the primary listens on 127.0.0.1 only (the replicas fetch its binlog
# over TCP), the replicas on their Unix sockets only. Starting a running set is harmless.
#
# Usage: cluster.sh start DIR [--replicas N]   create (first time) and start, N = 1 or 2 (default
#                                              2); writes the node configs (mode 0600):
#            DIR/writer.conf    changes on the primary, reads on replica 1
#            DIR/readerN.conf   everything on replica N; a change sent here is refused
#            DIR/primary.conf   everything on the primary (administration, comparisons)
#        cluster.sh stop DIR                   stop the replicas, then the primary
#        cluster.sh status DIR                 exit 0 when every server is running
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name=cluster.sh

usage() {
    sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

[ $# -ge 1 ] || usage
case "$1" in -h|--help) usage 0 ;; esac
[ $# -ge 2 ] || usage
command=$1
mkdir -p "$2"
dir="$(cd "$2" && pwd)"
shift 2
replicas=2
while [ $# -gt 0 ]; do
    case "$1" in
        --replicas)
            [ $# -ge 2 ] || usage
            replicas=$2
            shift 2
            ;;
        *) usage ;;
    esac
done
case "$replicas" in 1|2) ;; *) echo "$name: --replicas must be 1 or 2" >&2; exit 2 ;; esac

secrets="$dir/secrets"  # the generated passwords, mode 0600, kept across restarts

socket_of() { echo "$dir/$1/mysqld.sock"; }

running() {
    local socket
    socket="$(socket_of "$1")"
    [ -S "$socket" ] && mariadb-admin --socket="$socket" --user=root ping >/dev/null 2>&1
}

root_sql() {
    local node=$1
    shift
    mariadb --socket="$(socket_of "$node")" --user=root "$@"
}

# The replica directories that exist, started or not, whatever --replicas says now.
existing_replicas() {
    local node
    for node in replica1 replica2; do
        [ -d "$dir/$node/data/mysql" ] && echo "$node"
    done
    return 0
}

install_datadir() {
    local node=$1
    [ -d "$dir/$node/data/mysql" ] && return 0
    mkdir -p "$dir/$node/tmp"
    mariadb-install-db --no-defaults --datadir="$dir/$node/data" --tmpdir="$dir/$node/tmp" \
        --user="$(id -un)" --auth-root-authentication-method=socket --skip-test-db \
        >"$dir/$node/install.log" 2>&1 ||
        { echo "$name: mariadb-install-db failed, see $dir/$node/install.log" >&2; return 1; }
}

# A TCP port on 127.0.0.1 where nothing answers, from a range unlikely to be in use.
free_port() {
    local port
    for port in $(seq 33061 33160); do
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "$name: no free port in 33061-33160" >&2
    return 1
}

start_server() {
    local node=$1
    shift
    running "$node" && return 0
    mkdir -p "$dir/$node/tmp"
    rm -f "$(socket_of "$node")"
    # The tuning of scripts/db.sh for the bulk load; the replicas apply the same statements.
    mariadbd --no-defaults --datadir="$dir/$node/data" --tmpdir="$dir/$node/tmp" \
        --socket="$(socket_of "$node")" --pid-file="$dir/$node/mysqld.pid" \
        --log-error="$dir/$node/mysqld.log" --user="$(id -un)" --skip-name-resolve \
        --key-buffer-size=256M --bulk-insert-buffer-size=64M --delay-key-write=ALL \
        --max-allowed-packet=256M --innodb-buffer-pool-size=32M \
        --character-set-server=latin1 --collation-server=latin1_swedish_ci \
        --gtid-strict-mode=1 "$@" >/dev/null 2>&1 &
}

wait_running() {
    local node=$1
    for _ in $(seq 1 300); do
        running "$node" && return 0
        sleep 0.1
    done
    echo "$name: $node did not start, see $dir/$node/mysqld.log" >&2
    return 1
}

new_password() {
    head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24
}

write_config() {
    local file=$1
    shift
    (umask 077; {
        echo "# Written by scripts/cluster.sh for the servers in $dir"
        printf '%s\n' "$@"
    } >"$file")
    chmod 600 "$file"
}

start() {
    local nodes=(primary replica1)
    [ "$replicas" = 2 ] && nodes+=(replica2)
    local node
    # The data directories are made side by side: that is most of a first start's time.
    local pids=()
    for node in "${nodes[@]}"; do
        install_datadir "$node" & pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done

    if [ ! -s "$secrets" ]; then
        (umask 077; cat >"$secrets" <<SECRETS
replication_password=$(new_password)
write_password=$(new_password)
read_password=$(new_password)
SECRETS
        )
    fi
    local replication_password write_password read_password port
    replication_password="$(sed -n 's/^replication_password=//p' "$secrets")"
    write_password="$(sed -n 's/^write_password=//p' "$secrets")"
    read_password="$(sed -n 's/^read_password=//p' "$secrets")"
    # Chosen anew at each start, so that sets of other checkouts can run beside this one; a
    # running primary keeps its own.
    if running primary && [ -s "$dir/primary/port" ]; then
        port="$(cat "$dir/primary/port")"
    else
        port="$(free_port)"
        echo "$port" >"$dir/primary/port"
    fi

    # The program's user may make the triggers that keep the count of pages, which the binary
    # log allows only with this (they change nothing but that count, the same on every node).
    start_server primary --server-id=1 --bind-address=127.0.0.1 --port="$port" \
        --log-bin="$dir/primary/binlog" --binlog-format=MIXED --log-bin-trust-function-creators=1
    wait_running primary
    if [ ! -e "$dir/primary/made" ]; then
        # Everything from here on is in the binlog, so the replicas make the same users,
        # database and tables by replaying it.
        root_sql primary <<SQL
CREATE DATABASE IF NOT EXISTS vornik CHARACTER SET latin1;
CREATE OR REPLACE USER 'replication'@'127.0.0.1' IDENTIFIED BY '$replication_password';
GRANT REPLICATION SLAVE ON *.* TO 'replication'@'127.0.0.1';
CREATE OR REPLACE USER 'vornik_write'@'localhost' IDENTIFIED BY '$write_password';
GRANT ALL PRIVILEGES ON vornik.* TO 'vornik_write'@'localhost';
CREATE OR REPLACE USER 'vornik_read'@'localhost' IDENTIFIED BY '$read_password';
GRANT SELECT ON vornik.* TO 'vornik_read'@'localhost';
SQL
        root_sql primary vornik <"$here/schema.sql"
        touch "$dir/primary/made"
    fi

    local id=2
    for node in "${nodes[@]:1}"; do
        start_server "$node" --server-id="$id" --skip-networking --skip-log-bin --read-only \
            --relay-log="$dir/$node/relay" --skip-slave-start
        id=$((id + 1))
    done
    for node in "${nodes[@]:1}"; do
        wait_running "$node"
        # Where it stopped is kept in gtid_slave_pos; only the primary's port may have changed.
        root_sql "$node" <<SQL
STOP SLAVE;
CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=$port, MASTER_USER='replication',
    MASTER_PASSWORD='$replication_password', MASTER_USE_GTID=slave_pos, MASTER_CONNECT_RETRY=1;
START SLAVE;
SQL
    done

    # Up means caught up: the schema and users are on every replica before anyone connects.
    local position
    position="$(root_sql primary -N -e 'select @@gtid_binlog_pos')"
    for node in "${nodes[@]:1}"; do
        local waited
        waited="$(root_sql "$node" -N -e "select master_gtid_wait('$position', 30)")"
        if [ "$waited" != 0 ]; then
            echo "$name: $node did not catch up with the primary, see $dir/$node/mysqld.log" >&2
            exit 1
        fi
    done

    local primary_socket read_lines
    primary_socket="$(socket_of primary)"
    write_config "$dir/primary.conf" "host = $primary_socket" "database = vornik" \
        "user = vornik_write" "password = $write_password"
    write_config "$dir/writer.conf" "host = $(socket_of replica1)" "database = vornik" \
        "user = vornik_read" "password = $read_password" "write_host = $primary_socket" \
        "write_user = vornik_write" "write_password = $write_password"
    for node in "${nodes[@]:1}"; do
        write_config "$dir/reader${node#replica}.conf" "host = $(socket_of "$node")" \
            "database = vornik" "user = vornik_read" "password = $read_password"
    done
    echo "$name: primary on $primary_socket and 127.0.0.1:$port, replicas: ${nodes[*]:1}" >&2
}

stop_server() {
    local node=$1
    running "$node" || return 0
    mariadb-admin --socket="$(socket_of "$node")" --user=root shutdown
    for _ in $(seq 1 300); do
        [ -e "$dir/$node/mysqld.pid" ] || break
        sleep 0.1
    done
}

stop() {
    local node
    for node in $(existing_replicas) primary; do
        stop_server "$node"
    done
    echo "$name: stopped" >&2
}

status() {
    local node
    running primary || return 1
    for node in $(existing_replicas); do
        running "$node" || return 1
    done
}

case "$command" in
    start) start ;;
    stop) stop ;;
    status) status ;;
    *) usage ;;
esac
