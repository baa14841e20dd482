"""Drives the real, unchanged updater executable as a person would: a window on a virtual X
display (Xvfb), real mouse clicks (xdotool), screenshots, and the simulated pedal loaded in place
of the HID library (LD_PRELOAD). Each end-to-end test is a small script built on this."""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image


def window_title():
    """The title the build gave the window: CTest hands it over; elsewhere (the package test, a
    run by hand) it is read from the top-level CMakeLists.txt, where it is set."""
    if os.environ.get("UPDATER_WINDOW_TITLE"):
        return os.environ["UPDATER_WINDOW_TITLE"]
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top, encoding="utf-8") as f:
        found = re.search(r'^set\(UPDATER_WINDOW_TITLE "([^"]+)"\)', f.read(), re.MULTILINE)
    if not found:
        raise RuntimeError(f"no UPDATER_WINDOW_TITLE in {top}")
    return found.group(1)


def resource_facts():
    """The sizes the C++ tests hold the resources to, read from their one header."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "ResourceFacts.h")
    with open(header, encoding="utf-8") as f:
        return {name: int(value) for name, value in re.findall(r"constexpr int (\w+) = (\d+);", f.read())}


TITLE = window_title()
FACTS = resource_facts()
WIDTH, HEIGHT = FACTS["windowWidth"], FACTS["windowHeight"]

# Places in the window (content coordinates).
UPDATE_BUTTON = (459 + 103, 450 + 25)
FOOTSWITCH = (201 + 16, 450 + 16)
HOT_SPOT = (463 + 100, 390 + 10)
BACK_BUTTON = (30 + 15, 30 + 15)
STATUS_AREA = (441, 372, 243 + 2, 51)   # x, y, width, height: covers every status picture
LAMP_CENTRE = (216 + 43, 268 + 43)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read_line(fd, timeout):
    """The first line written on a pipe, without its newline; what came before the writer closed
    it or `timeout` seconds passed, whichever is first."""
    data = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 64)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n")[0].decode(errors="replace").strip()


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure(f"timed out after {timeout:.1f} s waiting for {what}")


class Config:
    """Paths handed over by CTest through the environment."""

    def __init__(self):
        self.executable = os.environ["UPDATER_EXECUTABLE"]
        self.pedalsim = os.environ["UPDATER_PEDALSIM"]
        self.assets = os.environ["UPDATER_ASSETS"]
        self.artifacts = os.environ.get("UPDATER_ARTIFACTS", tempfile.mkdtemp(prefix="updater-artifacts-"))
        os.makedirs(self.artifacts, exist_ok=True)
        # Run by root, the program can be run as another account (the package test's).
        self.run_as = os.environ.get("UPDATER_RUN_AS")


def command_as(user, command):
    """The command run as `user` (by root)."""
    import pwd
    entry = pwd.getpwnam(user)
    return ["setpriv", f"--reuid={entry.pw_uid}", f"--regid={entry.pw_gid}", "--init-groups", "--", *command]


def hand_over(top, user):
    import pwd
    entry = pwd.getpwnam(user)
    for root, dirs, names in os.walk(top):
        for name in [root] + [os.path.join(root, n) for n in dirs + names]:
            os.lchown(name, entry.pw_uid, entry.pw_gid)


class Display:
    """An Xvfb server of its own, on the first free display number, of the given size in pixels."""

    def __init__(self, size=(1024, 768)):
        self.process = None
        self.settings = None
        self.size = size
        for number in range(91, 140):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            if self.start_server(number):
                self.intern_window_manager_atoms()
                return
        raise Failure("no free X display for Xvfb")

    def start_server(self, number):
        """Starts Xvfb on display `number`; true once it listens there. A number found free may
        be taken before the server gets it, by another test here or by one in a Debian root that
        shares this machine's X sockets but not its lock files: that server ends at once, and an
        existing socket would be the other server's. So the server's own word is waited for: with
        -displayfd it writes its number on a pipe once it listens, and nothing if it ends."""
        self.name = f":{number}"
        told, tell = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", self.name, "-displayfd", str(tell), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
                 "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(tell,))
            os.close(tell)
            tell = None
            answer = read_line(told, 10)
        finally:
            os.close(told)
            if tell is not None:
                os.close(tell)
        if answer == str(number):
            return True
        ended = self.process.poll() is not None
        self.close()
        why = f"ended (code {self.process.returncode}): the number was taken meanwhile" if ended \
            else "did not listen within 10 s"
        print(f"Xvfb on {self.name} {why}; trying the next number", file=sys.stderr)
        return False

    def intern_window_manager_atoms(self):
        """On a desktop the window manager has made these atoms long before any program starts;
        JUCE only looks them up, and without them its windows cannot be asked to close."""
        from Xlib import display
        d = wait_until(lambda: self.try_connect(display), 10, what="a connection to Xvfb")
        for name in ("WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE"):
            d.intern_atom(name)
        d.close()

    def try_connect(self, display):
        try:
            return display.Display(self.name)
        except Exception:
            return None

    def publish_scale(self, scale, xft_dpi=None, unscaled_dpi=None, resource_dpi=None):
        """Makes the display look like a desktop at scale (2: 200 %) as a GNOME session does: the
        window manager's work area on the root window, and Gdk/WindowScalingFactor published
        through XSETTINGS (xsettingsd). JUCE reads the scale from XSETTINGS only where the work
        area is set. A desktop at a fractional scale publishes the whole part there and the rest
        as its dpi: XSETTINGS Xft/DPI and Gdk/UnscaledDPI in 1024ths (xft_dpi, unscaled_dpi), and
        the Xft.dpi resource (resource_dpi, loaded with xrdb as a session does)."""
        env = {**os.environ, "DISPLAY": self.name}
        width, height = self.size
        subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                        f"0, 0, {width}, {height}"], env=env, check=True)
        if resource_dpi is not None:
            subprocess.run(["xrdb", "-merge", "-nocpp"], input=f"Xft.dpi:\t{resource_dpi}\n", text=True,
                           env=env, check=True)
        self.settings_dir = tempfile.mkdtemp(prefix="xsettingsd-")
        config = self.write_settings(scale, xft_dpi, unscaled_dpi)
        self.settings = subprocess.Popen(["xsettingsd", "-c", config], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        from Xlib import display
        d = display.Display(self.name)
        selection = d.intern_atom("_XSETTINGS_S0")
        try:
            wait_until(lambda: self.settings.poll() is None and d.get_selection_owner(selection) != 0, 10,
                       what="xsettingsd to own the XSETTINGS selection")
        finally:
            d.close()

    def write_settings(self, scale, xft_dpi=None, unscaled_dpi=None):
        config = os.path.join(self.settings_dir, "xsettingsd.conf")
        with open(config, "w") as f:
            f.write(f"Gdk/WindowScalingFactor {scale}\n")
            if xft_dpi is not None:
                f.write(f"Xft/DPI {xft_dpi}\n")
            if unscaled_dpi is not None:
                f.write(f"Gdk/UnscaledDPI {unscaled_dpi}\n")
        return config

    def republish(self, scale, xft_dpi=None, unscaled_dpi=None):
        """Publishes other settings while programs run, as a desktop does when the user changes
        the scale: xsettingsd reads its configuration again on SIGHUP."""
        self.write_settings(scale, xft_dpi, unscaled_dpi)
        self.settings.send_signal(signal.SIGHUP)

    def close(self):
        if self.settings and self.settings.poll() is None:
            self.settings.terminate()
            self.settings.wait(5)
        if self.settings:
            shutil.rmtree(self.settings_dir, ignore_errors=True)
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


class Updater:
    """One run of the updater executable against the simulated pedal."""

    def __init__(self, config, display, name, pedal=None, extra_env=None, stdout_closed=False, scale=1):
        self.config = config
        self.scale = scale   # the display's: the window is this many pixels per unit of its layout
        self.display = display
        self.name = name
        self.workdir = tempfile.mkdtemp(prefix=f"updater-{name}-")
        self.state_file = os.path.join(self.workdir, "pedal-state")
        self.image_file = os.path.join(self.workdir, "received-image.bin")
        self.write_log = os.path.join(self.workdir, "write-log")
        self.stdout_path = os.path.join(self.workdir, "stdout.txt")
        env = dict(os.environ)
        env.update({
            "DISPLAY": display.name,
            "HOME": self.workdir,
            "XDG_DATA_HOME": os.path.join(self.workdir, "data"),
            "LD_PRELOAD": config.pedalsim,
            "PEDALSIM_STATE_FILE": self.state_file,
            "PEDALSIM_IMAGE_FILE": self.image_file,
            "PEDALSIM_WRITE_LOG": self.write_log,
            # No sound card in these tests: the window must work silently.
            "ALSA_CONFIG_PATH": os.path.join(self.workdir, "no-alsa.conf"),
        })
        with open(env["ALSA_CONFIG_PATH"], "w") as f:
            f.write("")
        if pedal is not None:
            env.update({f"PEDALSIM_{k}": str(v) for k, v in pedal.items()})
        # A value of None takes the variable away: a test that plays sound gives the
        # application the machine's own ALSA configuration back.
        for key, value in (extra_env or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.env = env
        self.stdout = open(self.stdout_path, "wb")
        command = [config.executable]
        if config.run_as:
            hand_over(self.workdir, config.run_as)
            command = command_as(config.run_as, command)
        stdout = self.stdout
        if stdout_closed:
            # Standard output a pipe nobody reads any more: every line written fails with EPIPE.
            reader, stdout = os.pipe()
            os.close(reader)
        self.process = subprocess.Popen(command, env=env, stdout=stdout,
                                        stderr=self.stdout if stdout_closed else subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        if stdout_closed:
            os.close(stdout)
        self.window = None

    def process_user(self):
        """The account the program runs as."""
        import pwd
        return pwd.getpwuid(os.stat(f"/proc/{self.process.pid}").st_uid).pw_name

    # -- window --------------------------------------------------------------------------
    def xdotool(self, *args, check_rc=True):
        result = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display.name},
                                capture_output=True, text=True)
        if check_rc and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout.strip()

    def windows(self):
        out = self.xdotool("search", "--name", f"^{TITLE}$", check_rc=False)
        return [w for w in out.split() if w]

    def size(self):
        """The window's size in pixels at the display's scale (1200 x 900 at 150 %)."""
        return round(WIDTH * self.scale), round(HEIGHT * self.scale)

    def wait_window(self, timeout=20):
        """Waits for the mapped 800 x 600 window (1600 x 1200 pixels at 200 %); JUCE makes and
        drops helper windows on the way."""
        def found():
            check(self.process.poll() is None, f"updater exited early with {self.process.returncode}")
            for window in self.windows():
                try:
                    if self.geometry(window)[2:] == self.size():
                        return window
                except Failure:
                    continue
            return None
        # The same window twice in a row: the one that stays, painted.
        def settled():
            first = found()
            time.sleep(0.3)
            return first if first is not None and found() == first else None
        self.window = wait_until(settled, timeout,
                                 what="the updater's {} x {} window".format(*self.size()))
        return self.window

    def geometry(self, window=None):
        out = self.xdotool("getwindowgeometry", "--shell", window or self.window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def move_to(self, point):
        self.xdotool("mousemove", "--window", self.window, str(point[0]), str(point[1]))
        time.sleep(0.25)

    def click(self, point):
        self.move_to(point)
        self.xdotool("click", "1")
        time.sleep(0.25)

    def press(self, point):
        self.move_to(point)
        self.xdotool("mousedown", "1")
        time.sleep(0.3)

    def release(self):
        self.xdotool("mouseup", "1")
        time.sleep(0.25)

    def screenshot(self, name=None):
        x, y, w, h = self.geometry()
        raw = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "png:-"],
                             env={**os.environ, "DISPLAY": self.display.name}, capture_output=True, check=True)
        path = os.path.join(self.workdir, "shot.png")
        with open(path, "wb") as f:
            f.write(raw.stdout)
        image = Image.open(path).convert("RGB")
        image.load()
        if name:
            image.save(os.path.join(self.config.artifacts, f"{name}.png"))
        return image

    def close_window(self):
        """Clicks the close button the way a window manager reports it: WM_DELETE_WINDOW."""
        from Xlib import X, display, protocol
        d = display.Display(self.display.name)
        window = d.create_resource_object("window", int(self.window))
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        # A round trip before closing: a server that sees the connection hang up before it has
        # read the request drops the request with the connection (seen on a loaded machine).
        d.sync()
        d.close()

    def close_and_wait(self, timeout):
        """Asks the window to close (again, should the first request come before the application
        listens) and returns the exit code."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is None:
                try:
                    self.close_window()
                except Exception:
                    pass
            try:
                return self.process.wait(0.5)
            except subprocess.TimeoutExpired:
                continue
        raise Failure(f"updater still running {timeout} s after it was asked to quit")

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"updater still running {timeout} s after it was asked to quit")

    # -- pedal -----------------------------------------------------------------------------
    def pedal_state(self):
        try:
            with open(self.state_file) as f:
                return dict(line.strip().split("=", 1) for line in f if "=" in line)
        except FileNotFoundError:
            return {}

    def pedal_value(self, key, default="0"):
        return self.pedal_state().get(key, default)

    def output(self):
        self.stdout.flush()
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("latin-1")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stdout.close()


class Pictures:
    """The generated pictures, to tell from a screenshot which status the panel shows."""

    STATES = ["unconnected", "connected", "updating", "finished", "failed"]

    def __init__(self, assets):
        self.background = Image.open(os.path.join(assets, "bg_image.png")).convert("RGBA")
        self.status = {s: Image.open(os.path.join(assets, f"{s}_text.png")).convert("RGBA") for s in self.STATES}

    def expected_status_area(self, state):
        canvas = self.background.copy()
        picture = self.status[state]
        x0, y0 = 441.6, 372.0
        if state == "unconnected":
            picture = picture.resize((FACTS["statusAreaWidth"], 38), Image.LANCZOS)
            position = (round(x0), round(y0))
        else:
            position = (round(x0 + 121.5 - picture.width / 2), round(y0))
        canvas.alpha_composite(picture, position)
        x, y, w, h = STATUS_AREA
        return np.asarray(canvas.convert("RGB").crop((x, y, x + w, y + h)), dtype=np.float32)

    def status_of(self, screenshot):
        x, y, w, h = STATUS_AREA
        seen = np.asarray(screenshot.crop((x, y, x + w, y + h)), dtype=np.float32)
        scores = {s: float(np.abs(seen - self.expected_status_area(s)).mean()) for s in self.STATES}
        best = min(scores, key=scores.get)
        return best, scores


def start_alone(config, display, started, name, wait=420, **kwargs):
    """Starts the updater and returns it with its window shown. Only one copy runs per machine:
    a copy that ends at once with code 0 has met someone else's, so it is started again once
    that one has gone. Other test runs on the machine may hold it for minutes."""
    deadline = time.monotonic() + wait
    while True:
        app = Updater(config, display, name, **kwargs)
        started.append(app)
        try:
            app.wait_window()
            return app
        except Failure:
            if app.process.poll() != 0 or time.monotonic() > deadline:
                raise
        app.stop()
        started.remove(app)
        shutil.rmtree(app.workdir, ignore_errors=True)
        time.sleep(2)


def run(test):
    """Runs one test function with a display and reports the outcome for CTest."""
    # Ended with SIGTERM, the test still runs its clean-up, so that nothing it started outlives it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    config = Config()
    display = Display()
    started = []
    try:
        test(config, display, started)
        print(f"PASS {test.__name__}")
        return 0
    except Failure as failure:
        print(f"FAIL {test.__name__}: {failure}")
        for updater in started:
            print(f"--- output of {updater.name}:\n{updater.output()[-3000:]}")
            print(f"--- pedal state of {updater.name}: {updater.pedal_state()}")
        return 1
    finally:
        for updater in started:
            updater.stop()
            shutil.rmtree(updater.workdir, ignore_errors=True)
        display.close()


def main(test):
    sys.exit(run(test))


LOCK_PATH = "/tmp/hid_fw_update.lock"


def pedal_lock_is_free():
    """True when no process holds the updaters' machine-wide pedal lock."""
    import fcntl
    try:
        fd = os.open(LOCK_PATH, os.O_RDONLY)
    except FileNotFoundError:
        return True
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


def wait_for_status(app, pictures, wanted, timeout, shot=None):
    """Waits until the panel shows `wanted`; returns the screenshot that showed it."""
    seen = {}

    def shows():
        try:
            image = app.screenshot()
        except Exception as error:   # the window may be between two paints; look again
            seen["state"], seen["scores"] = None, str(error)
            return None
        seen["state"], seen["scores"] = pictures.status_of(image)
        return image if seen["state"] == wanted else None
    try:
        image = wait_until(shows, timeout, interval=0.2, what=f"the panel to show {wanted}")
    except Failure:
        raise Failure(f"the panel shows {seen.get('state')} instead of {wanted} ({seen.get('scores')})")
    if shot:
        image.save(os.path.join(app.config.artifacts, f"{shot}.png"))
    return image


def region(image, box):
    x, y, w, h = box
    return np.asarray(image.crop((x, y, x + w, y + h)), dtype=np.float32)


def differs(a, b, threshold=4.0):
    """Mean absolute difference per channel above threshold (0-255)."""
    return float(np.abs(a - b).mean()) > threshold


UPDATE_BUTTON_BOX = (459, 450, 206, 50)
FAR_CORNER_BOX = (700, 20, 80, 40)        # plain background, away from every control
LAMP_BOX = (259 - 12, 311 - 12, 24, 24)


def overlay_shown(pictures, image):
    """The overlay dims everything beneath it to a fifth of its brightness."""
    seen = region(image, FAR_CORNER_BOX).mean()
    plain = region(pictures.background.convert("RGB"), FAR_CORNER_BOX).mean()
    return seen < 0.4 * plain


def lamp_lit(pictures, image):
    seen = region(image, LAMP_BOX)
    dark = region(pictures.background.convert("RGB"), LAMP_BOX)
    return differs(seen, dark, 20.0)
