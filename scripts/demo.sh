#!/usr/bin/env bash
# Builds the program, its package folder, the content update and the
# development servers, starts the servers on loopback, then runs the demo game
# headless against them.
# Arguments go to `portcity run` (default: 400 frames at 60 fps on a fixed
# 0.02-second frame time, with a focus loss and gain at frame 120, a click of
# the demo panel's button at frame 150, the hold, spread, drag, tap and key of
# content/demo/input.json and a screenshot of frame 380 in build/demo.png),
# e.g. --frames 600 --log-level debug, or --window to watch and play it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs="${PC_JOBS:-$(nproc)}"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target portcity package portcity-devserver portcity-updateserver

if [[ $# -eq 0 ]]; then
  set -- --fps 60 --frames 400 --frame-time 0.02 --focus-cycle-at 120 --click 150:StartButton \
    --input content/demo/input.json --screenshot build/demo.png --at-frame 380
fi

logs=build/demo-servers
mkdir -p "$logs"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts a server in the background and waits for its "listening" line.
start_server() {
  local name=$1; shift
  "$@" >"$logs/$name.out" 2>"$logs/$name.log" &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -q "listening" "$logs/$name.out" 2>/dev/null; then
      cat "$logs/$name.out"
      return 0
    fi
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "demo: $name did not start; its log ($logs/$name.log):" >&2
  cat "$logs/$name.log" >&2
  exit 1
}

start_server devserver build/tools/devserver/portcity-devserver \
  --settings build/package/settings.json --replies content/demo/devserver/replies.json \
  --port 6690 --socket-port 6691
# Serves the signed content update that the build prepares in build/update/
# (it cuts the first archive transfer off once, so the patcher resumes it).
start_server updateserver build/tools/updateserver/portcity-updateserver \
  --root build/update --port 6692

# A fresh persistent folder each run, so the content update is shown every time.
rm -rf build/demo-data
build/app/portcity run --package build/package --data-dir build/demo-data "$@"
