"""The window on a desktop at 200 %, as GNOME sets one up on a high-resolution laptop screen: the
work area on the root window and Gdk/WindowScalingFactor 2 through XSETTINGS. The window must be
1600 x 1200 pixels and every part of it as sharp as at 100 %: the steepest edge of each region,
the largest step between neighbouring pixels, is compared with the same region at 100 %. A
picture enlarged from 1x would show each edge spread over two pixels, about half as steep."""

import os
import sys

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import numpy as np  # noqa: E402

import harness  # noqa: E402
from harness import check  # noqa: E402

# Regions of the 800 x 600 layout with hard edges in them, and what draws them.
REGIONS = {
    "pedal lettering RATE DEPTH MIX": (120, 205, 200, 25),
    "pedal name MODULATION": (120, 380, 200, 32),
    "status text Connected": (441, 372, 243, 38),
    "How to update": (463, 390, 200, 20),
    "update button": (459, 450, 206, 50),
    "firmware title (text)": (440, 234, 250, 100),
}
OVERLAY_REGIONS = {
    "instructions": (94, 80, 612, 439),
    "back arrow": (40, 38, 10, 14),
    "web link": (494, 571, 291, 8),
}
# At 200 % each region must be at least this steep, as a fraction of 100 %.
AS_SHARP = 0.9


def steepest_step(image, box, scale):
    """The largest difference in any channel between two neighbouring pixels inside the box,
    given in layout units (the screenshot has scale pixels per unit)."""
    x, y, w, h = (v * scale for v in box)
    pixels = np.asarray(image.crop((x, y, x + w, y + h)), dtype=np.int32)
    return max(int(np.abs(np.diff(pixels, axis=0)).max()), int(np.abs(np.diff(pixels, axis=1)).max()))


def connected_window(config, display, started, scale):
    """The window with a pedal connected, at the display's scale, and the instructions open."""
    name = f"scale-{scale}"
    app = harness.start_alone(config, display, started, name, pedal={"RESTART": "stop"}, scale=scale)
    x, y, width, height = app.geometry()
    check((width, height) == (harness.WIDTH * scale, harness.HEIGHT * scale),
          f"the window is {width} x {height} at scale {scale}")
    pictures = harness.Pictures(config.assets)
    app.move_to((380 * scale, 80 * scale))   # plain background, nothing under the mouse

    def shows_connected():
        shot = app.screenshot()
        seen = shot.reduce(scale) if scale > 1 else shot
        return shot if pictures.status_of(seen)[0] == "connected" else None
    panel = harness.wait_until(shows_connected, 15, interval=0.2, what="the panel to show Connected")
    panel.save(os.path.join(config.artifacts, f"window-{scale * 100}-percent.png"))

    app.click((harness.HOT_SPOT[0] * scale, harness.HOT_SPOT[1] * scale))

    def shows_overlay():
        shot = app.screenshot()
        seen = shot.reduce(scale) if scale > 1 else shot
        return shot if harness.overlay_shown(pictures, seen) else None
    overlay = harness.wait_until(shows_overlay, 5, interval=0.2, what="the instruction overlay")
    overlay.save(os.path.join(config.artifacts, f"overlay-{scale * 100}-percent.png"))
    app.stop()
    started.remove(app)
    return panel, overlay


def sharp_at_200_percent(config, display, started):
    at100 = connected_window(config, display, started, 1)
    wide = harness.Display(size=(2048, 1536))
    try:
        wide.publish_scale(2)
        at200 = connected_window(config, wide, started, 2)
    finally:
        wide.close()

    failures = []
    for shots, regions in ((0, REGIONS), (1, OVERLAY_REGIONS)):
        for name, box in regions.items():
            steep100 = steepest_step(at100[shots], box, 1)
            steep200 = steepest_step(at200[shots], box, 2)
            ratio = steep200 / max(steep100, 1)
            print(f"{name}: steepest step 100 % {steep100}, 200 % {steep200}, ratio {ratio:.2f}")
            check(steep100 > 60, f"{name}: no edge to compare at 100 % ({steep100})")
            if ratio < AS_SHARP:
                failures.append(f"{name} ({ratio:.2f})")
    check(not failures, "softer at 200 % than at 100 %: " + ", ".join(failures))


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (sharp_at_200_percent,)}[sys.argv[1]])
