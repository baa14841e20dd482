"""Firmware updates of the simulated pedal through the real executable, clicked as a user would."""

import os
import sys
import time

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check, wait_for_status, wait_until  # noqa: E402


def firmware(config):
    with open(os.path.join(config.assets, "firmware.bin"), "rb") as f:
        return f.read()


def received_image(app):
    try:
        with open(app.image_file, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def wait_for_requests(app, more, key="device_info_requests"):
    """Waits until the pedal counts `more` device-information requests (or replies) than now."""
    now = int(app.pedal_value(key))
    wait_until(lambda: int(app.pedal_value(key)) >= now + more, 20, interval=0.1, what=f"{more} more {key}")


def connect(config, display, started, name, pedal):
    app = harness.start_alone(config, display, started, name, pedal=pedal)
    pictures = harness.Pictures(config.assets)
    wait_for_status(app, pictures, "connected", 15)
    check(not harness.pedal_lock_is_free(), "the linked pedal is not locked")
    return app, pictures


def full_update(config, display, started):
    app, pictures = connect(config, display, started, "full", {"RESTART": "stop"})
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "updating", 5, shot="update-running")
    wait_for_status(app, pictures, "finished", 120, shot="update-finished")
    check(app.pedal_value("transfer_complete") == "1", "the pedal did not receive the end of the transfer")
    check(received_image(app) == firmware(config), "the pedal's image differs from the embedded firmware")
    # The pedal restarted and answers no more: Finished stays on the screen while the link
    # goes on asking it, and for as long as it does, it keeps the lock: a second updater must not
    # open the same pedal.
    wait_for_requests(app, 2)
    wait_for_status(app, pictures, "finished", 1)
    check(not harness.pedal_lock_is_free(), "the lock was given up while the pedal is still asked after Finished")
    output = app.output()
    check("100%" in output, "no 100% line on standard output")


def unplug_and_retry(config, display, started):
    app, pictures = connect(config, display, started, "unplug",
                            {"UNPLUG_AT": 500, "REPLUG_AFTER_MS": 3000, "RESTART": "stop"})
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "unconnected", 60, shot="update-unplugged")
    check(harness.pedal_lock_is_free(), "the lock is still held after the pedal went away")
    check(app.pedal_value("transfer_complete") == "0", "a cut transfer counted as complete")

    wait_for_status(app, pictures, "connected", 20)
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "finished", 120)
    check(received_image(app) == firmware(config), "the second update did not send the whole image")


def lost_ack_fails(config, display, started):
    app, pictures = connect(config, display, started, "lost-ack", {"LOSE_ACK": 60, "RESTART": "stop"})
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "failed", 30, shot="update-failed")
    check(app.pedal_value("transfer_frame") == "60", "the transfer went on after the lost acknowledgement")
    check(not harness.pedal_lock_is_free(), "a failed update gave up the lock")
    # Replies to the device-information requests keep coming: Failed stays.
    wait_for_requests(app, 2, key="device_info_replies")
    wait_for_status(app, pictures, "failed", 1)
    # The button is enabled again: a second click retries, and this time the pedal answers.
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "finished", 120)
    check(received_image(app) == firmware(config), "the retry did not send the whole image")


def stray_ack_fails(config, display, started):
    # One acknowledgement too many after frame 100, and one withheld much later: were the extra one
    # credited to the next frame, the missing one would be passed over and Finished shown.
    app, pictures = connect(config, display, started, "stray-ack",
                            {"EXTRA_ACK_AFTER": 100, "LOSE_ACK": 3000, "RESTART": "stop"})
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "failed", 30, shot="update-stray-ack")
    check(app.pedal_value("transfer_frame") == "100", "frames were sent after the stray acknowledgement")
    check(app.pedal_value("transfer_complete") == "0", "the transfer reached its end")


def closed_stdout_still_finishes(config, display, started):
    # Standard output is a closed pipe: the "100%" line must not end the program before the last
    # chunk and the end of the transfer are sent.
    app = harness.start_alone(config, display, started, "closed-stdout", pedal={"RESTART": "stop"},
                              stdout_closed=True)
    pictures = harness.Pictures(config.assets)
    wait_for_status(app, pictures, "connected", 15)
    app.click(harness.UPDATE_BUTTON)
    wait_for_status(app, pictures, "finished", 120)
    check(app.process.poll() is None, "the updater ended")
    check(received_image(app) == firmware(config), "the pedal's image differs from the embedded firmware")


def close_mid_transfer(config, display, started):
    app, pictures = connect(config, display, started, "close-mid", {})
    app.click(harness.UPDATE_BUTTON)
    wait_until(lambda: int(app.pedal_value("chunks")) > 200, 30, what="the transfer to be under way")
    started_at = time.monotonic()
    app.close_window()
    code = app.wait_exit(30)
    took = time.monotonic() - started_at
    check(code == 0, f"exit code {code}")
    # Quitting waits for the link thread, which blocks in 50 ms reads: seconds mean it hangs.
    check(took < 10.0, f"quitting mid-transfer took {took:.2f} s")


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (full_update, unplug_and_retry, lost_ack_fails, stray_ack_fails,
                                          closed_stdout_still_finishes, close_mid_transfer)}[sys.argv[1]])
