#!/usr/bin/env bash
# Installs what building needs (no test stack), builds and installs the package, runs an example.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== installing the compiler and libraries the build needs (scripts/setup.sh example)"
bash scripts/setup.sh example
VENV=$(cd "${RARARE_VENV:-.venv}" && pwd)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-Ccmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$PWD
fi
echo "== building and installing rarare into $VENV (a few minutes the first time)"
"$VENV/bin/python" -m pip install -q . -Cbuild-dir=build/example "${launcher[@]}"
echo "== running examples/hello.py"
cd examples
"$VENV/bin/python" hello.py
