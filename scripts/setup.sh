#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the benchmarks need.
set -euo pipefail

packages=(
  g++ cmake ninja-build libgtest-dev   # build and unit tests
  pure-ftpd python3-pyftpdlib          # FTP servers for the integration tests and the demo
  openssl                              # password hash of the private pure-ftpd account
  curl socat                           # peer tools for the benchmarks
  netbase                              # /etc/services and /etc/protocols: "ftp", "smtp", "pop3", "tcp"
  ripmime mpack time                   # peer MIME decoders and /usr/bin/time for the MIME benchmark
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
