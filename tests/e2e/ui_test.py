"""The window as a user meets it: the update button reacts to the mouse only when it can be
used, the instruction overlay opens from the hot spot in every state and keeps the controls
beneath it from reacting, and the footswitch lamp follows clicks."""

import sys
import time

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check, wait_for_status, UPDATE_BUTTON_BOX, region, differs  # noqa: E402


def button(image):
    return region(image, UPDATE_BUTTON_BOX)


def rest_position(app):
    app.move_to((380, 80))   # plain background


def open_and_close_overlay(app, pictures, shot):
    app.click(harness.HOT_SPOT)
    image = harness.wait_until(lambda: (lambda i: i if harness.overlay_shown(pictures, i) else None)(app.screenshot()),
                               5, what="the instruction overlay")
    if shot:
        image.save(f"{app.config.artifacts}/{shot}.png")
    app.click(harness.BACK_BUTTON)
    harness.wait_until(lambda: not harness.overlay_shown(pictures, app.screenshot()), 5,
                       what="the overlay to close")


def disabled_button_ignores_mouse(config, display, started):
    app = harness.start_alone(config, display, started, "no-pedal", pedal={"PEDALS": 0})
    pictures = harness.Pictures(config.assets)
    rest_position(app)
    at_rest = wait_for_status(app, pictures, "unconnected", 5, shot="state-unconnected")
    app.move_to(harness.UPDATE_BUTTON)
    hovered = app.screenshot()
    app.press(harness.UPDATE_BUTTON)
    pressed = app.screenshot()
    app.release()
    check(not differs(button(at_rest), button(hovered), 1.0), "the disabled button changed under the mouse")
    check(not differs(button(at_rest), button(pressed), 1.0), "the disabled button changed when pressed")
    open_and_close_overlay(app, pictures, "overlay-unconnected")


def panel_and_overlay_through_an_update(config, display, started):
    app = harness.start_alone(config, display, started, "ui-update", pedal={"RESTART": "stop"})
    pictures = harness.Pictures(config.assets)
    rest_position(app)
    at_rest = wait_for_status(app, pictures, "connected", 15, shot="state-connected")

    # An enabled button shows its hover picture, then its pressed one; released off the button,
    # the press is no click.
    app.move_to(harness.UPDATE_BUTTON)
    hovered = app.screenshot("button-hover")
    app.press(harness.UPDATE_BUTTON)
    pressed = app.screenshot("button-pressed")
    app.move_to((380, 80))
    app.release()
    check(differs(button(at_rest), button(hovered)), "no hover picture on the enabled button")
    check(differs(button(hovered), button(pressed)), "no pressed picture on the enabled button")
    check(app.pedal_value("start_messages") == "0", "a press released off the button started an update")

    # The overlay takes every click: neither the footswitch nor the update button beneath reacts.
    check(harness.lamp_lit(pictures, at_rest), "the lamp is dark at start-up")
    app.click(harness.HOT_SPOT)
    harness.wait_until(lambda: harness.overlay_shown(pictures, app.screenshot("overlay-connected")), 5,
                       what="the instruction overlay")
    app.click(harness.FOOTSWITCH)
    app.click(harness.UPDATE_BUTTON)
    time.sleep(0.5)
    check(app.pedal_value("start_messages") == "0", "a click through the overlay started an update")
    app.click(harness.BACK_BUTTON)
    harness.wait_until(lambda: not harness.overlay_shown(pictures, app.screenshot()), 5, what="the overlay to close")
    check(harness.lamp_lit(pictures, app.screenshot()), "a click through the overlay switched the lamp")

    # The footswitch itself toggles the lamp.
    app.click(harness.FOOTSWITCH)
    rest_position(app)
    check(not harness.lamp_lit(pictures, app.screenshot("lamp-off")), "the lamp stayed lit after a click")
    app.click(harness.FOOTSWITCH)
    rest_position(app)
    check(harness.lamp_lit(pictures, app.screenshot()), "the lamp stayed dark after a second click")

    # The hot spot works during the update and after it.
    app.click(harness.UPDATE_BUTTON)
    rest_position(app)
    wait_for_status(app, pictures, "updating", 5, shot="state-updating")
    open_and_close_overlay(app, pictures, "overlay-updating")
    wait_for_status(app, pictures, "updating", 2)
    wait_for_status(app, pictures, "finished", 120, shot="state-finished")
    open_and_close_overlay(app, pictures, "overlay-finished")


def overlay_when_failed(config, display, started):
    app = harness.start_alone(config, display, started, "ui-failed", pedal={"LOSE_ACK": 20, "RESTART": "stop"})
    pictures = harness.Pictures(config.assets)
    wait_for_status(app, pictures, "connected", 15)
    app.click(harness.UPDATE_BUTTON)
    rest_position(app)
    at_rest = wait_for_status(app, pictures, "failed", 30, shot="state-failed")
    app.move_to(harness.UPDATE_BUTTON)
    check(differs(button(at_rest), button(app.screenshot())), "the button is not enabled in Failed")
    open_and_close_overlay(app, pictures, "overlay-failed")
    wait_for_status(app, pictures, "failed", 2)


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (disabled_button_ignores_mouse, panel_and_overlay_through_an_update,
                                          overlay_when_failed)}[sys.argv[1]])
