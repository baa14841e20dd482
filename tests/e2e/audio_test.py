"""The sound demo heard the way a Linux desktop plays it, with no sound card: a sound server of
the test's own with a null sink as its default output, ALSA's default device led to it by the
machine's own ALSA configuration, and parec recording the sink's monitor to a WAV file while the
real executable plays and its footswitch is clicked.

The server is of the kind the machine runs, so that the test installs none that conflicts with it:
a private PipeWire (its daemon, WirePlumber and its Pulse server) where PipeWire's Pulse server is
installed, a private PulseAudio elsewhere. Both have their own runtime directory and configuration;
the user's own session is never touched. The second argument names one ("pipewire", "pulseaudio").

The null sink takes samples at the pace of its own clock, as a sound card would, and keeps the
player's 32-bit floats as they are (same rate, same format, full volume), so the recording can be
compared sample for sample with what the player must produce."""

import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

import numpy as np

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check  # noqa: E402

RATE = 44100
CHANNELS = 2
BLOCK = 2048           # the block size the program opens the device with: roomy, for a busy desktop
FADE = 512             # frames of one crossfade
HALF_PI = np.float32(1.5707964)
TOLERANCE = 2e-6       # under a tenth of a 16-bit step: rounding of sinf, never a wrong sample
SINK = "updater_demo_out"
EXECUTABLE_NAME = "vardle-modulation-updater"
WINDOW = 16384         # frames in each stretch that is located by correlation


def die_with_parent():
    """Runs in a child before exec: should the test itself be killed outright, the kernel ends
    the servers it started."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None).prctl(pr_set_pdeathsig, signal.SIGTERM)


def read_wav(path):
    """Samples of a 16-bit or 32-bit float PCM WAV file as float32 frames x channels. The data
    chunk is taken to the end of the file, so a file still being written can be read too."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:4] == b"RIFF" and data[8:12] == b"WAVE", f"{path} is no WAV file")
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
        elif chunk == b"data":
            check(fmt is not None, f"{path}: data before its format")
            tag, channels, rate, _, _, bits = fmt
            body = data[pos + 8:min(len(data), pos + 8 + size)]
            if tag == 1 and bits == 16:
                frames = np.frombuffer(body[:len(body) // (2 * channels) * 2 * channels], "<i2")
                samples = frames.astype(np.float32) / np.float32(32768)
            elif tag == 3 and bits == 32:
                samples = np.frombuffer(body[:len(body) // (4 * channels) * 4 * channels], "<f4")
            else:
                raise harness.Failure(f"{path}: unexpected sample format {tag}/{bits}")
            return rate, samples.reshape(-1, channels)
        pos += 8 + size + (size & 1)
    raise harness.Failure(f"{path} has no data chunk")


def available_servers():
    """The private servers this machine can run for the test, the one it would pick first."""
    servers = []
    if all(shutil.which(p) for p in ("pipewire", "pipewire-pulse", "wireplumber")):
        servers.append("pipewire")
    if shutil.which("pulseaudio"):
        servers.append("pulseaudio")
    return servers


class SoundServer:
    """A sound server private to one test: its own runtime directory, socket, home and
    configuration, one null sink as its default output. Subclasses start the server."""

    name = None

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix=f"updater-{self.name}-")
        self.runtime = os.path.join(self.dir, "runtime")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(self.home, mode=0o700)
        self.processes = []
        self.recorder = None
        self.log_path = os.path.join(self.dir, "server.log")
        self.log = open(self.log_path, "wb")
        client_conf = os.path.join(self.dir, "client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")
        # What every client of this server is given, the updater among them.
        self.client_env = {
            "PULSE_SERVER": f"unix:{self.socket}",
            "PULSE_CLIENTCONFIG": client_conf,
            "PULSE_RUNTIME_PATH": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "PIPEWIRE_RUNTIME_DIR": self.runtime,
            "PIPEWIRE_REMOTE": os.path.join(self.runtime, "pipewire-0"),
        }
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_STATE_HOME=os.path.join(self.home, ".state"), LC_ALL="C", **self.client_env)
        # Without a display and a session bus the server starts no helper of its own, and
        # touches nothing of the user's session.
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(key, None)
        self.env = env
        try:
            self.start()
            harness.wait_until(self.ready, 15, interval=0.1, what=f"the {self.name} server")
        except harness.Failure as failure:
            text = self.log_text()
            self.close()
            raise harness.Failure(f"the {self.name} server did not start ({failure}): {text[-2000:]}")

    def spawn(self, command, env=None):
        self.processes.append(subprocess.Popen(
            command, env=env or self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent))

    def write(self, relative, text):
        path = os.path.join(self.dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True, timeout=10)

    def ready(self):
        for process in self.processes:
            check(process.poll() is None, f"{process.args[0]} exited with {process.returncode}")
        result = self.pactl("info")
        return result.returncode == 0 and f"Default Sink: {SINK}" in result.stdout

    def log_text(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stream_of(self, binary):
        """The properties of the playback stream that `binary` has opened, or None.
        pactl's labels become lower-case keys with underscores ("Buffer Latency" -> buffer_latency)."""
        result = self.pactl("list", "sink-inputs")
        for block in result.stdout.split("Sink Input #")[1:]:
            fields = {}
            for line in block.splitlines():
                line = line.strip()
                if ": " in line:
                    key, value = line.split(": ", 1)
                    fields.setdefault(key.lower().replace(" ", "_"), value)
                elif " = " in line:
                    key, value = line.split(" = ", 1)
                    fields.setdefault(key, value.strip('"'))
            # Through PipeWire's own ALSA plugin (a desktop's pipewire-alsa) the stream names the
            # program only in its application name.
            if fields.get("application.process.binary") == binary or \
                    fields.get("application.name", "").endswith(f"[{binary}]"):
                return fields
        return None

    def record(self, path):
        """Starts parec on the sink's monitor, in the sink's own format: nothing is converted."""
        self.recorder = Recorder(self, path)
        return self.recorder

    def close(self):
        if self.recorder:
            self.recorder.stop()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class PulseAudioServer(SoundServer):
    """PulseAudio: no autospawn, never idle-exits."""

    name = "pulseaudio"

    @property
    def socket(self):
        return os.path.join(self.runtime, "native")

    def start(self):
        script = self.write("server.pa",
                            f"load-module module-null-sink sink_name={SINK} rate={RATE} channels={CHANNELS} "
                            f"format=float32le sink_properties=device.description={SINK}\n"
                            f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n"
                            f"set-default-sink {SINK}\n")
        # Run as root the server warns that it is not meant to, and runs.
        self.spawn(["pulseaudio", "--daemonize=no", "--system=no", "-n", "-F", script, "--exit-idle-time=-1",
                    "--use-pid-file=no", "--log-target=stderr", "--log-level=notice"])


# The private PipeWire: a daemon with nothing but the null sink (no device is opened), WirePlumber
# to link the streams (monitoring no device, restoring no state of the user's), and the Pulse
# server. The graph runs at the recordings' rate, so no sample is resampled.
PIPEWIRE_CONF = f"""
context.properties = {{
    support.dbus = false
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = {RATE}
    default.clock.allowed-rates = [ {RATE} ]
    # A roomy cycle: with the default one a loaded machine left gaps of silence, which the
    # comparison rightly calls a fault. Through PipeWire's own ALSA plugin (pipewire-alsa) a
    # heavily loaded machine still leaves one now and then.
    default.clock.quantum = 2048
    default.clock.min-quantum = 2048
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    # As a desktop's PipeWire does: its data threads real-time where the user may have that (root,
    # or the limits a desktop grants), else at a raised priority, else as they are.
    {{ name = libpipewire-module-rt args = {{ nice.level = -11 }} flags = [ ifexists nofail ] }}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-access }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-link-factory }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-session-manager }}
]
context.objects = [
    {{ factory = adapter
       args = {{
           factory.name = support.null-audio-sink
           node.name = {SINK}
           node.description = {SINK}
           media.class = Audio/Sink
           audio.position = [ FL FR ]
           audio.rate = {RATE}
           monitor.channel-volumes = false
           object.linger = true
       }} }}
]
"""

PIPEWIRE_PULSE_CONF = """
context.properties = { support.dbus = false }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:SOCKET" ] } }
]
"""

WIREPLUMBER_CONF = """
context.properties = { support.dbus = false, wireplumber.script-engine = lua-scripting }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
"""

# Replaces WirePlumber's own list of what to enable: no ALSA, camera or video device monitor,
# no portal (a D-Bus service of the user's session).
WIREPLUMBER_MAIN = """
load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
"""

# WirePlumber 0.5 (Debian 13) reads profiles instead of Lua: its own "policy" profile is the
# session policy without any device monitor; the mixin leaves out what belongs to a login session
# (seat, device reservation, portal), and without D-Bus nothing reaches the user's session bus.
WIREPLUMBER_PROFILE = """
wireplumber.profiles = {
    updater-test = {
        inherits = [ policy, mixin.systemwide-session ]
        support.dbus = disabled
    }
}
"""


def wireplumber_version():
    """(major, minor) of the installed WirePlumber: 0.4 is configured in Lua, 0.5 in profiles."""
    out = subprocess.run(["wireplumber", "--version"], capture_output=True, text=True).stdout
    found = re.search(r"libwireplumber (\d+)\.(\d+)", out)
    return (int(found.group(1)), int(found.group(2))) if found else (0, 4)


class PipeWireServer(SoundServer):
    name = "pipewire"

    @property
    def socket(self):
        return os.path.join(self.runtime, "pulse-native")

    def start(self):
        daemon = self.write("pipewire.conf", PIPEWIRE_CONF)
        pulse = self.write("pipewire-pulse.conf", PIPEWIRE_PULSE_CONF.replace("SOCKET", self.socket))
        config = os.path.join(self.home, ".config", "wireplumber")
        if wireplumber_version() >= (0, 5):
            self.write(os.path.join(config, "wireplumber.conf.d", "90-updater-test.conf"), WIREPLUMBER_PROFILE)
            session_manager = ["wireplumber", "--profile", "updater-test"]
        else:
            self.write(os.path.join(config, "wireplumber.conf"), WIREPLUMBER_CONF)
            self.write(os.path.join(config, "main.lua.d", "90-enable-all.lua"), WIREPLUMBER_MAIN)
            session_manager = ["wireplumber"]
        self.spawn(["pipewire", "-c", daemon])
        harness.wait_until(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 10,
                           interval=0.05, what="the PipeWire daemon's socket")
        self.spawn(session_manager)
        self.spawn(["pipewire", "-c", pulse])


class Recorder:
    """parec writing the sink's monitor to a WAV file."""

    def __init__(self, server, path):
        self.path = path
        self.process = subprocess.Popen(
            ["parec", "-d", f"{SINK}.monitor", "--format=float32le", f"--rate={RATE}",
             f"--channels={CHANNELS}", "--latency-msec=10", "--file-format=wav", path],
            env=server.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.data_offset = None

    def frames(self):
        """Frames written so far."""
        try:
            size = os.path.getsize(self.path)
            if self.data_offset is None:
                with open(self.path, "rb") as f:
                    header = f.read(4096)
                pos = 12
                while pos + 8 <= len(header) and header[pos:pos + 4] != b"data":
                    pos += 8 + struct.unpack("<I", header[pos + 4:pos + 8])[0]
                if pos + 8 > len(header):
                    return 0   # the header is not written yet
                self.data_offset = pos + 8
        except OSError:
            return 0
        return max(0, size - self.data_offset) // (4 * CHANNELS)

    def stop(self):
        """Stops parec the way Ctrl-C does, so that it completes the file's header."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# -- what the player must have produced ---------------------------------------------------------

def dropouts(capture, start):
    """Every stretch of silence in the capture from frame `start` on (the first sound), as (frame
    since `start`, frames long). Neither recording has a single silent frame, so each is a
    dropout: the sound server ran out of the player's audio."""
    silent = np.abs(capture[start:]).max(axis=1) == 0
    edges = np.diff(np.concatenate([[0], silent.astype(np.int8), [0]]))
    begins, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    return [(int(b), int(e - b)) for b, e in zip(begins, ends)]


def correlate(stretch, recording):
    """Locates a stretch of the capture in a looping recording by normalised cross-correlation
    (both channels summed): the recording's frame that matches the stretch's first frame, and the
    correlation there (1.0 for an exact copy)."""
    x = stretch.sum(axis=1, dtype=np.float64)
    r = recording.sum(axis=1, dtype=np.float64)
    length, width = len(r), len(x)
    looped = np.concatenate([r, r[:width - 1]])   # the loop goes on past its last frame
    size = 1 << int(np.ceil(np.log2(len(looped) + width)))
    products = np.fft.irfft(np.fft.rfft(looped, size) * np.conj(np.fft.rfft(x, size)), size)[:length]
    energy = np.concatenate([[0.0], np.cumsum(looped ** 2)])
    windows = energy[width:width + length] - energy[:length]
    values = products / np.sqrt(np.maximum(windows, 1e-30) * max(float(np.dot(x, x)), 1e-30))
    best = int(np.argmax(values))
    return best, float(values[best])


def fade_gains():
    """The crossfade's gain at each of its frames, as the player computes it: single precision."""
    position = np.arange(FADE, dtype=np.float32)
    return np.sin(position / np.float32(FADE) * HALF_PI).astype(np.float32)


def expected_output(recordings, start, begin, end, fades):
    """The player's output for capture frames [begin, end): the wet recording from its frame 0
    at capture frame `start`, looped, switching at each (capture frame, to pedal on) of `fades`."""
    wet, dry = recordings
    frame = np.arange(begin, end)
    position = (frame - start) % len(wet)
    on = np.ones(len(frame), dtype=bool)
    for at, to_on in fades:
        on[frame >= at] = to_on
    out = np.where(on[:, None], wet[position], dry[position])
    gains = fade_gains()[:, None]
    was_on = True
    for at, to_on in fades:
        inside = (frame >= at) & (frame < at + FADE)
        if inside.any():
            src, dst = (wet, dry) if was_on else (dry, wet)
            f, t = src[position[inside]], dst[position[inside]]
            out[inside] = f + (t - f) * gains[frame[inside] - at]
        was_on = to_on
    return out


def find_fade(capture, recordings, start, fades, to_on, search_from):
    """The capture frame where the next crossfade (to `to_on`) begins. Its first frame still
    equals the recording that was playing and the next ones may differ from it by little, so
    each start within one fade length before the first differing frame is tried whole."""
    end = len(capture)
    before = expected_output(recordings, start, search_from, end, fades)
    wrong = np.flatnonzero(np.abs(capture[search_from:] - before).max(axis=1) > TOLERANCE)
    check(len(wrong) > 0, f"the output never left the {'dry' if to_on else 'wet'} recording")
    differs = search_from + int(wrong[0])
    best, best_error = None, None
    for at in range(max(search_from, differs - FADE), differs + 1):
        stop = min(end, at + FADE + RATE // 10)
        model = expected_output(recordings, start, at, stop, fades + [(at, to_on)])
        error = float(np.abs(capture[at:stop] - model).max())
        if best_error is None or error < best_error:
            best, best_error = at, error
    check(best_error <= TOLERANCE,
          f"no 512-frame quarter-sine crossfade to {'wet' if to_on else 'dry'} near capture frame "
          f"{differs} (closest fit off by {best_error:.3g} at frame {best})")
    return best


def analyse(capture, recordings, clicks):
    """Checks the captured output against the player's and returns the figures."""
    wet, dry = recordings
    length = len(wet)
    figures = {}
    sounding = np.flatnonzero(np.abs(capture).max(axis=1) > 0)
    check(len(sounding) > 0, "the sink heard nothing")
    # Told before anything else can fail, so that a run with gaps says how many and how long.
    gaps = dropouts(capture, int(sounding[0]))
    print(f"dropouts: {len(gaps)}, longest {max((g for _, g in gaps), default=0)} frames, "
          f"(frame since the first sound, length): {gaps[:20]}", flush=True)

    # Where the loop began: a stretch half a second after the first sound, located in the wet
    # recording by correlation.
    probe = int(sounding[0]) + RATE // 2
    check(probe + WINDOW <= clicks[0], "the first click came too soon after the sound began")
    position, value = correlate(capture[probe:probe + WINDOW], wet)
    _, against_dry = correlate(capture[probe:probe + WINDOW], dry)
    figures["start: correlation with wet, with dry"] = (value, against_dry)
    check(value > 0.999 and value > against_dry,
          f"the start-up output is not the wet recording (correlation {value:.4f}, dry {against_dry:.4f})")
    start = probe - position
    check(start >= 0, "the recording missed the first frames of the loop")
    figures["loop start in the capture (frame)"] = start
    check(not np.any(capture[:start]), f"sound before the loop's first frame: first at {sounding[0]}, loop at {start}")

    # The first click: wet to dry; the second: dry to wet.
    fades = []
    search_from = start
    for number, (clicked, to_on) in enumerate(zip(clicks, (False, True)), 1):
        at = find_fade(capture, recordings, start, fades, to_on, search_from)
        fades.append((at, to_on))
        played = at - start
        figures[f"click {number}: fade at frame since start, block"] = (played, played / BLOCK)
        figures[f"click {number}: click to fade start (ms)"] = 1000.0 * (at - clicked) / RATE
        check(at > clicked, f"a crossfade at capture frame {at} before click {number} at {clicked}")
        check(at - clicked < RATE // 2, f"click {number} was heard only {(at - clicked) / RATE:.3f} s later")
        check(played % BLOCK == 0, f"crossfade {number} starts {played % BLOCK} frames into a block of {BLOCK}")
        search_from = at + FADE

    # The recording that follows each fade, located by correlation: the same loop position, to
    # the sample, as if the first recording had played on.
    for number, (at, to_on) in enumerate(fades, 1):
        probe = at + FADE + RATE // 2
        if number == 1:
            check(probe + WINDOW <= fades[1][0], "the second click came too soon after the first")
        heard, other = (wet, dry) if to_on else (dry, wet)
        position, value = correlate(capture[probe:probe + WINDOW], heard)
        _, against_other = correlate(capture[probe:probe + WINDOW], other)
        name = "wet" if to_on else "dry"
        figures[f"after fade {number}: correlation with {name}, with the other"] = (value, against_other)
        check(value > 0.999 and value > against_other,
              f"after crossfade {number} the output is not the {name} recording ({value:.4f}, {against_other:.4f})")
        figures[f"after fade {number}: loop position - expected"] = position - (probe - start) % length
        check(position == (probe - start) % length,
              f"after crossfade {number} the {name} recording is {position - (probe - start) % length} "
              f"frames off the loop")

    # Every frame, start to end, the loop's wrap included.
    frames = len(capture) - start
    check(frames > length + RATE, f"only {frames} frames captured: the loop's end ({length}) was not heard")
    model = expected_output(recordings, start, start, len(capture), fades)
    errors = np.abs(capture[start:] - model).max(axis=1)
    wrong = np.flatnonzero(errors > TOLERANCE)
    if len(wrong):
        at = int(wrong[0])
        silent = int(np.argmax(np.abs(capture[start + at:]).max(axis=1) > 0))
        raise harness.Failure(f"frame {at} after the loop's start differs by {errors[at]:.3g}"
                              + (f" (a dropout of {silent} silent frames)" if silent else ""))
    figures["frames compared, loop length"] = (frames, length)
    figures["largest difference from the model"] = float(errors.max())
    return figures


# -- the test ---------------------------------------------------------------------------------

SERVERS = {"pipewire": PipeWireServer, "pulseaudio": PulseAudioServer}


def wait_for_frames(recorder, frames):
    harness.wait_until(lambda: recorder.frames() >= frames, 30, interval=0.05,
                       what=f"{frames} frames of the recording")


def play_and_click(config, display, started, pictures, capture_path, loop_length):
    """Records the sink while the updater plays, clicking its footswitch twice; returns the
    capture frames at which the clicks were made."""
    with SERVERS[SERVER]() as server:
        recorder = server.record(capture_path)
        # parec takes a moment before its first samples; the loop's start must be in the file.
        harness.wait_until(lambda: recorder.frames() > RATE // 10, 10, what="parec to record")
        # ALSA_CONFIG_PATH taken away: the machine's own ALSA configuration, whose default
        # device leads to the Pulse server (libasound2-plugins' pulse hook) or to PipeWire.
        app = harness.start_alone(config, display, started, "audio", pedal={"PEDALS": 0},
                                  extra_env={**server.client_env, "ALSA_CONFIG_PATH": None})
        stream = harness.wait_until(lambda: server.stream_of(EXECUTABLE_NAME), 15, interval=0.1,
                                    what=f"the updater's stream on the {server.name} sink (ALSA's default device is "
                                         "led there by the machine's ALSA configuration)")
        opened_at = recorder.frames()
        sample_format = stream.get("sample_specification")
        print(f"stream: {sample_format}, buffer latency {stream.get('buffer_latency')}, "
              f"node latency {stream.get('node.latency')}, "
              f"sink latency {stream.get('sink_latency')}")
        check(sample_format == f"float32le {CHANNELS}ch {RATE}Hz", f"the device was opened as {sample_format}")
        # What the device granted, as the program reports it: the blocks it asked for, and ALSA's
        # latency (three periods of a block each).
        device = harness.wait_until(lambda: re.search(r"^Audio: (.*)$", app.output(), re.M), 5,
                                    what="the program's line about its audio device").group(1)
        print(f"device: {device}")
        check(f"blocks of {BLOCK} frames" in device, f"the device was not opened with {BLOCK}-frame blocks: {device}")

        rest = (380, 80)   # plain background, away from the footswitch and the lamp
        app.move_to(rest)
        # The analysis locates a stretch half a second after the sound begins, and after each
        # crossfade (heard up to half a second after its click): record that much first.
        stretch = RATE // 2 + WINDOW + RATE // 2
        wait_for_frames(recorder, opened_at + stretch)
        check(harness.lamp_lit(pictures, app.screenshot("audio-lamp-lit")), "the lamp is dark at start-up")
        clicks = []
        for lit, shot in ((False, "audio-lamp-dark"), (True, "audio-lamp-lit-again")):
            app.move_to(harness.FOOTSWITCH)
            clicks.append(recorder.frames())
            app.xdotool("click", "1")
            app.move_to(rest)
            harness.wait_until(lambda: harness.lamp_lit(pictures, app.screenshot(shot)) == lit, 5,
                               what=f"the lamp to {'light' if lit else 'go dark'}")
            wait_for_frames(recorder, clicks[-1] + RATE // 2 + FADE + stretch)
        # Played on past the end of the loop, to hear it wrap.
        harness.wait_until(lambda: recorder.frames() > opened_at + loop_length + 2 * RATE, 30,
                           interval=0.2, what="the loop to play to its end")
        recorder.stop()
        check(app.process.poll() is None, f"the updater ended while playing ({app.process.returncode})")
        code = app.close_and_wait(10)
        check(code == 0, f"exit code {code} after closing the window while playing")
    return clicks


def footswitch_switches_recordings(config, display, started):
    recordings = []
    for name in ("wet", "dry"):
        rate, samples = read_wav(os.path.join(config.assets, f"{name}_audio.wav"))
        check(rate == RATE, f"the {name} recording is at {rate} Hz")
        recordings.append(samples)
    check(recordings[0].shape == recordings[1].shape, "the two recordings differ in shape")
    pictures = harness.Pictures(config.assets)
    capture_dir = tempfile.mkdtemp(prefix="updater-capture-")
    capture_path = os.path.join(capture_dir, "capture.wav")
    try:
        clicks = play_and_click(config, display, started, pictures, capture_path, len(recordings[0]))
        rate, capture = read_wav(capture_path)
        check(rate == RATE, f"the capture is at {rate} Hz")
        figures = analyse(capture, tuple(recordings), clicks)
    except harness.Failure:
        if os.path.exists(capture_path):
            shutil.copy(capture_path, os.path.join(config.artifacts, "audio-capture.wav"))
        raise
    finally:
        shutil.rmtree(capture_dir, ignore_errors=True)
    for name, value in figures.items():
        print(f"{name}: {value}")


if __name__ == "__main__":
    SERVER = sys.argv[2] if len(sys.argv) > 2 else available_servers()[0]
    print(f"sound server: a private {SERVER}")
    harness.main({"footswitch_switches_recordings": footswitch_switches_recordings}[sys.argv[1]])
