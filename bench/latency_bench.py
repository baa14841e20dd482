"""The update's time against the pedal's answer latency, measured on the real executable's
command line (--update --yes, no display) against the simulated pedal, one run per latency, side
by side in one invocation.

A chunk goes out as soon as the pedal has answered the one before it and the 7.85 ms report pause
is over, with a quiet window now and then and before the end frame. For a pedal that answers
within the pause the update stays near its pacing floor (3,215 x 7.85 ms from the start-transfer
write to the post-transfer write); a slower one is shown against 3,217 x the latency (every frame
of the update, the request before it included, waiting out the pedal's answer).

    /usr/bin/python3 bench/latency_bench.py BUILD_DIR [LATENCY_MS ...]      (default: 1 20)
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
import procstat  # noqa: E402
import writelog  # noqa: E402

REPORT_GAP_S = 0.00785
GAPS = 3215                 # start-transfer write to post-transfer write
PACING_FLOOR_S = GAPS * REPORT_GAP_S
FRAMES_WAITED = 3217        # the request, then start, total length, 3,212 chunks, end, post-transfer


def update_span(config, latency_ms):
    """Start-transfer write to post-transfer write of one --update --yes, in seconds."""
    harness.wait_until(harness.pedal_lock_is_free, 300, interval=0.5, what="the pedal lock")
    workdir = tempfile.mkdtemp(prefix="updater-latency-bench-")
    log = os.path.join(workdir, "write-log")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.update({"LD_PRELOAD": config.pedalsim, "PEDALSIM_RESTART": "stop", "PEDALSIM_WRITE_LOG": log,
                "PEDALSIM_DELAY_MS": str(latency_ms), "HOME": workdir})
    subprocess.run([config.executable, "--update", "--yes"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    span, gaps = writelog.transfer_span(writelog.read(log))
    return span if gaps == GAPS else float("nan")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    procstat.use_build(build)
    latencies = [int(a) for a in sys.argv[2:]] or [1, 20]
    config = harness.Config()
    spans = {ms: update_span(config, ms) for ms in latencies}
    print(f"pacing floor (3,215 x 7.85 ms):          {PACING_FLOOR_S:8.3f} s")
    for ms, span in spans.items():
        answer_floor = FRAMES_WAITED * ms / 1000.0
        against_answers = (f"{span / answer_floor:7.4f} x {FRAMES_WAITED} x {ms} ms ({answer_floor:.3f} s)"
                           if ms > 0 else "no answer floor")
        print(f"pedal answering in {ms:3d} ms: update {span:8.3f} s, "
              f"{span / PACING_FLOOR_S:7.4f} x the pacing floor, {against_answers}, "
              f"{(span - max(PACING_FLOOR_S, answer_floor)) / GAPS * 1e3:6.3f} ms per frame above the larger")


if __name__ == "__main__":
    main()
