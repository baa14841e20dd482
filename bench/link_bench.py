"""The device link's costs, measured on the real executable against the simulated pedal.

Prints: the time from the click on UPDATE to Finished (the end-of-transfer message
acknowledged) as a ratio to its pacing floor, 3,215 reports x 7.85 ms; the same update run from
the command line (--update --yes, no display), beside the window's in the same run, each from its
start-transfer write to its post-transfer write (3,215 gaps); the process's CPU use
(percent of one core) idle with no pedal, side by side with an empty JUCE window of the same build
(bench/EmptyWindow.cpp) over the same seconds, idle with a pedal linked, and during an update; and
the shortest gap between two writes to the pedal. No audio device is used.

    /usr/bin/python3 bench/link_bench.py BUILD_DIR

With --idle-only, only the idle figure with no pedal, in --rounds rounds of each of --seconds
(one or more lengths), each round beside a fresh empty window; --bus a11y runs the updater with a
private session bus that offers the accessibility bus (the screen-reader bridge runs), --bus both
alternates the two; --compare PATH runs another build of the updater (an older one, say) in
alternate rounds of the same run. The order of the cases turns round every round, so that a
change in the machine's load falls on each alike. Prints every round's ratio, then per case the
median, the lowest and the highest, by each of two clocks: the kernel's 10 ms ticks and the
scheduler's nanoseconds (bench/procstat.py).

    /usr/bin/python3 bench/link_bench.py BUILD_DIR --idle-only --rounds 5 --seconds 15 90 --bus both
"""

import argparse
import os
import statistics
import sys
import time

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
import procstat  # noqa: E402
import writelog  # noqa: E402

REPORT_GAP_S = 0.00785
REPORTS_TO_FINISHED = 3215          # start, total length, 3,212 chunks, end of transfer
FLOOR_S = REPORTS_TO_FINISHED * REPORT_GAP_S
IDLE_WINDOW_S = 20.0
SIMULATOR_THREADS = {"pedalsim-out"}   # the simulated pedal's own file writer, not the updater


def thread_cpu(pid):
    return procstat.thread_cpu(pid, leave_out=SIMULATOR_THREADS)


def cpu_percent(pid, seconds):
    """The updater's CPU over a window, in percent of one core, in all and per thread."""
    before, start = thread_cpu(pid), time.monotonic()
    time.sleep(seconds)
    after, wall = thread_cpu(pid), time.monotonic() - start
    per_thread = {name: 100.0 * (after[name] - before.get(name, 0.0)) / wall for name in after}
    return sum(per_thread.values()), per_thread


def describe(per_thread):
    return ", ".join(f"{name} {value:.2f}" for name, value in sorted(per_thread.items()))


def write_times(app):
    return [t for t, _ in writelog.read(app.write_log)]


def transfer_span(log):
    """Start-transfer write to post-transfer write, when they are 3,215 gaps apart."""
    span, gaps = writelog.transfer_span(log)
    return span if gaps == REPORTS_TO_FINISHED else float("nan")


def command_line_update(config):
    """One --update --yes of the command line against a pedal that stops answering after it."""
    import subprocess
    import tempfile
    harness.wait_until(harness.pedal_lock_is_free, 300, interval=0.5, what="the pedal lock")
    workdir = tempfile.mkdtemp(prefix="updater-bench-cli-")
    log = os.path.join(workdir, "write-log")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.update({"LD_PRELOAD": config.pedalsim, "PEDALSIM_RESTART": "stop", "PEDALSIM_WRITE_LOG": log,
                "HOME": workdir})
    subprocess.run([config.executable, "--update", "--yes"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return transfer_span(writelog.read(log))


def empty_window_path(build):
    for root, _, files in os.walk(os.path.join(os.path.abspath(build), "bench")):
        if "empty-window" in files:
            return os.path.join(root, "empty-window")
    raise SystemExit(f"no empty-window below {build}/bench: build the EmptyWindow target")


def idle_side_by_side(config, display, empty_window, seconds=IDLE_WINDOW_S, extra_env=None):
    """The updater with no pedal and an empty window, both idle over the same seconds. Returns,
    by each clock of procstat ("ticks" and "run"), the updater's percent of one core, its share
    per thread and the empty window's percent."""
    import shutil
    import subprocess
    started = []
    # One updater runs per machine: other runs may hold it for a while.
    idle = harness.start_alone(config, display, started, "bench-idle", pedal={"PEDALS": 0},
                               extra_env=extra_env)
    env = {**os.environ, "DISPLAY": display.name}
    env.update({k: v for k, v in (extra_env or {}).items() if v is not None})
    empty = subprocess.Popen([empty_window], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clocks = {"ticks": lambda pid: thread_cpu(pid),
              "run": lambda pid: procstat.thread_runtime(pid, leave_out=SIMULATOR_THREADS)}
    try:
        time.sleep(2)
        before = {clock: (read(idle.process.pid), read(empty.pid)) for clock, read in clocks.items()}
        start = time.monotonic()
        time.sleep(seconds)
        after = {clock: (read(idle.process.pid), read(empty.pid)) for clock, read in clocks.items()}
        wall = time.monotonic() - start
    finally:
        empty.terminate()
        empty.wait(5)
        idle.stop()
        shutil.rmtree(idle.workdir, ignore_errors=True)
    figures = {}
    for clock in clocks:
        (updater_before, empty_before), (updater_after, empty_after) = before[clock], after[clock]
        per_thread = {name: 100.0 * (updater_after[name] - updater_before.get(name, 0.0)) / wall
                      for name in updater_after}
        empty_percent = 100.0 * (sum(empty_after.values()) - sum(empty_before.values())) / wall
        figures[clock] = (sum(per_thread.values()), per_thread, empty_percent)
    return figures


def idle_rounds(config, display, empty_window, options):
    """Rounds of the idle updater beside an empty window; prints each and the summary."""
    from screen_reader import SessionBus
    executables = [("this build", config.executable)]
    if options.compare:
        executables.append(("compared", options.compare))
    buses = {"none": [False], "a11y": [True], "both": [False, True]}[options.bus]
    cases = [(label, path, bus) for label, path in executables for bus in buses]
    for seconds in options.seconds:
        ratios = {(case, clock): [] for case in cases for clock in ("ticks", "run")}
        for round_number in range(options.rounds):
            order = cases if round_number % 2 == 0 else list(reversed(cases))
            for case in order:
                label, path, bus = case
                config.executable = path
                session = None
                extra_env = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None,
                             "AT_SPI_BUS_ADDRESS": None}
                if bus:
                    session = SessionBus()
                    extra_env = {"DBUS_SESSION_BUS_ADDRESS": session.address, "AT_SPI_BUS_ADDRESS": None}
                try:
                    figures = idle_side_by_side(config, display, empty_window, seconds, extra_env)
                finally:
                    if session:
                        session.close()
                for clock, (updater, threads, empty) in figures.items():
                    ratios[(case, clock)].append(updater / empty)
                    print(f"{seconds:5.0f} s  round {round_number + 1}  {label:10s} {'bus' if bus else 'no bus':6s}"
                          f"  {clock:5s}  updater {updater:6.3f} %  empty {empty:6.3f} %"
                          f"  ratio {updater / empty:6.3f}  ({describe(threads)})", flush=True)
        for (case, clock), values in ratios.items():
            label, _, bus = case
            print(f"{seconds:5.0f} s x {len(values)}  {label:10s} {'bus' if bus else 'no bus':6s}  {clock:5s}"
                  f"  median {statistics.median(values):6.3f}  lowest {min(values):6.3f}"
                  f"  highest {max(values):6.3f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--idle-only", action="store_true")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--seconds", type=float, nargs="+", default=[IDLE_WINDOW_S])
    parser.add_argument("--bus", choices=("none", "a11y", "both"), default="none")
    parser.add_argument("--compare", metavar="PATH")
    options = parser.parse_args()
    build = options.build
    procstat.use_build(build)
    empty_window = empty_window_path(build)
    if options.idle_only:
        config = harness.Config()
        display = harness.Display()
        try:
            idle_rounds(config, display, empty_window, options)
        finally:
            display.close()
        return
    config = harness.Config()
    display = harness.Display()
    pictures = harness.Pictures(config.assets)
    try:
        idle_no_pedal, idle_no_pedal_threads, idle_empty = idle_side_by_side(config, display, empty_window)["ticks"]

        app = harness.Updater(config, display, "bench-update", pedal={"RESTART": "stop"})
        app.wait_window()
        harness.wait_for_status(app, pictures, "connected", 15)
        time.sleep(1)
        idle_linked, idle_linked_threads = cpu_percent(app.process.pid, IDLE_WINDOW_S)

        app.move_to(harness.UPDATE_BUTTON)
        threads_before = thread_cpu(app.process.pid)
        clicked = time.monotonic()
        app.xdotool("click", "1")
        harness.wait_until(lambda: app.pedal_value("post_transfer_received") == "1", 120, interval=0.1,
                           what="the end of the transfer")
        update_wall = time.monotonic() - clicked
        threads_after = thread_cpu(app.process.pid)
        update_threads = {name: 100.0 * (threads_after[name] - threads_before.get(name, 0.0)) / update_wall
                          for name in threads_after}
        update_cpu = sum(update_threads.values())

        writes = [t for t in write_times(app) if t >= clicked]
        # The post-transfer message goes out as soon as the end of the transfer is acknowledged.
        finished = writes[REPORTS_TO_FINISHED] if len(writes) > REPORTS_TO_FINISHED else float("nan")
        to_finished = finished - clicked
        gaps = [b - a for a, b in zip(writes, writes[1:])]
        min_gap_ms = float(app.pedal_value("min_write_gap_ns")) / 1e6
        window_span = transfer_span(writelog.read(app.write_log))
        app.stop()
        cli_span = command_line_update(config)
    finally:
        display.close()

    print(f"update, click to Finished:        {to_finished:8.3f} s")
    print(f"pacing floor (3,215 x 7.85 ms):   {FLOOR_S:8.3f} s")
    print(f"ratio to the floor:               {to_finished / FLOOR_S:8.4f}")
    print(f"window, start to post-transfer:   {window_span:8.3f} s  ({window_span / FLOOR_S:.4f} x the floor)")
    print(f"command line, the same span:      {cli_span:8.3f} s  ({cli_span / FLOOR_S:.4f} x the floor)")
    print(f"command line / window:            {cli_span / window_span:8.4f}")
    print(f"median gap between writes:        {sorted(gaps)[len(gaps) // 2] * 1e3:8.3f} ms")
    print(f"shortest gap between two writes:  {min_gap_ms:8.3f} ms (never under 7.85)")
    print(f"CPU idle, no pedal:               {idle_no_pedal:8.2f} % of one core ({describe(idle_no_pedal_threads)})")
    print(f"CPU idle, empty JUCE window:      {idle_empty:8.2f} % of one core, over the same seconds")
    print(f"idle, updater / empty window:     {idle_no_pedal / idle_empty:8.3f}")
    print(f"CPU idle, pedal linked:           {idle_linked:8.2f} % of one core ({describe(idle_linked_threads)})")
    print(f"CPU during the update:            {update_cpu:8.2f} % of one core ({describe(update_threads)})")


if __name__ == "__main__":
    main()
