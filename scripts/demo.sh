#!/usr/bin/env bash
# Runs the runner once on a small example: a Brastovel.ini of execute actions in a temporary
# folder. Shows the journal log.txt (Windows-1251, converted for the terminal) and the exit status.
# Usage: scripts/demo.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
scripts/setup.sh
scripts/build.sh "$dir"
runner="$(pwd)/$dir/bin/brastovel"

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
cd "$demo"
mkdir "my reports"
printf 'first report\n' > "my reports/report.txt"
cat > "my reports/count.sh" <<'SCRIPT'
#!/bin/sh
echo "count.sh got $# argument(s): $*"
SCRIPT
chmod +x "my reports/count.sh"

# The runner reads Windows-1251 with CR LF line ends, as the editor writes it.
printf '%s\r\n' \
  '[common]' 'Log=1' 'Interrupt=0' \
  '[action1]' 'Action=3' 'Account=0' 'LocalPath=mkdir' 'FileMask=-p archive' \
  '[action2]' 'Action=3' 'Account=0' 'LocalPath=cp' 'FileMask=-v "my reports/report.txt" archive/' \
  '[action3]' 'Action=3' 'Account=0' 'Active=0' 'LocalPath=rm' 'FileMask=-r archive' \
  '[action4]' 'Action=3' 'Account=0' "LocalPath=\"$demo/my reports/count.sh\" --quiet" 'FileMask=; not a command' \
  '[action5]' 'Action=3' 'Account=0' 'LocalPath=no-such-program' 'FileMask=x' \
  > Brastovel.ini

echo "== Brastovel.ini"
tr -d '\r' < Brastovel.ini
echo "== brastovel (in $demo)"
status=0
"$runner" || status=$?
echo "== log.txt"
iconv -f CP1251 -t UTF-8 log.txt | tr -d '\r'
echo "== exit status $status"
