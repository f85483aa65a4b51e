#!/usr/bin/env bash
# Builds the program and its package folder, then runs the demo game headless.
# Arguments go to `portcity run` (default: a 3-second run at 60 fps with a focus loss and gain at frame 120
# and a click of the demo panel's button at frame 150), e.g. --frames 600 --log-level debug.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs="${PC_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target portcity package

if [[ $# -eq 0 ]]; then set -- --fps 60 --seconds 3 --focus-cycle-at 120 --click 150:StartButton; fi
exec build/app/portcity run --package build/package --data-dir build/demo-data "$@"
