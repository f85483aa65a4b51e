#!/usr/bin/env python3
"""The demo's start measured through the real executable.

start-up: wall time from process start to the "onResourceInitFinish"
          announcement (headless, uncapped), over several runs. Each run is
          then asked to quit (SIGINT, an orderly quit at the end of the
          frame), and its closing "stopped after N frames" line gives the
          frames run up to the announcement (plus at most the one frame in
          which the signal landed). The in-process split of those frames and
          the sum of the start's parts are in bench_startup.
idle:     CPU share of one core while the started demo idles at --fps 60
          with its worker thread and timers running; the limit is 2%.
Usage: bench_startup_demo.py BUILD_DIR
"""
import os, re, signal, subprocess, sys, tempfile, time, resource

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.join(build, "app", "portcity")
pkg = os.path.join(build, "package")
data = tempfile.mkdtemp(prefix="pc_bench_")
marker = "onResourceInitFinish"

def start_time():
    t0 = time.perf_counter()
    p = subprocess.Popen([exe, "run", "--package", pkg, "--data-dir", data, "--fps", "-1",
                          "--seconds", "30"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    t = None
    frames = None
    for line in p.stdout:
        if t is None and marker in line:
            t = time.perf_counter() - t0
            p.send_signal(signal.SIGINT)
        m = re.search(r"stopped after (\d+) frames", line)
        if m:
            frames = int(m.group(1))
    code = p.wait()
    if t is None:
        raise SystemExit("no announcement in the log")
    if code != 0:
        raise SystemExit(f"the demo ended with exit code {code}")
    return t, frames

results = [start_time() for _ in range(7)]
runs = sorted(t for t, _ in results)
frames = sorted(f for _, f in results if f is not None)
print(f"start-up to {marker}: median {runs[3]*1000:.1f} ms (min {runs[0]*1000:.1f}, max {runs[-1]*1000:.1f})")
if frames:
    print(f"frames up to the announcement (+ at most the signal's frame): "
          f"median {frames[len(frames)//2]} (min {frames[0]}, max {frames[-1]})")

def idle_share(seconds=10):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([exe, "run", "--package", pkg, "--data-dir", data, "--fps", "60",
                    "--seconds", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu / seconds

share = idle_share()
print(f"idle at --fps 60: {share*100:.2f}% of one core (limit 2%): {'ok' if share < 0.02 else 'OVER'}")
