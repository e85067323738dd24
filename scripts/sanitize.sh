#!/usr/bin/env bash
# Builds build-sanitize with AddressSanitizer and UBSan, then runs ctest and pytest under them.
#   bash scripts/sanitize.sh [pytest args...]
# RARARE_JOBS caps the jobs (default: every core); RARARE_SANITIZE_FUZZ=SECONDS also runs the
# fuzz driver against the sanitized build for that long.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${RARARE_JOBS:-$(nproc)}
VENV=${RARARE_VENV:-.venv}
PY="$VENV/bin/python"
dir=build-sanitize
start=$SECONDS
echo "== building $dir with -DRARARE_SANITIZE=ON ($JOBS jobs)"
RARARE_JOBS=$JOBS bash scripts/dev.sh sanitize -DRARARE_SANITIZE=ON
# Every error stops the run: UBSan's reports are errors too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
echo "== ctest under the sanitizers"
ctest --test-dir "$dir" -j"$JOBS" --output-on-failure
# Python itself is not instrumented: the ASan runtime must be loaded first, and the C++ runtime
# with it, or ASan cannot find the real __cxa_throw to intercept.
asan="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
# Instrumented frames are several times larger: give the main threads room for the deep tests.
ulimit -s 65536
echo "== pytest under the sanitizers (LD_PRELOAD=$asan)"
LD_PRELOAD="$asan" PYTHONPATH=$dir/py "$PY" -m pytest -q -n "$JOBS" -p no:cacheprovider tests/python "$@"
if [ -n "${RARARE_SANITIZE_FUZZ:-}" ]; then
  echo "== fuzzing the sanitized build for ${RARARE_SANITIZE_FUZZ} s"
  # No address-space cap under ASan: its RSS limit ends a worker that builds past the memory.
  ASAN_OPTIONS="$ASAN_OPTIONS:hard_rss_limit_mb=4096" LD_PRELOAD="$asan" PYTHONPATH=$PWD/$dir/py "$PY" tests/fuzz/fuzz.py --seconds "$RARARE_SANITIZE_FUZZ" \
    --workers "$JOBS" --memory-mb 0
fi
echo "== sanitizers clean over ctest and pytest in $((SECONDS - start)) s"
