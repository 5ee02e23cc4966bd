#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the build, the tests and the
# benchmarks need. Only missing packages are installed; safe to run again.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git ca-certificates
  # the linker of the programs and tests (much faster than the default one)
  lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets: clang with libFuzzer and the sanitizer run-times
  clang libclang-rt-14-dev
  # engine
  libjsoncpp-dev libhiredis-dev default-libmysqlclient-dev libgsl-dev
  liberfa-dev libeigen3-dev libopenblas-dev liblapacke-dev
  # service host
  libboost-dev libboost-stacktrace-dev libssl-dev zlib1g-dev libre2-dev
  libpugixml-dev libcurl4-openssl-dev libfmt-dev libmariadb-dev
  # tools the programs start
  gzip tar curl
  # loopback load test of the HTTP server
  wrk
  # servers used by the service tests
  redis-server mariadb-server
  # reference coordinate conversions of the tests
  proj-bin
  # reference triangulation of the tests
  qhull-bin
  # test certificates of the TLS tests, RSA keys and PKCS#1 interop of the RSA channel tests
  openssl
  # independent TCP peer of the network tests
  python3
  # independent websocket peer of the websocket tests
  python3-websockets
  # independent NMEA reader of the sentence tests
  python3-nmea2
  # independent matrix functions of the matrix tests
  python3-numpy
  # SOCKS5 proxy of the proxy-dialing tests
  microsocks
  # independent RTCM 3 station-message reader of the encoder tests
  gpsd-clients
  # wall clock set to chosen instants for the clock-bound tests
  faketime
  # the leap-second list the bench and sample scripts write the engine's table from
  tzdata
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# services must not start on install: the tests start their own instances
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
