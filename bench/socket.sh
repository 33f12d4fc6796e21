#!/usr/bin/env bash
# Socket layer benchmarks, in one run:
#  1. Throughput: SIZE_MIB (default 1024) over one TCP connection on 127.0.0.1 through two TWSockets
#     (bench/socket_throughput.cpp) against a plain blocking copy by two socat processes with 128 KiB
#     buffers. Each runs RUNS times (default 3), interleaved; medians of wall time, CPU time and peak RSS
#     with the ratios.
#  2. Idle cost: CPU seconds of a 5-second synchronous wait on a silent peer (bench/socket_idle.cpp).
#
#   bench/socket.sh [SIZE_MIB]
#
# Targets: throughput wall <= 2 x socat, peak RSS < 16 MiB; idle wait < 0.02 CPU seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

size=$(( ${1:-1024} * 1024 * 1024 ))
runs=${RUNS:-3}

source bench/lib.sh
make_workspace socket
build_driver socket_throughput
build_driver socket_idle

for run in $(seq "$runs"); do
    "$work/socket_throughput" wsocket "$size" >>"$work/times"
    "$work/socket_throughput" socat "$size" >>"$work/times"
done

echo "Throughput: $(( size / 1024 / 1024 )) MiB over 127.0.0.1, median of $runs runs"
medians copy
ratios "wsocket / socat" wsocket socat
echo "targets: wall <= 2 x socat: $(verdict "${W[wsocket]} <= 2 * ${W[socat]}");" \
    "peak RSS < 16 MiB: $(verdict "${R[wsocket]} < 16384")"

read -r _ wall cpu < <("$work/socket_idle" 5)
echo "Idle: synchronous wait of 5 s on a silent peer: wall $wall s, cpu $cpu s"
echo "target: cpu < 0.02 s: $(verdict "$cpu < 0.02")"
