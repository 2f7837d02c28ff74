#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite headless.
# Widget tests use the offscreen platform; tests that need a real X server get
# the one xvfb-run provides. Each test runs under tests/runner, which ends whatever
# the test left running once it is over.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/build.sh
# The parsers of outside bytes, under sanitizers: known crash inputs, then a short fuzz run.
bash scripts/build-fuzz.sh
jobs=$(nproc 2>/dev/null || echo 2)
cd build
exec xvfb-run -a -s "-screen 0 1600x1200x24" \
  ctest --output-on-failure --timeout 150 -j "$jobs"
