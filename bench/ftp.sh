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

source bench/lib.sh
make_workspace ftp
build_driver ftp_transfer

start_ftp_server
user=brastovel
password=secret
url="ftp://$user:$password@127.0.0.1:$port"

head -c "${size_mib}M" /dev/urandom >"$work/original.bin"
chmod 644 "$work/original.bin"
cat "$work/original.bin" >/dev/null  # every tool reads from the page cache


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
medians transfer
ratios "upload   brastovel / curl" brastovel-put curl-put
ratios "download brastovel / curl" brastovel-get curl-get
echo "targets: download wall <= 1.3 x curl: $(verdict "${W[brastovel-get]} <= 1.3 * ${W[curl-get]}");" \
    "upload wall <= 2 x curl: $(verdict "${W[brastovel-put]} <= 2 * ${W[curl-put]}");" \
    "peak RSS < 16 MiB: $(verdict "${R[brastovel-put]} < 16384 && ${R[brastovel-get]} < 16384")"
