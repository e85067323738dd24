#!/usr/bin/env bash
# Builds the wheel once (with the C++ unit tests), repairs it to a manylinux tag with GMP and
# Highway vendored, installs it into a clean virtual environment and runs every test against
# the installed wheel: ctest, pytest, then a short fuzz run. A test skipped for any reason but
# the few allowed ones (scripts/check_skips.py) fails the run.
#   RARARE_FUZZ_CASES (default 100000) is the number of fuzz cases, the same ones on every
#   machine; 0 leaves the fuzz run out. RARARE_FUZZ_SECONDS (default 1200) only guards the time.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
echo "== installing what building and testing need (scripts/setup.sh)"
bash scripts/setup.sh
VENV=${RARARE_VENV:-.venv}
PY="$VENV/bin/python"
JOBS=${RARARE_JOBS:-$(nproc)}
RARARE_WHEEL_TESTS=1 bash scripts/wheel.sh
wheel=$(ls build/wheel/rarare-*manylinux*.whl)
echo "== installing $(basename "$wheel") into a clean virtual environment build/venv-test"
"$PY" -m venv --clear build/venv-test
VPY=build/venv-test/bin/python
"$VPY" -m pip install -q "$wheel" -r requirements-test.txt
# The tests must see the installed wheel, never the source tree.
"$VPY" -c 'import rarare._yol as y, sys; assert "site-packages" in y.__file__, y.__file__; print("   imports", y.__file__)'
reports=build/test-reports
rm -rf "$reports" && mkdir -p "$reports"
echo "== ctest (build/test)"
ctest --test-dir build/test -j"$JOBS" --output-on-failure --output-junit "$PWD/$reports/ctest.xml"
echo "== pytest against the installed wheel"
"$VPY" -m pytest -q -n "$JOBS" -p no:cacheprovider -rs --junitxml="$reports/pytest.xml" tests/python
echo "== checking that no test that must run was skipped"
"$VPY" scripts/check_skips.py "$reports/ctest.xml" "$reports/pytest.xml"
cases=${RARARE_FUZZ_CASES:-100000}
if [ "$cases" != 0 ]; then
  echo "== fuzzing the installed wheel: $cases cases (tests/fuzz/fuzz.py)"
  "$VPY" tests/fuzz/fuzz.py --cases "$cases" --seconds "${RARARE_FUZZ_SECONDS:-1200}" \
    --workers "$(( JOBS < 2 ? JOBS : 2 ))"
fi
echo "== all tests passed in $((SECONDS - start)) s"
