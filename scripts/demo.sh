#!/usr/bin/env bash
# The main job on a ready local example: installs what it needs, builds, starts a private FTP server
# (pure-ftpd) on 127.0.0.1, writes a Brastovel.ini in a temporary folder whose first action sends the
# files of the folder "outbox" to the server and whose second fetches them back into "inbox", runs
# brastovel there, shows the journal log.txt (Windows-1251, converted for the terminal), the exit status
# and the three folders, then stops the server and removes the folder.
# Usage: scripts/demo.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
scripts/setup.sh
scripts/build.sh "$dir"
runner="$(pwd)/$dir/bin/brastovel"
scripts=$(pwd)/scripts

demo=$(mktemp -d)
cleanup() {
    [ -f "$demo/server/state/pid" ] && "$scripts/ftp-server.sh" stop "$demo/server/state"
    rm -rf "$demo"
}
trap cleanup EXIT
cd "$demo"

echo "== starting pure-ftpd on 127.0.0.1"
read -r port _ < <("$scripts/ftp-server.sh" start pure-ftpd "$demo/server/root" "$demo/server/state")
mkdir server/root/incoming
chown --reference=server/root server/root/incoming  # the server's user may write there
echo "listening on port $port, serving $demo/server/root"

mkdir outbox inbox
printf 'Quarterly report\r\n' >outbox/report.txt
printf 'id;amount\n1;100\n2;250\n' >outbox/data.csv
printf 'not for sending\n' >outbox/draft.tmp
head -c 32M /dev/urandom >"outbox/photo archive.bin"

# The runner reads Windows-1251 with CR LF line ends, as the editor writes it. Passw holds the
# enciphered form of the password "secret".
printf '%s\r\n' \
    '[common]' 'Log=1' 'Attm=2' 'TimeOut=30' \
    '[account1]' 'Protocol=1' 'Host=127.0.0.1' "Port=$port" 'UserID=brastovel' 'Passw=" BD4A7C73A70A"' \
    '[action1]' 'Action=1' 'Account=1' 'LocalPath=outbox' 'RemotePath=/incoming' 'FileMask=*.*;!*.tmp' \
    '[action2]' 'Action=2' 'Account=1' 'LocalPath=inbox' 'RemotePath=/incoming' 'FileMask=*.*' \
    >Brastovel.ini

echo "== Brastovel.ini"
tr -d '\r' <Brastovel.ini
echo "== brastovel (in $demo)"
status=0
"$runner" || status=$?
echo "== log.txt"
iconv -f CP1251 -t UTF-8 log.txt | tr -d '\r'
echo "== exit status $status"
for folder in outbox server/root/incoming inbox; do
    echo "== $folder"
    ls -l "$folder" | tail -n +2
done
for file in report.txt data.csv "photo archive.bin"; do
    cmp -s "outbox/$file" "inbox/$file" && echo "inbox/$file is the same as outbox/$file" ||
        echo "inbox/$file DIFFERS from outbox/$file"
done
