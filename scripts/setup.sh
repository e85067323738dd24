#!/usr/bin/env bash
# Installs what building needs (Debian packages and a virtual environment), and what testing
# needs unless called as `scripts/setup.sh example` (build packages only, no test stack).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
pkgs=(g++ cmake ninja-build ccache libgmp-dev libhwy-dev unicode-data python3 python3-dev python3-venv)
if [ "$mode" != example ]; then pkgs+=(libgtest-dev mesa-vulkan-drivers); fi
need=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "   apt-get install ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
VENV=${RARARE_VENV:-.venv}
if [ ! -x "$VENV/bin/python" ]; then
  echo "   creating the virtual environment $VENV"
  python3 -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q --upgrade pip
if [ "$mode" != example ]; then
  echo "   pip install -r requirements-test.txt -r requirements-wheel.txt"
  "$VENV/bin/python" -m pip install -q -r requirements-test.txt -r requirements-wheel.txt
fi
