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
work=$(mktemp -d "${TMPDIR:-/tmp}/brastovel-mime-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The decoder is built from its own sources with the project's release optimisation.
g++ -std=c++20 -O2 -DNDEBUG -Isrc -o "$work/mime_decode" bench/mime_decode.cpp \
    src/net/mimedec.cpp src/net/mimedec_codecs.cpp src/net/mimedec_fields.cpp src/net/mimedec_lines.cpp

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
    /usr/bin/time -f "$name %e %U %S %M" -a -o "$work/times" "${args[@]}" >/dev/null 2>"$work/stderr-$name" ||
        { echo "$name failed:"; cat "$work/stderr-$name"; exit 1; }
    cmp -s "$out/attachment.bin" "$work/attachment.bin" || { echo "$name: wrong output"; exit 1; }
    rm -rf "$out"
}

for run in $(seq "$runs"); do
    run_tool brastovel "$run" "$work/mime_decode" "$work/message.eml" OUT
    run_tool ripmime "$run" ripmime -i "$work/message.eml" -d OUT
    run_tool munpack "$run" munpack -q -C OUT "$work/message.eml"
done

echo "MIME decoding of one $size_mib MiB base64 attachment ($(stat -c %s "$work/message.eml") bytes of message), median of $runs runs"
awk -v runs="$runs" '
    function median(list, n,    sorted, i, j, t) {
        for (i = 1; i <= n; i++) sorted[i] = list[i]
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
        return sorted[int((n + 1) / 2)]
    }
    { n[$1]++; wall[$1, n[$1]] = $2; cpu[$1, n[$1]] = $3 + $4; rss[$1, n[$1]] = $5 }
    END {
        split("brastovel ripmime munpack", tools, " ")
        for (t = 1; t <= 3; t++) {
            name = tools[t]
            for (i = 1; i <= n[name]; i++) { w[i] = wall[name, i]; c[i] = cpu[name, i]; r[i] = rss[name, i] }
            W[name] = median(w, n[name]); C[name] = median(c, n[name]); R[name] = median(r, n[name])
        }
        printf "%-10s %8s %8s %10s\n", "tool", "wall s", "cpu s", "peak RSS"
        for (t = 1; t <= 3; t++) { name = tools[t]; printf "%-10s %8.2f %8.2f %7.1f MiB\n", name, W[name], C[name], R[name] / 1024 }
        for (t = 2; t <= 3; t++) {
            name = tools[t]
            printf "brastovel / %-8s wall %.2f  cpu %.2f\n", name, W["brastovel"] / W[name], C["brastovel"] / C[name]
        }
        printf "targets: wall <= ripmime (aim 0.5): %s; peak RSS < 16 MiB: %s\n",
            (W["brastovel"] <= W["ripmime"] ? "met" : "MISSED"), (R["brastovel"] < 16384 ? "met" : "MISSED")
    }' "$work/times"
