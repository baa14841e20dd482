"""The update's time against what the pedal's answers allow, for two builds side by side in one
run: typically the main branch's tree and this one. Each answer-time profile is run by the
in-process benchmark (bench/ack_latency_bench) of the one build, then of the other, so that both
meet the same machine load at nearly the same time.

    /usr/bin/python3 bench/pacing_bench.py BEFORE_BUILD_DIR AFTER_BUILD_DIR [PROFILE ...]

PROFILE as ack_latency_bench takes it (default: 1 12 20 30 vary erase). Both builds must carry
the simulated pedal that knows the profiles (tools/pedalsim).
"""

import os
import re
import subprocess
import sys

PROFILES = ["1", "12", "20", "30", "vary", "erase"]
LINE = re.compile(r"profile (\S+)\s*: start to Finished\s+([\d.]+) s, the answers allow\s+([\d.]+) s")


def run_profile(build_dir, profile):
    """(seconds to Finished, seconds the answers allow), or None when the update did not finish."""
    program = os.path.join(build_dir, "bench", "ack_latency_bench")
    out = subprocess.run([program, profile], capture_output=True, text=True, check=False).stdout
    match = LINE.search(out)
    return (float(match.group(2)), float(match.group(3))) if match else None


def describe(result):
    if result is None:
        return f"{'did not finish':>22}"
    took, allowed = result
    return f"{took:8.3f} s = {took / allowed:6.4f} x"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    before, after = sys.argv[1], sys.argv[2]
    profiles = sys.argv[3:] or PROFILES
    print(f"{'profile':8} {'answers allow':>14}   {'before':>22}   {'after':>22}")
    for profile in profiles:
        first = run_profile(before, profile)
        second = run_profile(after, profile)
        allowed = (first or second or (0.0, 0.0))[1]
        print(f"{profile:8} {allowed:12.3f} s   {describe(first)}   {describe(second)}", flush=True)


if __name__ == "__main__":
    main()
