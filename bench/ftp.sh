#!/usr/bin/env bash
# FTP benchmark: upload and download of one file (1 GiB by default) with TFtpClient (bench/ftp_transfer.cpp)
# and with curl, both in active mode (PORT; curl --ftp-port), against the same private pure-ftpd on
# 127.0.0.1, in one run. Each transfer runs RUNS times (default 3), interleaved; the medians of wall time,
# CPU time (user + system) and peak RSS are printed with the ratios against curl. Every transferred file
# is compared byte for byte with the original. The file goes to and comes from the disk (page cache), as
# in real use; dirty pages are written out between the measurements.
#
#   bench/ftp.sh [SIZE_MIB]
#
# Targets: download wall <= 1.3 x curl, upload wall <= 2 x curl, peak RSS < 16 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

size_mib=${1:-1024}
runs=${RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/brastovel-ftp-bench.XXXXXX")
cleanup() {
    [ -f "$work/state/pid" ] && scripts/ftp-server.sh stop "$work/state"
    rm -rf "$work"
}
trap cleanup EXIT

# The client is built from the project's sources with release optimisation.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target brastovel_net >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -Isrc -o "$work/ftp_transfer" bench/ftp_transfer.cpp \
    build-bench/src/net/libbrastovel_net.a build-bench/src/common/libbrastovel_common.a \
    build-bench/src/platform/libbrastovel_platform.a -pthread

read -r port _ < <(scripts/ftp-server.sh start pure-ftpd "$work/root" "$work/state")
user=brastovel
password=secret
url="ftp://$user:$password@127.0.0.1:$port"

head -c "${size_mib}M" /dev/urandom >"$work/original.bin"
chmod 644 "$work/original.bin"
cat "$work/original.bin" >/dev/null  # every tool reads from the page cache

# Dirty pages of the previous step are written out first, so that no tool pays for another's writes.
measure() {  # name, then the command
    local name=$1
    shift
    sync
    /usr/bin/time -f "$name %e %U %S %M" -a -o "$work/times" "$@" >/dev/null 2>"$work/stderr-$name" ||
        { echo "$name failed:"; cat "$work/stderr-$name"; exit 1; }
}

same() {  # file, name of the transfer
    cmp -s "$1" "$work/original.bin" || { echo "$2: wrong content"; exit 1; }
    rm -f "$1"
}

cp "$work/original.bin" "$work/root/d.bin"
for run in $(seq "$runs"); do
    measure brastovel-put "$work/ftp_transfer" put "$port" "$user" "$password" "$work/original.bin" b.bin
    same "$work/root/b.bin" brastovel-put
    measure curl-put curl -sS --ftp-port 127.0.0.1 -T "$work/original.bin" "$url/c.bin"
    same "$work/root/c.bin" curl-put
    measure brastovel-get "$work/ftp_transfer" get "$port" "$user" "$password" "$work/down-b.bin" d.bin
    same "$work/down-b.bin" brastovel-get
    measure curl-get curl -sS --ftp-port 127.0.0.1 -o "$work/down-c.bin" "$url/d.bin"
    same "$work/down-c.bin" curl-get
done

echo "FTP transfer of one $size_mib MiB file over 127.0.0.1, active mode, pure-ftpd, median of $runs runs"
awk '
    function median(list, n,    sorted, i, j, t) {
        for (i = 1; i <= n; i++) sorted[i] = list[i]
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
        return sorted[int((n + 1) / 2)]
    }
    { n[$1]++; wall[$1, n[$1]] = $2; cpu[$1, n[$1]] = $3 + $4; rss[$1, n[$1]] = $5 }
    END {
        split("brastovel-put curl-put brastovel-get curl-get", tools, " ")
        for (t = 1; t <= 4; t++) {
            name = tools[t]
            for (i = 1; i <= n[name]; i++) { w[i] = wall[name, i]; c[i] = cpu[name, i]; r[i] = rss[name, i] }
            W[name] = median(w, n[name]); C[name] = median(c, n[name]); R[name] = median(r, n[name])
        }
        printf "%-14s %8s %8s %10s\n", "transfer", "wall s", "cpu s", "peak RSS"
        for (t = 1; t <= 4; t++) { name = tools[t]; printf "%-14s %8.2f %8.2f %7.1f MiB\n", name, W[name], C[name], R[name] / 1024 }
        printf "upload   brastovel / curl: wall %.2f  cpu %.2f\n", W["brastovel-put"] / W["curl-put"], C["brastovel-put"] / C["curl-put"]
        printf "download brastovel / curl: wall %.2f  cpu %.2f\n", W["brastovel-get"] / W["curl-get"], C["brastovel-get"] / C["curl-get"]
        printf "targets: download wall <= 1.3 x curl: %s; upload wall <= 2 x curl: %s; peak RSS < 16 MiB: %s\n",
            (W["brastovel-get"] <= 1.3 * W["curl-get"] ? "met" : "MISSED"),
            (W["brastovel-put"] <= 2 * W["curl-put"] ? "met" : "MISSED"),
            (R["brastovel-put"] < 16384 && R["brastovel-get"] < 16384 ? "met" : "MISSED")
    }' "$work/times"
