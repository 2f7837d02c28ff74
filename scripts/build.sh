#!/usr/bin/env bash
# Configures (once) and builds into ./build; incremental after the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# ccache then finds objects by paths relative to the checkout, so another clone of the
# same tree on this machine builds from the cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# With debug information ccache also hashes the build folder, which would keep another
# clone from any hit; the price is that its debug information names the first folder.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if ! [ -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "$jobs"
