#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The build asks a closed port on the
# loopback address for updates, so no test ever reaches beyond this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tools/install-deps.sh

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_UPDATE_URL=http://127.0.0.1:9 >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure --timeout 600 "$@"
