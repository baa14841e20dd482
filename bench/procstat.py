"""What the benchmarks read about a running updater: CPU time from /proc, and where the build
put the executable, the simulated pedal and the generated assets.

Two clocks of CPU time: the kernel's ticks in stat (utime + stime, 10 ms each, charged to
whichever thread runs when a tick falls), and the scheduler's own count in schedstat (nanoseconds
actually run). A process that wakes a few hundred times a second for microseconds is seen by
the ticks only by chance; its schedstat time is exact."""

import os

TICKS = os.sysconf("SC_CLK_TCK")


def _cpu_of(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS   # utime + stime


def process_cpu(pid):
    """CPU seconds of the whole process, threads that have ended included."""
    return _cpu_of(f"/proc/{pid}/stat")


def _per_thread(pid, seconds_of, leave_out):
    """Seconds per thread name, by seconds_of(task folder), of the threads alive now, without
    those named in leave_out."""
    totals = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            seconds = seconds_of(f"/proc/{pid}/task/{tid}")
        except FileNotFoundError:
            continue
        if name not in leave_out:
            totals[name] = totals.get(name, 0.0) + seconds
    return totals


def _runtime_of(task):
    with open(f"{task}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def thread_cpu(pid, leave_out=()):
    """CPU seconds per thread name by the ticks, of the threads alive now, without those named
    in leave_out."""
    return _per_thread(pid, lambda task: _cpu_of(f"{task}/stat"), leave_out)


def thread_runtime(pid, leave_out=()):
    """Seconds run per thread name by the scheduler's count, of the threads alive now, without
    those named in leave_out."""
    return _per_thread(pid, _runtime_of, leave_out)


def use_build(build):
    """Points the end-to-end harness at a build tree's executable, pedal and assets."""
    build = os.path.abspath(build)
    for root, _, files in os.walk(os.path.join(build, "app")):
        if "vardle-modulation-updater" in files:
            os.environ.setdefault("UPDATER_EXECUTABLE", os.path.join(root, "vardle-modulation-updater"))
            break
    else:
        raise SystemExit(f"no updater executable below {build}/app")
    os.environ.setdefault("UPDATER_PEDALSIM", os.path.join(build, "tools", "pedalsim", "libpedalsim.so"))
    os.environ.setdefault("UPDATER_ASSETS", os.path.join(build, "resources", "generated"))
