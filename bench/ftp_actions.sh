#!/usr/bin/env bash
# FTP actions benchmark: the runner (built with release optimisation) sends one file (1 GiB by default) through
# an FTP send action and fetches it back through a receive action (listing, SIZE, RETR), each a whole run
# with its journal, against a private pure-ftpd on 127.0.0.1; side by side with curl in active mode (PORT;
# curl --ftp-port) in the same run. Each transfer runs RUNS times (default 3), interleaved; the medians of
# wall time, CPU time (user + system) and peak RSS are printed with the ratios against curl. Every
# transferred file is compared byte for byte with the original. The runner's standard output is no
# terminal, as under cron; its progress handler runs for every block all the same. The FTP client alone
# (bench/ftp_transfer.cpp: connect, one STOR or RETR) runs too, so that the cost of the action around it
# (journal, listing, progress) shows apart from the client's own pace.
#
#   bench/ftp_actions.sh [SIZE_MIB]
#
# Targets: receive wall <= 1.3 x curl, send wall <= 2 x curl, peak RSS < 16 MiB.
# BENCH_BUILD names the build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

size_mib=${1:-1024}
runs=${RUNS:-3}
build=${BENCH_BUILD:-build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/brastovel-ftp-actions-bench.XXXXXX")
cleanup() {
    [ -f "$work/state/pid" ] && scripts/ftp-server.sh stop "$work/state"
    rm -rf "$work"
}
trap cleanup EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target brastovel >/dev/null
runner="$(pwd)/$build/bin/brastovel"
g++ -std=c++20 -O2 -DNDEBUG -Isrc -o "$work/ftp_transfer" bench/ftp_transfer.cpp \
    "$build/src/net/libbrastovel_net.a" "$build/src/common/libbrastovel_common.a" \
    "$build/src/platform/libbrastovel_platform.a" -pthread

read -r port _ < <(scripts/ftp-server.sh start pure-ftpd "$work/root" "$work/state")
user=brastovel
url="ftp://$user:secret@127.0.0.1:$port"

head -c "${size_mib}M" /dev/urandom >"$work/original.bin"
chmod 644 "$work/original.bin"
cat "$work/original.bin" >/dev/null  # every tool reads from the page cache
mkdir -p "$work/run/up" "$work/run/down" "$work/run/tmp" "$work/run/lock" "$work/root/get"
ln "$work/original.bin" "$work/run/up/b.bin"
cp "$work/original.bin" "$work/root/get/d.bin"

# Action 1 sends the folder "up" to "/", action 2 fetches "/get" into "down". The password is the
# enciphered form of "secret".
printf '%s\r\n' \
    '[common]' 'Log=1' 'Attm=1' 'TimeOut=60' \
    '[account1]' 'Protocol=1' 'Host=127.0.0.1' "Port=$port" "UserID=$user" 'Passw=" BD4A7C73A70A"' \
    '[action1]' 'Action=1' "LocalPath=$work/run/up" 'RemotePath=/' \
    '[action2]' 'Action=2' "LocalPath=$work/run/down" 'RemotePath=/get' \
    >"$work/run/Brastovel.ini"

# Dirty pages of the previous step are written out first, so that no tool pays for another's writes.
measure() {  # name, then the command
    local name=$1
    shift
    sync
    /usr/bin/time -f "$name %e %U %S %M" -a -o "$work/times" "$@" >/dev/null 2>"$work/stderr-$name" ||
        { echo "$name failed:"; cat "$work/stderr-$name"; exit 1; }
}

# The runner in its folder, with its own temporary folder and instance lock; env becomes the runner.
brastovel=(env -C "$work/run" TMPDIR="$work/run/tmp/" XDG_RUNTIME_DIR="$work/run/lock" "$runner")

same() {  # file, name of the transfer
    cmp -s "$1" "$work/original.bin" || { echo "$2: wrong content"; exit 1; }
    rm -f "$1"
}

for run in $(seq "$runs"); do
    measure brastovel-send "${brastovel[@]}" 1
    same "$work/root/b.bin" brastovel-send
    measure curl-send curl -sS --ftp-port 127.0.0.1 -T "$work/original.bin" "$url/c.bin"
    same "$work/root/c.bin" curl-send
    measure client-send "$work/ftp_transfer" put "$port" "$user" secret "$work/original.bin" e.bin
    same "$work/root/e.bin" client-send
    measure brastovel-receive "${brastovel[@]}" 2
    same "$work/run/down/d.bin" brastovel-receive
    measure curl-receive curl -sS --ftp-port 127.0.0.1 -o "$work/down-c.bin" "$url/get/d.bin"
    same "$work/down-c.bin" curl-receive
    measure client-receive "$work/ftp_transfer" get "$port" "$user" secret "$work/down-e.bin" get/d.bin
    same "$work/down-e.bin" client-receive
done
grep -q 'Нормальное окончание' <(iconv -f CP1251 -t UTF-8 "$work/run/log.txt") || { echo "no normal end in the journal"; exit 1; }

echo "FTP actions with one $size_mib MiB file over 127.0.0.1, active mode, pure-ftpd, median of $runs runs"
awk '
    function median(list, n,    sorted, i, j, t) {
        for (i = 1; i <= n; i++) sorted[i] = list[i]
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
        return sorted[int((n + 1) / 2)]
    }
    { n[$1]++; wall[$1, n[$1]] = $2; cpu[$1, n[$1]] = $3 + $4; rss[$1, n[$1]] = $5 }
    END {
        split("brastovel-send curl-send client-send brastovel-receive curl-receive client-receive", tools, " ")
        for (t = 1; t <= 6; t++) {
            name = tools[t]
            for (i = 1; i <= n[name]; i++) { w[i] = wall[name, i]; c[i] = cpu[name, i]; r[i] = rss[name, i] }
            W[name] = median(w, n[name]); C[name] = median(c, n[name]); R[name] = median(r, n[name])
        }
        printf "%-18s %8s %8s %10s\n", "run", "wall s", "cpu s", "peak RSS"
        for (t = 1; t <= 6; t++) { name = tools[t]; printf "%-18s %8.2f %8.2f %7.1f MiB\n", name, W[name], C[name], R[name] / 1024 }
        printf "send    brastovel / curl: wall %.2f  cpu %.2f\n", W["brastovel-send"] / W["curl-send"], C["brastovel-send"] / C["curl-send"]
        printf "receive brastovel / curl: wall %.2f  cpu %.2f\n", W["brastovel-receive"] / W["curl-receive"], C["brastovel-receive"] / C["curl-receive"]
        printf "send    brastovel / client alone: wall %.2f  cpu %.2f\n", W["brastovel-send"] / W["client-send"], C["brastovel-send"] / C["client-send"]
        printf "receive brastovel / client alone: wall %.2f  cpu %.2f\n", W["brastovel-receive"] / W["client-receive"], C["brastovel-receive"] / C["client-receive"]
        printf "targets: receive wall <= 1.3 x curl: %s; send wall <= 2 x curl: %s; peak RSS < 16 MiB: %s\n",
            (W["brastovel-receive"] <= 1.3 * W["curl-receive"] ? "met" : "MISSED"),
            (W["brastovel-send"] <= 2 * W["curl-send"] ? "met" : "MISSED"),
            (R["brastovel-send"] < 16384 && R["brastovel-receive"] < 16384 ? "met" : "MISSED")
    }' "$work/times"
