"""What Orca, the screen reader, says about the real updater, as a blind user hears it: Orca runs
on the test's Xvfb display and private D-Bus session with its speech on, and writes every
utterance to its debug file as a "SPEECH OUTPUT:" line, which the tests read. No sound device
and no speech server are needed: Orca writes the line whether or not a voice speaks it.

Each run follows one story: the window getting the focus, an update that finishes, one that
fails, and Orca's own command that reads the status bar."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check, wait_until  # noqa: E402
from screen_reader import SessionBus  # noqa: E402

# Orca's own start, without its launcher's clean-up: `orca --replace` kills every Orca of the
# account by name, which on a developer's desktop is the developer's own screen reader, and
# plain `orca` refuses to start beside it. The rest is what the launcher does with
# `-u DIR --debug-file=FILE`; Orca 45 and later name the settings manager's calls differently.
LAUNCH_ORCA = """
import sys
from orca import debug
debug.debugLevel = debug.LEVEL_INFO
debug.debugFile = open(sys.argv[2], "w", buffering=1)  # line by line: the test reads it live
from orca import orca
try:
    from orca import settings_manager
    manager = settings_manager.get_manager()
    prefs_dir = manager.get_prefs_dir
except (ImportError, AttributeError):
    manager = orca.getSettingsManager()
    prefs_dir = manager.getPrefsDir
manager.activate(sys.argv[1], {})
sys.path.insert(0, prefs_dir())
sys.exit(orca.main())
"""

# What Orca writes to its debug file once it listens on the bus: Orca 43, then Orca 45 and later.
ORCA_STARTED = ("ORCA: Starting ATSPI registry.", "ORCA: Starting Atspi main event loop")

# Speech on; the settings file exists, so Orca takes it as set up and asks nothing.
SETTINGS = {
    "general": {"enableSpeech": True, "firstStart": False, "keyboardLayout": 1,
                "orcaModifierKeys": ["Insert", "KP_Insert"], "progressBarVerbosity": 1},
    "profiles": {"default": {"profile": ["Default", "default"], "pronunciations": {}, "keybindings": {}}},
    "pronunciations": {},
    "keybindings": {},
}

# The utterance between quotes, then the voice where it is not the default one and the voice's
# settings: "SPEECH OUTPUT: 'Screen reader on.'{'established': False, ...}" (Orca 43), or after a
# space, as a dictionary or None (Orca 45 and later, whose lines also start with the time).
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\w+)?(?: ?\{.*\}| None)?$", re.MULTILINE)


class Orca:
    """Orca on the display and the exported session bus, with prepared settings in a folder of
    its own; what it says is read back from its debug file."""

    def __init__(self, display):
        self.folder = tempfile.mkdtemp(prefix="updater-orca-")
        settings_dir = os.path.join(self.folder, "settings")
        os.makedirs(settings_dir)
        with open(os.path.join(settings_dir, "user-settings.conf"), "w") as f:
            json.dump(SETTINGS, f, indent=4)
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.debug_file = os.path.join(self.folder, "orca-debug.out")
        env = {**os.environ, "DISPLAY": display.name, "HOME": self.folder, "XDG_RUNTIME_DIR": runtime,
               "XDG_CONFIG_HOME": os.path.join(self.folder, "config"), "GSETTINGS_BACKEND": "memory",
               # No speech server: one would look for a sound device.
               "SPEECHD_CMD": "/bin/false"}
        self.output = open(os.path.join(self.folder, "orca-output.txt"), "wb")
        self.process = subprocess.Popen([sys.executable, "-c", LAUNCH_ORCA, settings_dir, self.debug_file],
                                        env=env, stdout=self.output, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        wait_until(lambda: self.running() and any(line in self.log() for line in ORCA_STARTED), 30,
                   interval=0.2, what="Orca to start")

    def running(self):
        check(self.process.poll() is None, f"Orca ended with {self.process.returncode}: {self.log()[-2000:]}")
        return True

    def log(self):
        try:
            with open(self.debug_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def said(self):
        """Everything Orca has said, in order."""
        return SPEECH.findall(self.log())

    def wait_said(self, words, timeout, after=0):
        """Waits until Orca has said something containing words, after its first `after`
        utterances; returns the index of that utterance."""
        def found():
            self.running()
            for index, text in enumerate(self.said()[after:], after):
                if words in text:
                    return index + 1
            return None
        try:
            return wait_until(found, timeout, interval=0.2, what=f"Orca to say {words!r}") - 1
        except harness.Failure:
            raise harness.Failure(f"Orca never said {words!r} after its first {after} utterances; it said "
                                  f"{self.said()[after:]}")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()

    def keep(self, artifacts, name):
        if os.path.exists(self.debug_file):
            shutil.copy(self.debug_file, os.path.join(artifacts, f"{name}-orca-debug.out"))

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def with_orca(test):
    """Runs test(config, display, started, orca) with Orca and the updaters in a private session
    bus; the updaters end before Orca, Orca before the bus. Orca's debug file is kept with the
    screenshots."""
    def run(config, display, started):
        bus = SessionBus()
        orca = None
        try:
            bus.export()
            orca = Orca(display)
            test(config, display, started, orca)
        finally:
            for app in started:
                if app.process.poll() is None:
                    app.process.terminate()
                    app.process.wait(10)
            if orca is not None:
                orca.close()
                orca.keep(config.artifacts, test.__name__)
                orca.remove()
            bus.close()
    run.__name__ = test.__name__
    return run


def statuses(app):
    """The status lines the window printed, in order."""
    return [line[len("Status: "):] for line in app.output().splitlines() if line.startswith("Status: ")]


# Another program's window: a GTK window, which is on the accessibility bus as any desktop
# program's is, so that Orca follows the focus to it and back.
OTHER_PROGRAM = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title=sys.argv[1])
window.add(Gtk.Button(label="Other"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""
OTHER_TITLE = "Another program"


class OtherWindow:
    """Another program's window on the display, to take the focus from the updater as a user
    switching windows does."""

    def __init__(self, display):
        self.display = display
        self.process = subprocess.Popen([sys.executable, "-c", OTHER_PROGRAM, OTHER_TITLE],
                                        env={**os.environ, "DISPLAY": display.name},
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_until(lambda: self.xdotool("search", "--name", f"^{OTHER_TITLE}$"), 15,
                                 interval=0.2, what="the other program's window").split()[0]

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display.name},
                                capture_output=True, text=True)
        return result.stdout.strip()

    def take_focus(self):
        self.xdotool("windowfocus", "--sync", self.window)

    def close(self):
        self.process.terminate()
        self.process.wait(10)


def focused_window(config, display, started, orca, name, pedal):
    """The window started, connected, and then given the focus from another window: Orca says
    its name and its state, the status. Returns the updater, the number of utterances said and of
    status lines printed before the focus came."""
    app = harness.start_alone(config, display, started, name, pedal=pedal)
    orca.wait_said("Connected, ", 15)
    other = OtherWindow(display)
    try:
        other.take_focus()
        orca.wait_said(OTHER_TITLE, 15)
        before = len(orca.said())
        printed = len(statuses(app))
        app.xdotool("windowfocus", "--sync", app.window)
        named = orca.wait_said(harness.TITLE, 10, after=before)
        orca.wait_said(statuses(app)[-1], 10, after=named)
    finally:
        other.close()
    return app, (before, printed)


def status_said(orca, status, start, end=None):
    """Where Orca said `status` among its utterances start..end."""
    return [index for index, text in enumerate(orca.said()[start:end], start) if status in text]


def check_each_status_said_once(orca, app, at_focus, focus_end):
    """Every status line the window printed was said once, in order: those printed before the
    focus came among the utterances before it, the others after Orca said the window on focus."""
    printed = statuses(app)
    before, count_before = at_focus
    positions = []
    for number, status in enumerate(printed):
        start, end = (0, before) if number < count_before else (focus_end, None)
        where = status_said(orca, status, start, end)
        check(len(where) == 1, f"Orca said {status!r} {len(where)} times: {orca.said()}")
        positions.append(where[0])
    check(positions == sorted(positions), f"Orca said the statuses out of order ({printed}): {orca.said()}")
    return positions


@with_orca
def update_that_finishes(config, display, started, orca):
    app, at_focus = focused_window(config, display, started, orca, "orca-finish", {"RESTART": "stop"})
    focus_end = len(orca.said())
    # As a blind user does it: Tab to UPDATE, Return.
    app.xdotool("key", "--window", app.window, "Tab")
    orca.wait_said("Update firmware", 10, after=focus_end)
    app.xdotool("key", "--window", app.window, "Return")
    orca.wait_said("Updating, ", 15, after=focus_end)
    orca.wait_said("Finished, ", 150, after=focus_end)
    positions = check_each_status_said_once(orca, app, at_focus, focus_end)
    # The update's statuses: writing, then waiting for the pedal's restart, then the finish.
    updating, finished = positions[-3], positions[-1]
    progress = [text for text in orca.said()[updating:finished] if "percent" in text]
    check(progress, f"no progress said between the start and the finish: {orca.said()[updating:finished]}")
    print("Orca said:\n  " + "\n  ".join(orca.said()))


@with_orca
def update_that_fails(config, display, started, orca):
    app, at_focus = focused_window(config, display, started, orca, "orca-fail", {"LOSE_ACK": 60, "RESTART": "stop"})
    focus_end = len(orca.said())
    app.xdotool("key", "--window", app.window, "Tab", "Return")
    orca.wait_said("Updating, ", 15, after=focus_end)
    failed = orca.wait_said("failed", 60, after=focus_end)
    printed = statuses(app)
    check(printed[-1] in orca.said()[failed], f"Orca said {orca.said()[failed]!r} for {printed[-1]!r}")
    # The failure with its cause: the acknowledgement the pedal withheld.
    check("did not acknowledge the frame" in orca.said()[failed], f"Orca said no cause: {orca.said()[failed]!r}")
    check_each_status_said_once(orca, app, at_focus, focus_end)
    print("Orca said:\n  " + "\n  ".join(orca.said()))


@with_orca
def status_bar_on_request(config, display, started, orca):
    """Orca's read-status-bar command (Orca+KP_Enter twice) speaks the status bar, with UPDATE
    focused: the keys are Orca's, so the window must not take KP_Enter for a press of UPDATE."""
    app, _ = focused_window(config, display, started, orca, "orca-status-bar", {"RESTART": "stop"})
    app.xdotool("key", "--window", app.window, "Tab")
    orca.wait_said("Update firmware", 10)
    asked = len(orca.said())
    app.xdotool("key", "--window", app.window, "KP_Insert+KP_Enter", "KP_Insert+KP_Enter")
    said = orca.wait_said(statuses(app)[-1], 10, after=asked)
    print(f"Orca said, asked for the status bar: {orca.said()[said]!r}")
    # Nothing started: checked once the pedal has been asked for its version twice more (an
    # update stops those requests; its start message ends the wait at once).
    requests = int(app.pedal_value("device_info_requests"))
    wait_until(lambda: int(app.pedal_value("start_messages")) > 0
               or int(app.pedal_value("device_info_requests")) >= requests + 2, 10, interval=0.1,
               what="two more device-information requests")
    check(int(app.pedal_value("start_messages")) == 0, "the keys Orca took started an update")
    print("Orca said:\n  " + "\n  ".join(orca.said()))


# The Orcas these tests pass with: 43 (Debian 12), which speaks a notification that appears, and
# 48 (Debian 13), which speaks announcements. With another release the tests say so and are
# skipped (CTest's code 77): what each release speaks differs in its words.
KNOWN_ORCAS = ("43.", "48.")
SKIPPED = 77


def orca_version():
    from orca import orca_platform
    return orca_platform.version


if __name__ == "__main__":
    if not orca_version().startswith(KNOWN_ORCAS):
        print(f"SKIP: Orca {orca_version()} is installed; these tests know Orca {' and '.join(KNOWN_ORCAS)}x")
        sys.exit(SKIPPED)
    harness.main({f.__name__: f for f in (update_that_finishes, update_that_fails, status_bar_on_request)}[sys.argv[1]])
