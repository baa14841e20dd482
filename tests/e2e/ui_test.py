"""The window as a user meets it: the update button reacts to the mouse only when it can be
used, the instruction overlay opens from the hot spot in every state and keeps the controls
beneath it from reacting, and the footswitch lamp follows clicks."""

import sys

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check, wait_for_status, UPDATE_BUTTON_BOX, region, differs  # noqa: E402


def button(image):
    return region(image, UPDATE_BUTTON_BOX)


def await_button(app, other_than, shot=None, timeout=30):
    """The screenshot once the button looks different from `other_than` (a hover or a press
    picture is painted a moment after the pointer event)."""
    return harness.wait_until(
        lambda: (lambda i: i if differs(button(i), other_than) else None)(app.screenshot(shot)), timeout,
        interval=0.1, what="the button's picture to change")


def toggle_lamp_and_wait(app, pictures):
    """Clicks the footswitch and waits until the lamp shows it: every pointer event before the
    click has been handled, and painted, by then."""
    lit = harness.lamp_lit(pictures, app.screenshot())
    app.click(harness.FOOTSWITCH)
    return harness.wait_until(
        lambda: (lambda i: i if harness.lamp_lit(pictures, i) != lit else None)(app.screenshot()), 30,
        interval=0.1, what="the lamp to follow the footswitch")


def rest_position(app):
    app.move_to((380, 80))   # plain background


def wait_for_pedal_traffic(app, requests):
    """Waits until the pedal has taken two device-information requests more than `requests`: the
    link thread has sent what was queued before them."""
    harness.wait_until(lambda: int(app.pedal_value("device_info_requests")) >= requests + 2, 20, interval=0.1,
                       what="the link's next device-information requests")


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
    # Nothing may change: a positive event after each pointer event (the lamp following a
    # footswitch click, released off the button) shows that the event was handled and painted.
    app.move_to(harness.UPDATE_BUTTON)
    app.press(harness.UPDATE_BUTTON)
    hovered_and_pressed = app.screenshot()
    app.move_to(harness.FOOTSWITCH)
    app.release()
    after_press = toggle_lamp_and_wait(app, pictures)
    check(not differs(button(at_rest), button(hovered_and_pressed), 1.0),
          "the disabled button changed under the mouse")
    check(not differs(button(at_rest), button(after_press), 1.0), "the disabled button changed when pressed")
    check(app.pedal_value("start_messages") == "0", "the disabled button started an update")
    open_and_close_overlay(app, pictures, "overlay-unconnected")


def panel_and_overlay_through_an_update(config, display, started):
    app = harness.start_alone(config, display, started, "ui-update", pedal={"RESTART": "stop"})
    pictures = harness.Pictures(config.assets)
    rest_position(app)
    at_rest = wait_for_status(app, pictures, "connected", 15, shot="state-connected")

    # An enabled button shows its hover picture, then its pressed one; released off the button,
    # the press is no click.
    app.move_to(harness.UPDATE_BUTTON)
    hovered = await_button(app, button(at_rest), "button-hover")
    app.press(harness.UPDATE_BUTTON)
    await_button(app, button(hovered), "button-pressed")
    app.move_to((380, 80))
    app.release()
    requests = int(app.pedal_value("device_info_requests"))
    wait_for_pedal_traffic(app, requests)
    check(app.pedal_value("start_messages") == "0", "a press released off the button started an update")

    # The overlay takes every click: neither the footswitch nor the update button beneath reacts.
    check(harness.lamp_lit(pictures, at_rest), "the lamp is dark at start-up")
    app.click(harness.HOT_SPOT)
    harness.wait_until(lambda: harness.overlay_shown(pictures, app.screenshot("overlay-connected")), 5,
                       what="the instruction overlay")
    app.click(harness.FOOTSWITCH)
    app.click(harness.UPDATE_BUTTON)
    # The overlay closing shows that the clicks before it were handled; a request the link
    # sends after that shows that an update they started would have reached the pedal.
    app.click(harness.BACK_BUTTON)
    harness.wait_until(lambda: not harness.overlay_shown(pictures, app.screenshot()), 5, what="the overlay to close")
    wait_for_pedal_traffic(app, int(app.pedal_value("device_info_requests")))
    check(app.pedal_value("start_messages") == "0", "a click through the overlay started an update")
    check(harness.lamp_lit(pictures, app.screenshot()), "a click through the overlay switched the lamp")

    # The footswitch itself toggles the lamp.
    check(not harness.lamp_lit(pictures, toggle_lamp_and_wait(app, pictures)), "the lamp stayed lit after a click")
    check(harness.lamp_lit(pictures, toggle_lamp_and_wait(app, pictures)), "the lamp stayed dark after a second click")
    rest_position(app)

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
    await_button(app, button(at_rest))   # the hover picture: enabled again
    open_and_close_overlay(app, pictures, "overlay-failed")
    wait_for_status(app, pictures, "failed", 2)


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (disabled_button_ignores_mouse, panel_and_overlay_through_an_update,
                                          overlay_when_failed)}[sys.argv[1]])
