#!/usr/bin/env bash
# MIME decoder benchmark: one message with a base64 attachment (100 MiB by default), decoded to a file
# by TMimeDecode (bench/mime_decode.cpp, which handles parts the way the runner does), by ripmime and by
# munpack, in one run. Each tool runs RUNS times (default 3), interleaved; the medians of wall time,
# CPU time (user + system) and peak RSS are printed with the ratios against ripmime and munpack. Every
# run's output is compared byte for byte with the attachment.
#
#   bench/mime.sh [SIZE_MIB]
#
# Targets: wall time at most ripmime's (aim: half), peak RSS under 16 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

size_mib=${1:-100}
runs=${RUNS:-3}

source bench/lib.sh
make_workspace mime
build_driver mime_decode

# The message in the runner's own outgoing format, with 76-character base64 lines and CR LF line ends.
boundary="= Multipart Boundary 1206261350"
head -c "${size_mib}M" /dev/urandom >"$work/attachment.bin"
{
    printf 'From: bench@example.com\r\nTo: bench@example.com\r\nSubject: benchmark\r\nMime-Version: 1.0\r\n'
    printf 'Content-Type: multipart/mixed;\r\n\tboundary="%s"\r\n\r\n' "$boundary"
    printf 'This is a multipart MIME message.\r\n\r\n--%s\r\n' "$boundary"
    printf 'Content-Type: text/plain; charset="windows-1251"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nbenchmark\r\n'
    printf '\r\n--%s\r\nContent-Type: application/octet-stream;\r\n\tname="attachment.bin"\r\n' "$boundary"
    printf 'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\tfilename="attachment.bin"\r\n\r\n'
    base64 -w 76 "$work/attachment.bin" | sed 's/$/\r/'
    printf '\r\n--%s--\r\n' "$boundary"
} >"$work/message.eml"
cat "$work/message.eml" >/dev/null  # every tool reads from the page cache

run_tool() {  # name, then the command with OUT standing for its output folder
    local name=$1 run=$2
    shift 2
    local out="$work/out-$name-$run"
    mkdir "$out"
    local args=("${@//OUT/$out}")
    measure "$name" "${args[@]}"
    cmp -s "$out/attachment.bin" "$work/attachment.bin" || { echo "$name: wrong output"; exit 1; }
    rm -rf "$out"
}

for run in $(seq "$runs"); do
    run_tool brastovel "$run" "$work/mime_decode" "$work/message.eml" OUT
    run_tool ripmime "$run" ripmime -i "$work/message.eml" -d OUT
    run_tool munpack "$run" munpack -q -C OUT "$work/message.eml"
done

echo "MIME decoding of one $size_mib MiB base64 attachment ($(stat -c %s "$work/message.eml") bytes of message), median of $runs runs"
medians tool
ratios "brastovel / ripmime" brastovel ripmime
ratios "brastovel / munpack" brastovel munpack
echo "targets: wall <= ripmime (aim 0.5): $(verdict "${W[brastovel]} <= ${W[ripmime]}");" \
    "peak RSS < 16 MiB: $(verdict "${R[brastovel]} < 16384")"
