#!/usr/bin/env bash
# Starts or stops a private FTP server on 127.0.0.1 and a free port, for tests, benchmarks and the demo.
#
#   scripts/ftp-server.sh start pure-ftpd|pyftpdlib ROOT STATE   prints "PORT PID" once the server accepts
#   scripts/ftp-server.sh stop STATE                             stops it by its pid
#
# ROOT is the folder served (the user's home, created if missing); STATE is an empty folder for the
# server's private configuration, its pid, port and log. The user is $FTP_USER (default "brastovel")
# with the password $FTP_PASSWORD (default "secret"). Nothing outside ROOT and STATE is touched.
# pure-ftpd runs the session as an unprivileged user: as root that is "nobody", so ROOT is given to
# nobody (files put into ROOT by other means must be readable, and writable where the server should
# change them).
set -euo pipefail

user=${FTP_USER:-brastovel}
password=${FTP_PASSWORD:-secret}

die() { echo "ftp-server.sh: $*" >&2; exit 1; }

free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

accepts() {  # true when something answers on 127.0.0.1:$1
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits (at most 10 s) until pid $1 accepts on the port read from the command $2; prints the port.
wait_ready() {
    local pid=$1 port
    for _ in $(seq 100); do
        running "$pid" || return 1
        port=$($2 2>/dev/null || true)
        if [ -n "$port" ] && accepts "$port"; then
            echo "$port"
            return 0
        fi
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    return 1
}

start_pure_ftpd() {
    local root=$1 state=$2 uid gid
    if [ "$(id -u)" -eq 0 ]; then
        uid=$(id -u nobody)
        gid=$(id -g nobody)
        chown "$uid:$gid" "$root"
    else
        uid=$(id -u)
        gid=$(id -g)
    fi
    # The account is written directly with a SHA-512 crypt hash: pure-pw's default (argon2id) costs
    # seconds per login, which every test would pay.
    local hash
    hash=$(printf '%s' "$password" | openssl passwd -6 -stdin)
    printf '%s:%s:%s:%s::%s/./::::::::::::\n' "$user" "$hash" "$uid" "$gid" "$root" >"$state/pureftpd.passwd"
    pure-pw mkdb "$state/pureftpd.pdb" -f "$state/pureftpd.passwd" >/dev/null
    # A port found free may be taken before the server binds it: try a few.
    local port pid
    for _ in 1 2 3 4 5; do
        port=$(free_port)
        # -E no anonymous, -A chroot, -H no name look-ups, -f none: no syslog.
        pure-ftpd -S "127.0.0.1,$port" -l "puredb:$state/pureftpd.pdb" -E -A -H -f none \
            -O "clf:$state/transfer.log" >"$state/server.log" 2>&1 </dev/null &
        pid=$!
        if wait_ready "$pid" "echo $port" >/dev/null; then
            echo "$port" >"$state/port"
            echo "$pid" >"$state/pid"
            echo "$port $pid"
            return 0
        fi
    done
    die "pure-ftpd did not start (see $state/server.log)"
}

start_pyftpdlib() {
    local root=$1 state=$2 pid port
    /usr/bin/python3 "$(dirname "$0")/ftp-server.py" "$root" "$state" "$user" "$password" \
        >"$state/server.out" 2>&1 </dev/null &
    pid=$!
    port=$(wait_ready "$pid" "cat $state/port") || die "pyftpdlib did not start (see $state/server.out)"
    echo "$pid" >"$state/pid"
    echo "$port $pid"
}

# A process that has ended but was not reaped (its parent may never reap it) counts as gone.
running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ $stat != Z* ]]
}

stop() {
    local state=$1 pid
    [ -f "$state/pid" ] || die "no pid in $state"
    pid=$(cat "$state/pid")
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        running "$pid" || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

case "${1:-}" in
start)
    [ $# -eq 4 ] || die "usage: $0 start pure-ftpd|pyftpdlib ROOT STATE"
    mkdir -p "$3" "$4"
    root=$(cd "$3" && pwd)
    state=$(cd "$4" && pwd)
    case "$2" in
    pure-ftpd) start_pure_ftpd "$root" "$state" ;;
    pyftpdlib) start_pyftpdlib "$root" "$state" ;;
    *) die "unknown server $2" ;;
    esac
    ;;
stop)
    [ $# -eq 2 ] || die "usage: $0 stop STATE"
    stop "$2"
    ;;
*) die "usage: $0 start pure-ftpd|pyftpdlib ROOT STATE | stop STATE" ;;
esac
