#!/usr/bin/env bash
# Runs the benchmarks, one after the other: all of them, or those named (bench/run.sh socket ftp).
# Each benchmark is a script bench/<name>.sh that builds what it needs, runs the system and its peer
# tool in one run and prints its figures and targets. To add one, add its name to the list below.
set -euo pipefail
cd "$(dirname "$0")/.."

benchmarks=(
  socket   # socket layer: throughput against socat, idle cost of the synchronous wait
  ftp      # FTP client: upload and download against curl
  ftp_actions  # FTP actions of the runner: send and receive runs against curl
  mime     # MIME decoder against ripmime and munpack
)

[ $# -gt 0 ] && benchmarks=("$@")
failed=()
for name in "${benchmarks[@]}"; do
    echo "=== $name"
    bench/"$name".sh || failed+=("$name")
    echo
done
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
