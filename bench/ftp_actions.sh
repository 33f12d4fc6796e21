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
# BENCH_BUILD names the release build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

size_mib=${1:-1024}
runs=${RUNS:-3}

source bench/lib.sh
make_workspace ftp-actions
build_release brastovel
runner="$(pwd)/$bench_build/bin/brastovel"
build_driver ftp_transfer

start_ftp_server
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

# The runner in its folder, with its own temporary folder and instance lock; env becomes the runner.
brastovel=(env -C "$work/run" TMPDIR="$work/run/tmp/" XDG_RUNTIME_DIR="$work/run/lock" "$runner")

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
medians run
ratios "send    brastovel / curl" brastovel-send curl-send
ratios "receive brastovel / curl" brastovel-receive curl-receive
ratios "send    brastovel / client alone" brastovel-send client-send
ratios "receive brastovel / client alone" brastovel-receive client-receive
echo "targets: receive wall <= 1.3 x curl: $(verdict "${W[brastovel-receive]} <= 1.3 * ${W[curl-receive]}");" \
    "send wall <= 2 x curl: $(verdict "${W[brastovel-send]} <= 2 * ${W[curl-send]}");" \
    "peak RSS < 16 MiB: $(verdict "${R[brastovel-send]} < 16384 && ${R[brastovel-receive]} < 16384")"
