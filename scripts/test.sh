#!/usr/bin/env bash
# Builds once (with the C++ unit tests), installs the package, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
VENV=${RARARE_VENV:-.venv}
PY="$VENV/bin/python"
JOBS=$(nproc)
"$PY" -m pip install -q . -Cbuild-dir=build/test -Ccmake.define.RARARE_TESTS=ON \
  -Cbuild.verbose=false -Ccmake.build-type=Release
ctest --test-dir build/test -j"$JOBS" --output-on-failure
"$PY" -m pytest -q -n "$JOBS" tests/python
