"""The CPU the real executable takes while the sound demo plays through the PulseAudio path (a
private PulseAudio server with a null sink, ALSA's default device led to it), window idle, side by
side with the same executable idle without any sound device.

Prints the whole process's CPU in percent of one core (from /proc, every thread, the audio
callback's among them), the busiest threads, the PulseAudio server's own share, and the stream as
the server sees it. Target while playing: at most 5 % of one core.

    /usr/bin/python3 bench/audio_cpu_bench.py BUILD_DIR
"""

import os
import shutil
import sys
import time

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import audio_test  # noqa: E402
import harness  # noqa: E402
import procstat  # noqa: E402

WINDOW_S = 20.0
SETTLE_S = 3.0
TARGET_PERCENT = 5.0
process_cpu = procstat.process_cpu
thread_cpu = procstat.thread_cpu


def measure(pid, server_pid=None):
    """Percent of one core over WINDOW_S: the process, its threads, and the sound server."""
    before, threads_before = process_cpu(pid), thread_cpu(pid)
    server_before = process_cpu(server_pid) if server_pid else 0.0
    start = time.monotonic()
    time.sleep(WINDOW_S)
    wall = time.monotonic() - start
    whole = 100.0 * (process_cpu(pid) - before) / wall
    threads = {name: 100.0 * (value - threads_before.get(name, 0.0)) / wall
               for name, value in thread_cpu(pid).items()}
    server = 100.0 * (process_cpu(server_pid) - server_before) / wall if server_pid else 0.0
    return whole, threads, server


def busiest(threads, count=4):
    top = sorted(threads.items(), key=lambda item: -item[1])[:count]
    return ", ".join(f"{name} {value:.2f}" for name, value in top)


def main():
    procstat.use_build(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    config = harness.Config()
    display = harness.Display()
    started = []
    try:
        silent = harness.start_alone(config, display, started, "bench-silent", pedal={"PEDALS": 0})
        silent.move_to((380, 80))
        time.sleep(SETTLE_S)
        silent_whole, silent_threads, _ = measure(silent.process.pid)
        silent.stop()

        with audio_test.SoundServer() as server:
            playing = harness.start_alone(config, display, started, "bench-playing", pedal={"PEDALS": 0},
                                          extra_env={**server.client_env, "ALSA_CONFIG_PATH": None})
            stream = harness.wait_until(lambda: server.stream_of(audio_test.EXECUTABLE_NAME), 15,
                                        interval=0.1, what="the updater's stream on the PulseAudio sink")
            playing.move_to((380, 80))
            time.sleep(SETTLE_S)
            playing_whole, playing_threads, server_share = measure(playing.process.pid, server.process.pid)
            stream = server.stream_of(audio_test.EXECUTABLE_NAME) or stream
            still_playing = playing.process.poll() is None
            playing.stop()
    finally:
        for app in started:
            app.stop()
            shutil.rmtree(app.workdir, ignore_errors=True)
        display.close()

    print(f"stream on the sink:                  {stream.get('sample_specification')}, "
          f"buffer latency {stream.get('buffer_latency')}, sink latency {stream.get('sink_latency')}")
    print(f"measured over:                       {WINDOW_S:.0f} s each, window idle")
    print(f"CPU playing through PulseAudio:      {playing_whole:6.2f} % of one core (target <= {TARGET_PERCENT:.0f} %)"
          f"{'' if still_playing else '  -- the updater ended while measured'}")
    print(f"  busiest threads:                   {busiest(playing_threads)}")
    print(f"CPU idle without a sound device:     {silent_whole:6.2f} % of one core")
    print(f"  busiest threads:                   {busiest(silent_threads)}")
    print(f"playing less silent:                 {playing_whole - silent_whole:6.2f} % of one core")
    print(f"PulseAudio server meanwhile:         {server_share:6.2f} % of one core")
    print(f"within target:                       {'yes' if playing_whole <= TARGET_PERCENT else 'NO'}")


if __name__ == "__main__":
    main()
