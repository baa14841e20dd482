"""The window says why no pedal is usable and what to do, shows the pedal's version before and
after an update, keeps the update history, and works from the keyboard alone. What the window
says is checked twice: on the screen (the note under "How to update" is drawn, the overlay's help
band is drawn) and in the status lines the program writes to standard output as it says them."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check, wait_for_status, wait_until, region, differs  # noqa: E402

NOTE_BOX = (428, 424, 270, 26)       # the status note under "How to update"
HELP_BOX = (80, 8, 700, 70)          # the overlay's help band, right of the back arrow
HISTORY_BOX = (20, 550, 460, 40)     # the overlay's line naming the history file
HISTORY_FIELDS = {"time", "device", "model", "boot_version_before", "board_version_before",
                  "app_version_before", "app_version_after", "version_confirmed", "image_version", "image_sha256", "image_size", "outcome",
                  "bytes_sent", "bytes_acknowledged", "duration_s", "reason"}


def state_dir(name):
    path = tempfile.mkdtemp(prefix=f"updater-state-{name}-")
    return path


def start(config, display, started, name, pedal, state=None):
    env = {"XDG_STATE_HOME": state or state_dir(name)}
    app = harness.start_alone(config, display, started, name, pedal=pedal, extra_env=env)
    app.state_home = env["XDG_STATE_HOME"]
    return app


def says(app, words, timeout, shot=None):
    """Waits until the window has said `words` (a status line on standard output, written when the
    window shows it) and the note under "How to update" is drawn."""
    wait_until(lambda: words in app.output(), timeout, what=f"the window to say {words!r}")
    plain = region(harness.Pictures(app.config.assets).background.convert("RGB"), NOTE_BOX)
    image = wait_until(lambda: (lambda i: i if differs(region(i, NOTE_BOX), plain, 3.0) else None)(app.screenshot()),
                       5, what="the note under How to update")
    if shot:
        image.save(os.path.join(app.config.artifacts, f"{shot}.png"))
    return image


def last_status(app):
    lines = [line for line in app.output().splitlines() if line.startswith("Status: ")]
    return lines[-1] if lines else ""


def overlay_help_shown(app, pictures, shot):
    """Opens the overlay with the mouse, checks its help band and history line are drawn, and
    closes it."""
    app.click(harness.HOT_SPOT)
    image = wait_until(lambda: (lambda i: i if harness.overlay_shown(pictures, i) else None)(app.screenshot()),
                       5, what="the instruction overlay")
    image.save(os.path.join(app.config.artifacts, f"{shot}.png"))
    dim = region(image, (600, 20, 20, 10)).mean()
    check(region(image, HELP_BOX).max() > dim + 80, "the overlay's help band is empty")
    check(region(image, HISTORY_BOX).max() > dim + 80, "the overlay does not name the history file")
    app.click(harness.BACK_BUTTON)
    wait_until(lambda: not harness.overlay_shown(pictures, app.screenshot()), 5, what="the overlay to close")


def permission_denied_until_the_rule_is_installed(config, display, started):
    app = start(config, display, started, "why-denied", {"DENY_OPEN": "all", "DENY_OPEN_MS": 8000})
    pictures = harness.Pictures(config.assets)
    says(app, "this user may not open it", 6, shot="why-permission")
    wait_for_status(app, pictures, "unconnected", 1)
    overlay_help_shown(app, pictures, "why-permission-overlay")
    check("udevadm" not in last_status(app), "the fix belongs in the overlay, not the status line")
    # The rule is "installed": the device becomes openable, and the reason goes (later when
    # another copy of the updater happens to hold the pedal lock meanwhile).
    wait_for_status(app, pictures, "connected", 90)
    says(app, "Connected, pedal V1.0.0, update to V1.1.0", 5, shot="why-versions")


def in_use_until_the_other_program_exits(config, display, started):
    wait_until(harness.pedal_lock_is_free, 90, what="the pedal lock to be free")
    app = start(config, display, started, "why-in-use", {"PLUG_AFTER_MS": 6000})
    pictures = harness.Pictures(config.assets)
    says(app, "Plug the pedal in", 5, shot="why-no-pedal")
    # Another program takes the pedal lock before the pedal is plugged in (again, should another
    # copy of the updater on this machine take it first).
    holder = None
    hold = ("import fcntl, os, sys, time\n"
            "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)\n"
            "fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
            "print('locked', flush=True)\n"
            "time.sleep(60)\n")
    for _ in range(20):
        wait_until(harness.pedal_lock_is_free, 90, what="the pedal lock to be free")
        holder = subprocess.Popen(["/usr/bin/python3", "-c", hold, harness.LOCK_PATH], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        if holder.stdout.readline().strip() == b"locked":
            break
        holder.wait(5)
    try:
        check(holder.poll() is None, "the other program never got the pedal lock")
        says(app, "in use by another program (python3)", 10, shot="why-in-use")
        wait_for_status(app, pictures, "unconnected", 1)
    finally:
        holder.kill()
        holder.wait(5)
    wait_for_status(app, pictures, "connected", 10)
    check("in use" not in last_status(app), "the in-use reason stayed after the other program ended")


def another_model_is_named(config, display, started):
    app = start(config, display, started, "why-model", {"MODEL": "VMOD77"})
    pictures = harness.Pictures(config.assets)
    says(app, "This pedal is a VMOD77; this updater is for VMOD01", 8, shot="why-other-model")
    wait_for_status(app, pictures, "unconnected", 1)
    app.stop()
    # With the right pedal plugged in beside it, the other one is passed over and the reason goes.
    app = start(config, display, started, "why-model-2", {"PEDALS": 2, "MODEL_0": "VMOD77"})
    wait_for_status(app, pictures, "connected", 15)
    says(app, "Connected, pedal V1.0.0", 5)
    check("This pedal is a VMOD77" in app.output(), "the other model was never named")


def silent_pedal_is_reported(config, display, started):
    app = start(config, display, started, "why-silent", {"SILENT": 1})
    pictures = harness.Pictures(config.assets)
    says(app, "The pedal does not answer: unplug it and plug it in again", 10, shot="why-no-answer")
    wait_for_status(app, pictures, "unconnected", 1)
    app.stop()
    app = start(config, display, started, "why-silent-2", {"PEDALS": 2, "SILENT_0": 1})
    wait_for_status(app, pictures, "connected", 15)
    check("does not answer" in app.output(), "the silent pedal was never reported")
    says(app, "Connected, pedal V1.0.0", 5)


def history(app):
    path = os.path.join(app.state_home, "vardle-modulation-updater", "history.jsonl")
    try:
        with open(path) as f:
            lines = [json.loads(line) for line in f]
    except FileNotFoundError:
        return path, []
    return path, lines


def check_entry(entry, outcome):
    check(set(entry) == HISTORY_FIELDS, f"history fields differ: {sorted(set(entry) ^ HISTORY_FIELDS)}")
    check(entry["outcome"] == outcome, f"outcome {entry['outcome']} instead of {outcome}")
    check(entry["model"] == "VMOD01" and entry["app_version_before"] == "V1.0.0", f"versions before: {entry}")
    check(len(entry["image_sha256"]) == 64 and entry["image_version"] == "V1.1.0", f"image: {entry}")
    check(0 <= entry["bytes_acknowledged"] <= entry["bytes_sent"] <= entry["image_size"], f"bytes: {entry}")
    check(entry["duration_s"] > 0, f"duration: {entry}")


# A real pedal restarts 20 ms after acknowledging the end frame and comes back 2 s later as a new
# device, at another node.
RESTART_TO_ANOTHER_NODE = {"RESTART": "vanish", "RESTART_AT": "end", "RESTART_AFTER_MS": 20, "VANISH_MS": 2000,
                           "RESTART_NEW_PATH": 1}


def statuses(app):
    return [line[len("Status: "):] for line in app.output().splitlines() if line.startswith("Status: ")]


def check_running_until_the_verdict(app):
    """From the start of the update to its verdict the window says only that it is updating."""
    said = statuses(app)
    start = next(i for i, line in enumerate(said) if line.startswith("Updating, "))
    end = next(i for i, line in enumerate(said) if i > start and not line.startswith("Updating, "))
    check(any("waiting for the pedal to restart" in line for line in said[start:end]),
          f"no wait for the restart in {said[start:end + 1]}")
    return said[end]


def keyboard_update_confirms_the_new_version(config, display, started):
    app = start(config, display, started, "why-keyboard",
                {**RESTART_TO_ANOTHER_NODE, "APP_VERSION_AFTER": "V1.1.0"})
    pictures = harness.Pictures(config.assets)
    app.move_to((380, 80))
    at_rest = wait_for_status(app, pictures, "connected", 15)
    says(app, "Connected, pedal V1.0.0, update to V1.1.0", 5)
    check(not differs(region(at_rest, harness.UPDATE_BUTTON_BOX), region(app.screenshot(), harness.UPDATE_BUTTON_BOX), 1.0),
          "a focus ring is drawn before any key was pressed")
    app.xdotool("windowfocus", "--sync", app.window)

    # The overlay from the keyboard: Tab to "How to update" (the third control), Enter, Escape.
    app.xdotool("key", "--window", app.window, "Tab", "Tab", "Tab", "Return")
    wait_until(lambda: harness.overlay_shown(pictures, app.screenshot("why-keyboard-overlay")), 5,
               what="the overlay opened with the keyboard")
    app.xdotool("key", "--window", app.window, "Escape")
    wait_until(lambda: not harness.overlay_shown(pictures, app.screenshot()), 5,
               what="the overlay closed with Escape")

    # Shift+Tab back to the update button, which shows the focus ring; Enter starts the update.
    app.xdotool("key", "--window", app.window, "shift+Tab", "shift+Tab")
    focused = wait_until(lambda: (lambda i: i if differs(region(i, (455, 446, 214, 58)), region(at_rest, (455, 446, 214, 58)), 1.0) else None)(app.screenshot()),
                         5, what="the focus ring on the update button")
    focused.save(os.path.join(config.artifacts, "why-keyboard-focus.png"))
    check(app.pedal_value("start_messages") == "0", "moving the focus started an update")
    app.xdotool("key", "--window", app.window, "Return")
    wait_for_status(app, pictures, "updating", 5)
    wait_for_status(app, pictures, "finished", 120, shot="why-finished")
    says(app, "Finished, Confirmed: the pedal now runs V1.1.0", 20, shot="why-now-running")
    check(check_running_until_the_verdict(app) == "Finished, Confirmed: the pedal now runs V1.1.0",
          f"statuses: {statuses(app)}")

    path, lines = history(app)
    check(len(lines) == 1, f"{len(lines)} history lines after one update")
    check_entry(lines[0], "finished")
    check(lines[0]["version_confirmed"] is True and lines[0]["app_version_after"] == "V1.1.0",
          f"not confirmed: {lines[0]}")
    check(lines[0]["bytes_acknowledged"] == lines[0]["image_size"], "a finished update did not count every byte")
    check(oct(os.stat(path).st_mode & 0o777) == "0o600", "the history file is not private")

    # Tab moves between the overlay's two buttons: the focus ring leaves the back arrow.
    # Finished hides UPDATE, so the controls in the Tab order are fewer: Tab on until Return opens it.
    opened = None
    for _ in range(4):
        app.xdotool("key", "--window", app.window, "Tab", "Return")
        try:
            opened = wait_until(lambda: (lambda i: i if harness.overlay_shown(pictures, i) else None)(app.screenshot()),
                                2, what="the overlay opened with the keyboard again")
            break
        except harness.Failure:
            continue
    check(opened is not None, "the overlay did not open from the keyboard after Finished")
    app.xdotool("key", "--window", app.window, "Tab")
    wait_until(lambda: differs(region(app.screenshot(), (20, 20, 50, 50)), region(opened, (20, 20, 50, 50)), 0.5), 5,
               what="the focus to move between the overlay's buttons")


def another_pedal_never_confirms_the_update(config, display, started):
    """Another pedal, already running the image's version, is plugged in while the updated one
    restarts; the updated one comes back on its old version. Only it decides: the update failed."""
    app = start(config, display, started, "why-other-pedal", {**RESTART_TO_ANOTHER_NODE, "OTHER_PEDAL": "V1.1.0"})
    pictures = harness.Pictures(config.assets)
    wait_for_status(app, pictures, "connected", 15)
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "failed", 120, shot="why-other-pedal")
    verdict = "Update failed - try again, The pedal reports V1.0.0, not the V1.1.0 written: click UPDATE to start again"
    says(app, verdict, 20)
    check(check_running_until_the_verdict(app) == verdict, f"statuses: {statuses(app)}")
    _, lines = history(app)
    check([e["outcome"] for e in lines] == ["failed"], f"history: {lines}")
    check(lines[0]["version_confirmed"] is False and lines[0]["app_version_after"] == "V1.0.0", f"{lines[0]}")
    check("version not updated" in lines[0]["reason"], f"reason: {lines[0]['reason']}")


def history_of_failed_unplugged_and_closed_updates(config, display, started):
    state = state_dir("why-history")
    app = start(config, display, started, "why-history",
                {"LOSE_ACK": 20, "UNPLUG_AT": 60, "REPLUG_AFTER_MS": 1500, "RESTART": "stop"}, state=state)
    pictures = harness.Pictures(config.assets)
    wait_for_status(app, pictures, "connected", 15)
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "failed", 30, shot="why-failed")
    wait_until(lambda: len(history(app)[1]) == 1, 5, what="the failed update's history line")
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "unconnected", 30)
    wait_until(lambda: len(history(app)[1]) == 2, 5, what="the unplugged update's history line")
    wait_for_status(app, pictures, "connected", 15)
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "updating", 5)
    wait_until(lambda: int(app.pedal_value("chunks")) > 20, 10, what="the third update to get going")
    check(app.close_and_wait(15) == 0, "the updater did not quit cleanly")
    _, lines = history(app)
    check([e["outcome"] for e in lines] == ["failed", "link_lost", "window_closed"],
          f"history outcomes: {[e['outcome'] for e in lines]}")
    for entry, outcome in zip(lines, ["failed", "link_lost", "window_closed"]):
        check_entry(entry, outcome)
        check(entry["reason"], f"no reason for {outcome}")
    check("did not acknowledge" in lines[0]["reason"], f"failure reason: {lines[0]['reason']}")
    check(0 < lines[0]["bytes_acknowledged"] < lines[1]["bytes_acknowledged"], "bytes acknowledged do not follow the frames")
    shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (permission_denied_until_the_rule_is_installed,
                                          in_use_until_the_other_program_exits, another_model_is_named,
                                          silent_pedal_is_reported, keyboard_update_confirms_the_new_version,
                                          another_pedal_never_confirms_the_update,
                                          history_of_failed_unplugged_and_closed_updates)}[sys.argv[1]])
