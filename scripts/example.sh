#!/usr/bin/env bash
# Installs the package and runs an example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VENV=${RARARE_VENV:-.venv}
"$VENV/bin/python" -m pip install -q . -Cbuild-dir=build/example
"$VENV/bin/python" examples/hello.py
