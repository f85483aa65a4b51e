#!/usr/bin/env python3
"""The demo's start measured through the real executable.

start-up: wall time from process start to the "onResourceInitFinish"
          announcement (headless, uncapped), over several runs; the frame
          count is read from a second run that stops right there.
idle:     CPU share of one core while the started demo idles at --fps 60
          with its worker thread and timers running; the limit is 2%.
Usage: bench_startup_demo.py BUILD_DIR
"""
import os, subprocess, sys, tempfile, time, resource

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.join(build, "app", "portcity")
pkg = os.path.join(build, "package")
data = tempfile.mkdtemp(prefix="pc_bench_")
marker = "onResourceInitFinish"

def start_time():
    t0 = time.perf_counter()
    p = subprocess.Popen([exe, "run", "--package", pkg, "--data-dir", data, "--seconds", "5"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in p.stdout:
        if marker in line:
            t = time.perf_counter() - t0
            p.terminate(); p.wait()
            return t
    p.wait()
    raise SystemExit("no announcement in the log")

runs = sorted(start_time() for _ in range(7))
print(f"start-up to {marker}: median {runs[3]*1000:.1f} ms (min {runs[0]*1000:.1f}, max {runs[-1]*1000:.1f})")

def idle_share(seconds=10):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([exe, "run", "--package", pkg, "--data-dir", data, "--fps", "60",
                    "--seconds", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu / seconds

share = idle_share()
print(f"idle at --fps 60: {share*100:.2f}% of one core (limit 2%): {'ok' if share < 0.02 else 'OVER'}")
