#!/usr/bin/env bash
# Installs what building needs (no test stack), builds and installs the package, runs an example.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== installing the compiler and libraries the build needs (scripts/setup.sh example)"
bash scripts/setup.sh example
VENV=$(cd "${RARARE_VENV:-.venv}" && pwd)
echo "== building and installing rarare into $VENV (a few minutes the first time)"
"$VENV/bin/python" -m pip install -q . -Cbuild-dir=build/example
echo "== running examples/hello.py"
cd examples
"$VENV/bin/python" hello.py
