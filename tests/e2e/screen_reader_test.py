"""The real updater as a screen reader on Linux sees it, through AT-SPI (pyatspi) in a private
D-Bus session: the application and its window on the bus, the controls named with a press
action, the status read as text, an update started and followed through AT-SPI alone."""

import shutil
import sys
import tempfile

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check, wait_for_status, wait_until  # noqa: E402
from screen_reader import Reader, SessionBus  # noqa: E402

UPDATE = "Update firmware"
FOOTSWITCH = "Footswitch: hear the pedal on or off"
HOW_TO = "How to update"
BACK = "Back"
WEB_LINK = "Open the maker's web site"


def end_before_the_bus(started):
    """An updater whose session bus goes away ends with it, as any program on a desktop would:
    each is ended first (its output stays for the report)."""
    for app in started:
        if app.process.poll() is None:
            app.process.terminate()
            app.process.wait(10)


def with_reader(test):
    """Runs test(config, display, started, reader) in a private session bus, the updater's and
    the reader's; the updaters stop before their bus goes."""
    def run(config, display, started):
        bus = SessionBus()
        try:
            bus.export()
            test(config, display, started, Reader())
        finally:
            end_before_the_bus(started)
            bus.close()
    run.__name__ = test.__name__
    return run


def connected_window(config, display, started, reader, name):
    app = harness.start_alone(config, display, started, name, pedal={"RESTART": "stop"})
    pictures = harness.Pictures(config.assets)
    wait_for_status(app, pictures, "connected", 15)
    application = reader.application(harness.TITLE)
    frame = reader.wait_for(application, "frame", harness.TITLE)
    status = reader.wait_for(frame, "status bar")
    wait_until(lambda: Reader.text(status).startswith("Connected, "), 10, interval=0.1,
               what=f"the status to read Connected (it reads {Reader.text(status)!r})")
    return app, pictures, application, frame, status


@with_reader
def controls_are_named_and_pressed(config, display, started, reader):
    app, pictures, application, frame, status = connected_window(config, display, started, reader, "reader-controls")
    check(application.getRoleName() == "application", f"the application is a {application.getRoleName()}")
    check(status.name == Reader.text(status), f"the status's name {status.name!r} is not its text")
    check("V1.1.0" in Reader.text(status), f"the status {Reader.text(status)!r} names no version")

    # Every control of the panel, as a reader lists them: a push button that can be pressed.
    for name in (UPDATE, FOOTSWITCH, HOW_TO):
        button = reader.find(frame, "push button", name)
        check(button is not None, f"no push button {name!r} in {[(r, n) for r, n, _ in reader.elements(frame)]}")
        check(Reader.action_names(button) == ["press"], f"{name!r} offers {Reader.action_names(button)}")
        check({"enabled", "sensitive", "showing", "focusable"} <= reader.states(button),
              f"{name!r} has the states {reader.states(button)}")
    label = reader.find(frame, "label")
    check(label is not None and "FIRMWARE" in Reader.text(label), "no label with the firmware version")

    # The footswitch pressed through AT-SPI switches the lamp, as a click does.
    shot = app.screenshot()
    check(harness.lamp_lit(pictures, shot), "the lamp is not lit at start")
    reader.press(reader.find(frame, "push button", FOOTSWITCH))
    wait_until(lambda: not harness.lamp_lit(pictures, app.screenshot()), 5, interval=0.1,
               what="the lamp to go out after the footswitch was pressed through AT-SPI")

    # The focus moved by a reader lands on the control, and the reader hears of it.
    update = reader.find(frame, "push button", UPDATE)
    check(update.queryComponent().grabFocus(), "the update button refused the focus")
    wait_until(lambda: [e for e in reader.events_of("object:state-changed:focused")
                        if e["name"] == UPDATE and e["detail1"] == 1], 5, interval=0.1,
               what="a focus event from the update button")
    check("focused" in reader.states(update), "the update button does not say it is focused")

    # "How to update" opens the instructions, whose controls appear in the tree; Back closes them.
    reader.press(reader.find(frame, "push button", HOW_TO))
    back = reader.wait_for(frame, "push button", BACK)
    check(reader.find(frame, "push button", WEB_LINK) is not None, "no web link button in the instructions")
    # The panel's buttons lie beneath the instructions: a reader no longer offers them.
    for name in (UPDATE, FOOTSWITCH, HOW_TO):
        reader.wait_gone(frame, "push button", name)
    wait_until(lambda: harness.overlay_shown(pictures, app.screenshot()), 5, interval=0.1,
               what="the instructions to show")
    reader.press(back)
    reader.wait_gone(frame, "push button", BACK)
    check(reader.find(frame, "push button", WEB_LINK) is None, "the web link stayed in the tree")
    for name in (UPDATE, FOOTSWITCH, HOW_TO):
        reader.wait_for(frame, "push button", name)
    wait_until(lambda: not harness.overlay_shown(pictures, app.screenshot()), 5, interval=0.1,
               what="the instructions to close")
    check(int(app.pedal_value("start_messages")) == 0, "an update started although UPDATE was not pressed")


@with_reader
def update_through_the_reader(config, display, started, reader):
    app, pictures, application, frame, status = connected_window(config, display, started, reader, "reader-update")
    reader.press(reader.find(frame, "push button", UPDATE))
    wait_until(lambda: int(app.pedal_value("start_messages")) >= 1, 10, interval=0.1,
               what="the pedal to receive the start-transfer message")

    # While the update runs: a progress bar whose value grows, UPDATE out of the tree.
    ring = reader.wait_for(frame, "progress bar", timeout=5)
    check(reader.find(frame, "push button", UPDATE) is None, "UPDATE is still offered during the update")
    value = ring.queryValue()
    check((value.minimumValue, value.maximumValue) == (0.0, 1.0),
          f"the progress runs from {value.minimumValue} to {value.maximumValue}")
    samples = []

    def midway():
        reader.pump()   # a reader takes each event as it comes, and asks for the value then
        samples.append(ring.queryValue().currentValue)
        return 0.2 < samples[-1] < 0.8
    wait_until(midway, 60, interval=0.2, what="the progress to pass 20 %")
    check(samples == sorted(samples), f"the progress went back: {samples}")
    check(Reader.text(status).startswith("Updating, "), f"the status reads {Reader.text(status)!r} mid-update")

    wait_until(lambda: Reader.text(status).startswith("Finished, "), 120, interval=0.2,
               what=f"the status to read Finished (it reads {Reader.text(status)!r})")
    wait_for_status(app, pictures, "finished", 5)
    check(ring.queryValue().currentValue == 1.0, f"the progress ends at {ring.queryValue().currentValue}")
    check(app.pedal_value("transfer_complete") == "1", "the pedal did not receive the end of the transfer")

    # What a reader was told: the new status texts as inserted text, the progress as it moved.
    inserted = [e["data"] for e in reader.events_of("object:text-changed:insert", "status bar")]
    for word in ("Updating, ", "Finished, "):
        check(any(text.startswith(word) for text in inserted), f"no status text {word!r} announced in {inserted}")
    values = [e["value"] for e in reader.events_of("object:property-change:accessible-value", "progress bar")]
    check(any(0.0 < v < 1.0 for v in values), f"no progress value announced midway: {values[:10]}")


@with_reader
def unusable_pedal_leaves_update_insensitive(config, display, started, reader):
    """Another model: the status says why, UPDATE is listed but not sensitive, and pressing it
    through AT-SPI starts nothing."""
    app = harness.start_alone(config, display, started, "reader-model", pedal={"MODEL": "VMOD77"})
    frame = reader.wait_for(reader.application(harness.TITLE), "frame", harness.TITLE)
    status = reader.wait_for(frame, "status bar")
    wait_until(lambda: "VMOD77" in Reader.text(status), 15, interval=0.1,
               what=f"the status to name the other model (it reads {Reader.text(status)!r})")
    check(Reader.text(status).startswith("Not connected, "), f"the status reads {Reader.text(status)!r}")
    update = reader.find(frame, "push button", UPDATE)
    check(update is not None, "UPDATE is not listed while it cannot be used")
    check(not {"sensitive", "enabled"} & reader.states(update), f"UPDATE has the states {reader.states(update)}")
    update.queryAction().doAction(0)
    # Actions run in the order asked: once the footswitch pressed after it has put the lamp out,
    # the press on UPDATE has been handled.
    pictures = harness.Pictures(config.assets)
    check(harness.lamp_lit(pictures, app.screenshot()), "the lamp is not lit at start")
    reader.press(reader.find(frame, "push button", FOOTSWITCH))
    wait_until(lambda: not harness.lamp_lit(pictures, app.screenshot()), 5, interval=0.1,
               what="the lamp to go out after the footswitch was pressed through AT-SPI")
    check(int(app.pedal_value("start_messages")) == 0, "pressing the insensitive UPDATE started an update")


def window_without_a_bus(config, display, started):
    """No session bus, one named but absent, and one without the accessibility bus: the window
    works as always and nothing is said about it."""
    empty_runtime = tempfile.mkdtemp(prefix="updater-no-bus-")
    bare = SessionBus.without_services()
    try:
        cases = {
            "no-bus": {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": empty_runtime},
            "absent-bus": {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={empty_runtime}/bus"},
            "bus-without-accessibility": {"DBUS_SESSION_BUS_ADDRESS": bare.address},
        }
        for name, environment in cases.items():
            app = harness.start_alone(config, display, started, name, pedal={"RESTART": "stop"},
                                      extra_env={"AT_SPI_BUS_ADDRESS": None, **environment})
            wait_for_status(app, harness.Pictures(config.assets), "connected", 15)
            app.click(harness.UPDATE_BUTTON)
            wait_until(lambda: int(app.pedal_value("start_messages")) >= 1, 10, interval=0.1,
                       what=f"{name}: the pedal to receive the start-transfer message")
            check(app.close_and_wait(10) == 0, f"{name}: the updater did not end cleanly")
            noise = [line for line in app.output().splitlines() if "AT-SPI" in line or "atk" in line.lower()]
            check(not noise, f"{name}: the updater talked about accessibility: {noise}")
    finally:
        end_before_the_bus(started)
        bare.close()
        shutil.rmtree(empty_runtime, ignore_errors=True)


if __name__ == "__main__":
    harness.main({"controls_are_named_and_pressed": controls_are_named_and_pressed,
                  "update_through_the_reader": update_through_the_reader,
                  "unusable_pedal_leaves_update_insensitive": unusable_pedal_leaves_update_insensitive,
                  "window_without_a_bus": window_without_a_bus}[sys.argv[1]])
