"""What the 2x pictures cost: the real executable at 100 % and at 200 % side by side in one run.

Prints, for each scale: the time from starting the program to its window being mapped at its
full size (the median of RUNS starts), the resident memory with the window idle (no pedal) and
while the sound demo plays into a private sound server, and the executable's size with the share
the 2x pictures take of it. A 200 % desktop is set up as the end-to-end test does: the work area
on the root window and Gdk/WindowScalingFactor 2 through xsettingsd.

    /usr/bin/python3 bench/hidpi_bench.py BUILD_DIR
"""

import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import audio_test  # noqa: E402
import harness  # noqa: E402
import procstat  # noqa: E402

RUNS = 5
SETTLE_S = 3.0      # after the window shows, before memory is read
SCALES = (1, 2)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise harness.Failure("no VmRSS")


def display_at(scale):
    if scale == 1:
        return harness.Display()
    display = harness.Display(size=(2048, 1536))
    display.publish_scale(scale)
    return display


def seconds_to_window(config, display, scale):
    """From starting the program to its window mapped at WIDTH x HEIGHT times the scale."""
    wanted = (harness.WIDTH * scale, harness.HEIGHT * scale)
    start = time.monotonic()
    app = harness.Updater(config, display, f"bench-start-{scale}", pedal={"PEDALS": 0}, scale=scale)
    try:
        def mapped():
            harness.check(app.process.poll() is None, f"the updater exited with {app.process.returncode}")
            for window in app.windows():
                try:
                    if app.geometry(window)[2:] == wanted:
                        return True
                except harness.Failure:
                    continue
            return False
        harness.wait_until(mapped, 60, interval=0.01, what="the window")
        return time.monotonic() - start
    finally:
        app.stop()
        shutil.rmtree(app.workdir, ignore_errors=True)


def idle_and_playing_kib(config, display, scale):
    started = []
    try:
        idle = harness.start_alone(config, display, started, f"bench-idle-{scale}", pedal={"PEDALS": 0},
                                   scale=scale)
        idle.move_to((380 * scale, 80 * scale))
        time.sleep(SETTLE_S)
        idle_kib = resident_kib(idle.process.pid)
        idle.stop()
        started.remove(idle)
        shutil.rmtree(idle.workdir, ignore_errors=True)

        server_kind = audio_test.available_servers()[0]
        server_class = {"pipewire": audio_test.PipeWireServer, "pulseaudio": audio_test.PulseAudioServer}
        with server_class[server_kind]() as server:
            playing = harness.start_alone(config, display, started, f"bench-playing-{scale}", pedal={"PEDALS": 0},
                                          extra_env={**server.client_env, "ALSA_CONFIG_PATH": None}, scale=scale)
            harness.wait_until(lambda: server.stream_of(audio_test.EXECUTABLE_NAME), 15, interval=0.1,
                               what="the updater's stream on the sink")
            playing.move_to((380 * scale, 80 * scale))
            time.sleep(SETTLE_S)
            playing_kib = resident_kib(playing.process.pid)
        return idle_kib, playing_kib, server_kind
    finally:
        for app in started:
            app.stop()
            shutil.rmtree(app.workdir, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    procstat.use_build(build)
    config = harness.Config()
    executable = os.path.getsize(config.executable)
    dense = sum(os.path.getsize(p) for p in glob.glob(os.path.join(config.assets, "*_2x.png")))
    text_font = os.path.getsize(os.path.join(config.assets, "text_font.ttf"))

    starts = {scale: [] for scale in SCALES}
    memory = {}
    displays = {scale: display_at(scale) for scale in SCALES}
    try:
        for _ in range(RUNS):   # the scales take turns, so a busy moment hits both alike
            for scale in SCALES:
                starts[scale].append(seconds_to_window(config, displays[scale], scale))
        for scale in SCALES:
            memory[scale] = idle_and_playing_kib(config, displays[scale], scale)
    finally:
        for display in displays.values():
            display.close()

    load = os.getloadavg()[0]
    print(f"load average while measured:        {load:.1f} (2 cores shared)")
    print(f"executable:                          {executable / 1e6:.2f} MB, of which the 2x pictures "
          f"{dense / 1e6:.2f} MB and the text font {text_font / 1e6:.2f} MB "
          f"(without them {(executable - dense - text_font) / 1e6:.2f} MB)")
    for scale in SCALES:
        idle_kib, playing_kib, server = memory[scale]
        print(f"at {scale * 100} %: start to window        median {statistics.median(starts[scale]):.2f} s "
              f"(of {RUNS}: {', '.join(f'{s:.2f}' for s in starts[scale])})")
        print(f"at {scale * 100} %: resident memory        idle {idle_kib / 1024:.1f} MiB, "
              f"playing ({server}) {playing_kib / 1024:.1f} MiB")
    idle_ratio = memory[2][0] / memory[1][0]
    start_ratio = statistics.median(starts[2]) / statistics.median(starts[1])
    print(f"200 % / 100 %:                       memory idle {idle_ratio:.2f}, "
          f"playing {memory[2][1] / memory[1][1]:.2f}, start {start_ratio:.2f}")


if __name__ == "__main__":
    main()
