#!/usr/bin/env bash
# Builds the wheel and repairs it to a manylinux tag with GMP and Highway vendored, leaving it in
# build/wheel/. Needs what scripts/setup.sh installs.
#   RARARE_WHEEL_TESTS=1 builds the C++ unit tests too, in build/test (what scripts/test.sh uses).
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${RARARE_VENV:-.venv}
PY="$VENV/bin/python"
JOBS=${RARARE_JOBS:-$(nproc)}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-Ccmake.define.CMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$PWD   # a fresh clone elsewhere hits the same cache entries
fi
if [ "${RARARE_WHEEL_TESTS:-0}" = 1 ]; then
  build=(-Cbuild-dir=build/test -Ccmake.define.RARARE_TESTS=ON)
else
  build=(-Cbuild-dir=build/release)
fi
rm -rf build/wheel
echo "== building the wheel in ${build[0]#-Cbuild-dir=} ($JOBS jobs)"
CMAKE_BUILD_PARALLEL_LEVEL=$JOBS "$PY" -m pip wheel -q --no-deps . -w build/wheel/raw \
  "${build[@]}" -Cbuild.verbose=false -Ccmake.build-type=Release "${launcher[@]}"
echo "== repairing the wheel with auditwheel (vendoring GMP and Highway)"
PATH="$(cd "$VENV/bin" && pwd):$PATH" "$PY" -m auditwheel repair -w build/wheel build/wheel/raw/rarare-*.whl \
  >build/wheel/repair.log 2>&1 || { cat build/wheel/repair.log; exit 1; }
"$PY" -m auditwheel show "$(ls build/wheel/rarare-*manylinux*.whl)" | sed -n '1,12p'
