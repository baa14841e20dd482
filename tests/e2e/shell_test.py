"""The application shell: one fixed 800 x 600 window with the right title, a single copy,
and a clean quit."""

import sys
import time

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import harness  # noqa: E402
from harness import check  # noqa: E402


def window_opens(config, display, started):
    app = harness.start_alone(config, display, started, "window")
    x, y, w, h = app.geometry()
    check((w, h) == (harness.WIDTH, harness.HEIGHT), f"client area is {w} x {h}")
    shot = app.screenshot("window-unconnected")
    # A painted window, not a blank one: the background picture has many colours.
    check(len(set(shot.getdata())) > 500, "the window looks unpainted")
    pictures = harness.Pictures(config.assets)
    state, scores = pictures.status_of(shot)
    check(state == "unconnected", f"with no pedal the panel shows {state} ({scores})")


def second_copy_exits(config, display, started):
    first = harness.start_alone(config, display, started, "first")
    second = harness.Updater(config, display, "second")
    started.append(second)
    try:
        code = second.process.wait(10)
    except Exception:
        raise harness.Failure("the second copy is still running after 10 s")
    check(code == 0, f"the second copy exited with {code}")
    check(len(first.windows()) == 1, f"{len(first.windows())} windows after the second start")
    check(first.process.poll() is None, "the first copy ended")


def close_quits(config, display, started):
    app = harness.start_alone(config, display, started, "close")
    code = app.close_and_wait(5)
    check(code == 0, f"exit code {code} after closing the window")


if __name__ == "__main__":
    harness.main({"window_opens": window_opens, "second_copy_exits": second_copy_exits,
                  "close_quits": close_quits}[sys.argv[1]])
