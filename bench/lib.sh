# Shared pieces of the benchmark scripts: scratch folder, release build, FTP server, measuring one
# command, medians and verdicts. Sourced by bench/<name>.sh from the repository root.

bench_build=${BENCH_BUILD:-build-bench}

# Makes the scratch folder $work, removed (with the FTP server, if one was started) when the script ends.
make_workspace() {  # name of the benchmark
    work=$(mktemp -d "${TMPDIR:-/tmp}/brastovel-$1-bench.XXXXXX")
    trap 'remove_workspace' EXIT
}
remove_workspace() {
    [ -f "$work/state/pid" ] && scripts/ftp-server.sh stop "$work/state"
    rm -rf "$work"
}

# Starts a private pure-ftpd on 127.0.0.1 serving $work/root and sets $port.
start_ftp_server() {
    read -r port _ < <(scripts/ftp-server.sh start pure-ftpd "$work/root" "$work/state")
}

# Builds the given targets with release optimisation.
build_release() {  # targets
    cmake -S . -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$bench_build" --target "$@" >/dev/null
}

# Builds the driver program bench/NAME.cpp against the release libraries into $work/NAME.
build_driver() {  # name
    build_release brastovel_net
    g++ -std=c++20 -O2 -DNDEBUG -Isrc -o "$work/$1" "bench/$1.cpp" \
        "$bench_build/src/net/libbrastovel_net.a" "$bench_build/src/common/libbrastovel_common.a" \
        "$bench_build/src/platform/libbrastovel_platform.a" -pthread
}

# Runs a command and appends "NAME wall-s cpu-s peak-RSS-KiB" to $work/times. Dirty pages of the
# previous step are written out first, so that no tool pays for another's writes.
measure() {  # name, then the command
    local name=$1
    shift
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time-$name" "$@" >/dev/null 2>"$work/stderr-$name" ||
        { echo "$name failed:"; cat "$work/stderr-$name"; exit 1; }
    awk -v name="$name" '{ print name, $1, $2 + $3, $4 }' "$work/time-$name" >>"$work/times"
}

# Fails the benchmark when a transferred file differs from $work/original.bin; removes the file.
same() {  # file, name of the transfer
    cmp -s "$1" "$work/original.bin" || { echo "$2: wrong content"; exit 1; }
    rm -f "$1"
}

# Reads $work/times, prints the table of medians per name (in order of first appearance) and keeps
# them in W (wall s), C (CPU s) and R (peak RSS KiB) for the ratios.
declare -A W C R
medians() {  # title of the first column
    local name wall cpu rss
    while read -r name wall cpu rss; do
        W[$name]=$wall C[$name]=$cpu R[$name]=$rss
    done < <(awk '
        !($1 in n) { order[++names] = $1 }
        { i = ++n[$1]; wall[$1, i] = $2; cpu[$1, i] = $3; rss[$1, i] = $4 }
        function median(values, name, count,    sorted, i, j, t) {
            for (i = 1; i <= count; i++) sorted[i] = values[name, i]
            for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++)
                if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
            return sorted[int((count + 1) / 2)]
        }
        END { for (k = 1; k <= names; k++) { m = order[k]
            print m, median(wall, m, n[m]), median(cpu, m, n[m]), median(rss, m, n[m]) } }' "$work/times")
    printf '%-18s %8s %8s %10s\n' "$1" "wall s" "cpu s" "peak RSS"
    for name in $(awk '!seen[$1]++ { print $1 }' "$work/times"); do
        awk -v n="$name" -v w="${W[$name]}" -v c="${C[$name]}" -v r="${R[$name]}" \
            'BEGIN { printf "%-18s %8.2f %8.2f %7.1f MiB\n", n, w, c, r / 1024 }'
    done
}

# Prints "LABEL: wall X  cpu Y" with the ratios of two measured names.
ratios() {  # label, name, name it is compared with
    awk -v l="$1" -v w1="${W[$2]}" -v w2="${W[$3]}" -v c1="${C[$2]}" -v c2="${C[$3]}" \
        'BEGIN { printf "%s: wall %.2f  cpu %.2f\n", l, w1 / w2, c1 / c2 }'
}

# "met" when the awk condition holds, else "MISSED".
verdict() {  # awk condition
    awk "BEGIN { print (($1) ? \"met\" : \"MISSED\") }"
}
