"""What the screen-reader bridge costs the updater, measured on the real executable against the
simulated pedal, each case in turn in the same run and over the same length of time, idle with
the pedal connected:

- no session bus (the bridge does not start),
- a private session bus with the accessibility bus and nobody reading (the bridge runs),
- the same with a reader: pyatspi in this process, listening to the events a screen reader
  listens to and walking the window's tree twice a second.

Prints the updater's CPU in percent of one core for each (the scheduler's count, see
bench/procstat.py), and the last two as ratios to the first. No audio device is used.

    /usr/bin/python3 bench/atspi_bench.py BUILD_DIR [--seconds S] [--rounds N]

With --rounds N, the three cases run N times in turn (the figures of each round, then each
ratio's median, lowest and highest); --seconds sets how long each case is measured.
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
from screen_reader import Reader, SessionBus  # noqa: E402

IDLE_WINDOW_S = 15.0
READ_INTERVAL_S = 0.5
SIMULATOR_THREADS = {"pedalsim-out"}   # the simulated pedal's own file writer, not the updater


def updater_cpu(pid):
    # The scheduler's nanoseconds: an idle window's few microseconds a wake are below the ticks'.
    return sum(procstat.thread_runtime(pid, leave_out=SIMULATOR_THREADS).values())


def idle_cpu(app, while_waiting=None):
    """The updater's CPU over IDLE_WINDOW_S, percent of one core; while_waiting runs meanwhile."""
    before, start = updater_cpu(app.process.pid), time.monotonic()
    while time.monotonic() - start < IDLE_WINDOW_S:
        if while_waiting:
            while_waiting()
        time.sleep(READ_INTERVAL_S)
    return 100.0 * (updater_cpu(app.process.pid) - before) / (time.monotonic() - start)


def connected(config, display, pictures, name, extra_env=None):
    # One updater runs per machine: other runs on it may hold it for a while.
    app = harness.start_alone(config, display, [], name, pedal={"RESTART": "stop"}, extra_env=extra_env)
    harness.wait_for_status(app, pictures, "connected", 15)
    time.sleep(1)
    return app


def end(app):
    if app.process.poll() is None:
        app.process.terminate()
        app.process.wait(10)
    app.stop()


def one_round(config, display, pictures):
    """The three cases in turn; returns the updater's CPU in each."""
    bus = None
    try:
        app = connected(config, display, pictures, "bench-no-bus",
                        {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None})
        without = idle_cpu(app)
        end(app)

        bus = SessionBus()
        bus.export()
        app = connected(config, display, pictures, "bench-bus")
        unread = idle_cpu(app)
        reader = Reader()
        frame = reader.wait_for(reader.application(harness.TITLE), "frame", harness.TITLE)
        read = idle_cpu(app, lambda: reader.elements(frame))
        end(app)
    finally:
        if bus:
            bus.close()
    return without, unread, read


def main():
    global IDLE_WINDOW_S
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--seconds", type=float, default=IDLE_WINDOW_S)
    parser.add_argument("--rounds", type=int, default=1)
    options = parser.parse_args()
    IDLE_WINDOW_S = options.seconds
    procstat.use_build(options.build)
    config = harness.Config()
    display = harness.Display()
    pictures = harness.Pictures(config.assets)
    try:
        rounds = [one_round(config, display, pictures) for _ in range(options.rounds)]
    finally:
        display.close()
    for without, unread, read in rounds:
        print_round(without, unread, read)
    if len(rounds) > 1:
        for name, index in (("bridge running / no bus", 1), ("bridge read by a reader / no bus", 2)):
            ratios = [r[index] / r[0] for r in rounds]
            print(f"{name + ':':43s} median {statistics.median(ratios):6.3f}"
                  f"  lowest {min(ratios):6.3f}  highest {max(ratios):6.3f}")


def print_round(without, unread, read):
    print(f"CPU idle, connected, no session bus:        {without:8.2f} % of one core")
    print(f"CPU idle, connected, accessibility bus:     {unread:8.2f} % of one core")
    print(f"CPU idle, connected, a reader walking it:   {read:8.2f} % of one core")
    print(f"bridge running / no bus:                    {unread / without:8.3f}")
    print(f"bridge read by a reader / no bus:           {read / without:8.3f}")


if __name__ == "__main__":
    main()
