"""Gaps in the sound demo on a busy machine: the sound demo's end-to-end test (tests/e2e/
audio_test.py: the real executable playing into a private sound server's null sink, recorded
and compared frame by frame with what the player must produce) run again and again while busy
loops keep every core occupied, as a browser or a build would on a desktop.

For each sound server it prints one line per run (passed or why not, the dropouts the capture
holds: stretches of silence, which neither recording has; the click-to-crossfade times) and a
summary: runs with gaps, gaps, the longest, the device's block and latency as the program reports
them, and the stream as the server sees it.

    /usr/bin/python3 bench/audio_load_gaps.py BUILD_DIR [--runs 20] [--busy 2]
        [--servers pipewire,pulseaudio] [--executable PATH] [--test PATH]

--executable runs another build of the program (an older one, to compare); --test another copy
of the audio test (one that expects that build's block size). The script holds the lock
/tmp/e2e-helpers.lock for the whole batch, so that the busy loops slow no one else's end-to-end
tests and no one else's program plays meanwhile; the busy loops run only while it holds the lock
and are stopped before it ends, whatever happens. Never run as part of the tests: a shared machine
is loaded by others already.
"""

import argparse
import ctypes
import fcntl
import os
import re
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import procstat  # noqa: E402

LOCK = "/tmp/e2e-helpers.lock"
RUN_TIMEOUT_S = 300


def parse(output):
    """The figures of one run of the audio test, from what it printed."""
    run = {"passed": "\nPASS " in "\n" + output, "gaps": None, "longest": 0, "clicks": []}
    if match := re.search(r"^dropouts: (\d+), longest (\d+) frames", output, re.M):
        run["gaps"], run["longest"] = int(match.group(1)), int(match.group(2))
    run["clicks"] = [float(v) for v in re.findall(r"click to fade start \(ms\): ([0-9.]+)", output)]
    for key, pattern in (("device", r"^device: (.*)$"), ("stream", r"^stream: (.*)$"), ("failure", r"^FAIL \S+: (.*)$")):
        match = re.search(pattern, output, re.M)
        run[key] = match.group(1) if match else None
    return run


def run_once(test, server, env):
    try:
        result = subprocess.run(["/usr/bin/python3", test, "footswitch_switches_recordings", server], env=env,
                                capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
        return parse(result.stdout + result.stderr)
    except subprocess.TimeoutExpired:
        return {"passed": False, "gaps": None, "longest": 0, "clicks": [], "device": None, "stream": None,
                "failure": f"no result within {RUN_TIMEOUT_S} s"}


def describe(number, run):
    gaps = "not analysed" if run["gaps"] is None else f"{run['gaps']} gaps, longest {run['longest']} frames"
    clicks = ", ".join(f"{c:.0f}" for c in run["clicks"]) or "-"
    outcome = "pass" if run["passed"] else f"FAIL ({run['failure']})"
    return f"  run {number:2d}: {outcome}; {gaps}; click to fade (ms): {clicks}"


def summary(server, runs):
    analysed = [r for r in runs if r["gaps"] is not None]
    gaps = sum(r["gaps"] for r in analysed)
    with_gaps = sum(1 for r in analysed if r["gaps"])
    longest = max((r["longest"] for r in analysed), default=0)
    clicks = [c for r in runs for c in r["clicks"]]
    first = next((r for r in runs if r["device"] or r["stream"]), {"device": None, "stream": None})
    print(f"{server}: {sum(r['passed'] for r in runs)} of {len(runs)} runs passed; {len(analysed)} analysed: "
          f"{with_gaps} with gaps, {gaps} gaps, longest {longest} frames ({1000.0 * longest / 44100:.0f} ms)")
    if clicks:
        print(f"  click to fade start: {min(clicks):.0f} to {max(clicks):.0f} ms")
    print(f"  device: {first['device']}\n  stream: {first['stream']}")


def die_with_parent():
    """Runs in a busy loop before exec: should this script be killed outright, the kernel ends the
    loop too."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None).prctl(pr_set_pdeathsig, signal.SIGTERM)


def busy_loops(count):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], preexec_fn=die_with_parent)
            for _ in range(count)]


def stop(loops):
    for loop in loops:
        loop.terminate()
    for loop in loops:
        loop.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--busy", type=int, default=2, help="busy loops (default: 2, one per core here)")
    parser.add_argument("--servers", default="pipewire,pulseaudio")
    parser.add_argument("--executable")
    parser.add_argument("--test", default=os.path.join(HERE, "..", "tests", "e2e", "audio_test.py"))
    args = parser.parse_args()
    # Ended with SIGTERM (or SIGINT, which a background job may ignore), the script still stops
    # its busy loops and the run in progress on its way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    if args.executable:
        os.environ["UPDATER_EXECUTABLE"] = os.path.abspath(args.executable)
    procstat.use_build(args.build)
    # A failing run keeps its capture here (audio-capture.wav, the last one's).
    os.environ.setdefault("UPDATER_ARTIFACTS", os.path.join(os.path.abspath(args.build), "artifacts", "load-gaps"))
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    print(f"executable: {env['UPDATER_EXECUTABLE']}\ntest: {os.path.abspath(args.test)}")

    with open(LOCK, "a") as lock:
        print(f"waiting for {LOCK} ...", flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
        loops = busy_loops(args.busy)
        results = {}
        try:
            print(f"{args.busy} busy loops on {os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f}",
                  flush=True)
            for server in args.servers.split(","):
                print(f"{server}:", flush=True)
                results[server] = []
                for number in range(1, args.runs + 1):
                    started = time.monotonic()
                    run = run_once(args.test, server, env)
                    results[server].append(run)
                    print(f"{describe(number, run)} [{time.monotonic() - started:.0f} s, load "
                          f"{os.getloadavg()[0]:.1f}]", flush=True)
        finally:
            stop(loops)
    for server, runs in results.items():
        summary(server, runs)


if __name__ == "__main__":
    main()
