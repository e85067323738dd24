#!/usr/bin/env bash
# Developer loop without installing: builds build-<name> with the C++ tests and
# lays out build-<name>/py/rarare so that PYTHONPATH=build-<name>/py imports it.
#   bash scripts/dev.sh NAME [cmake args...]     then
#   PYTHONPATH=build-NAME/py .venv/bin/python -m pytest tests/python
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: scripts/dev.sh NAME [cmake args...]}
shift
dir=build-$name
PY=${RARARE_VENV:-.venv}/bin/python
[ -x "$PY" ] || bash scripts/setup.sh
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRARARE_TESTS=ON \
    -DPython_EXECUTABLE="$(realpath "$PY")" "${launcher[@]}" "$@" >/dev/null
fi
cmake --build "$dir" ${RARARE_JOBS:+-j "$RARARE_JOBS"}
mkdir -p "$dir/py/rarare"
ln -sf "$(realpath python/rarare/__init__.py)" "$dir/py/rarare/__init__.py"
rm -f "$dir"/py/rarare/_yol*.so
so=$(ls "$dir"/_yol*.so | head -1)
ln -sf "$(realpath "$so")" "$dir/py/rarare/$(basename "$so")"
