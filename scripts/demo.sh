#!/usr/bin/env bash
# Builds the program and its package folder, then runs the demo game headless.
# Arguments go to `portcity run` (default: --seconds 5), e.g. --frames 600 --log-level debug.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs="${PC_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target portcity package

if [[ $# -eq 0 ]]; then set -- --seconds 5; fi
exec build/app/portcity run --package build/package --data-dir build/demo-data "$@"
