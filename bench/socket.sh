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
work=$(mktemp -d "${TMPDIR:-/tmp}/brastovel-socket-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Built from the project's sources with release optimisation.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target brastovel_net >/dev/null
libs=(build-bench/src/net/libbrastovel_net.a build-bench/src/common/libbrastovel_common.a
      build-bench/src/platform/libbrastovel_platform.a)
for program in socket_throughput socket_idle; do
    g++ -std=c++20 -O2 -DNDEBUG -Isrc -o "$work/$program" "bench/$program.cpp" "${libs[@]}" -pthread
done

for run in $(seq "$runs"); do
    "$work/socket_throughput" wsocket "$size" >>"$work/times"
    "$work/socket_throughput" socat "$size" >>"$work/times"
done

echo "Throughput: $(( size / 1024 / 1024 )) MiB over 127.0.0.1, median of $runs runs"
awk '
    function median(list, n,    sorted, i, j, t) {
        for (i = 1; i <= n; i++) sorted[i] = list[i]
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
        return sorted[int((n + 1) / 2)]
    }
    { n[$1]++; wall[$1, n[$1]] = $2; cpu[$1, n[$1]] = $3; rss[$1, n[$1]] = $4 }
    END {
        split("wsocket socat", tools, " ")
        for (t = 1; t <= 2; t++) {
            name = tools[t]
            for (i = 1; i <= n[name]; i++) { w[i] = wall[name, i]; c[i] = cpu[name, i]; r[i] = rss[name, i] }
            W[name] = median(w, n[name]); C[name] = median(c, n[name]); R[name] = median(r, n[name])
        }
        printf "%-8s %8s %8s %10s\n", "copy", "wall s", "cpu s", "peak RSS"
        for (t = 1; t <= 2; t++) { name = tools[t]; printf "%-8s %8.2f %8.2f %7.1f MiB\n", name, W[name], C[name], R[name] / 1024 }
        printf "wsocket / socat: wall %.2f  cpu %.2f\n", W["wsocket"] / W["socat"], C["wsocket"] / C["socat"]
        printf "targets: wall <= 2 x socat: %s; peak RSS < 16 MiB: %s\n",
            (W["wsocket"] <= 2 * W["socat"] ? "met" : "MISSED"), (R["wsocket"] < 16384 ? "met" : "MISSED")
    }' "$work/times"

read -r _ wall cpu < <("$work/socket_idle" 5)
echo "Idle: synchronous wait of 5 s on a silent peer: wall $wall s, cpu $cpu s"
awk -v cpu="$cpu" 'BEGIN { printf "target: cpu < 0.02 s: %s\n", (cpu < 0.02 ? "met" : "MISSED") }'
