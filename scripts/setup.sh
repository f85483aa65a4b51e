#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any
# is missing. Safe to run again: it does nothing once everything is there.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libluajit-5.1-dev luajit lua-cjson-dev lua-socket-dev lua-lpeg-dev
  zlib1g-dev libssl-dev libzip-dev libcurl4-openssl-dev libasio-dev
  nlohmann-json3-dev libcli11-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libstb-dev libcpp-httplib-dev unzip curl
  libsdl2-dev libbox2d-dev
  lua-socket libluajit-5.1-common
  libprotobuf-dev protobuf-compiler
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
