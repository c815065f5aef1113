#!/usr/bin/env bash
# Installs the packages the build, the tests and the benchmarks need, when
# they are missing (Debian; needs root for apt-get). The MinGW-w64 cross
# compiler and Wine are for the Windows build and its tests under Wine.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          zlib1g-dev lrzsz libmd-dev dpkg-dev file lintian man-db tmux python3 python3-pytest
          clang libclang-rt-14-dev
          g++-mingw-w64-x86-64-posix wine wine64)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}. Run this as root, or install them with apt-get." >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
