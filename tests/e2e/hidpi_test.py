"""The window on a desktop at 200 %, as GNOME sets one up on a high-resolution laptop screen: the
work area on the root window and Gdk/WindowScalingFactor 2 through XSETTINGS; and at 125, 150
and 175 %, where a desktop publishes the whole factor 1 and the scale only as its dpi. The window
must be 800 x 600 times the scale and every part of it as sharp as at 100 %: the steepest edge of
each region, the largest step between neighbouring pixels, is compared with the same region at
100 %. A picture enlarged from 1x would show each edge spread over as many pixels as the scale,
that much less steep."""

import os
import sys
import time

# Importing the harness must leave no __pycache__ in the source tree.
sys.dont_write_bytecode = True
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

import harness  # noqa: E402
from harness import check  # noqa: E402

# Regions of the 800 x 600 layout with hard edges in them, and what draws them.
REGIONS = {
    "pedal lettering RATE DEPTH MIX": (120, 205, 200, 25),
    "pedal name MODULATION": (120, 380, 200, 32),
    "status text Connected": (441, 372, 243, 38),
    # Below the status word's last pixel row (389), so that it measures the small text alone.
    "How to update": (463, 392, 200, 18),
    "update button": (459, 450, 206, 50),
    "firmware title (text)": (440, 234, 250, 100),
}
OVERLAY_REGIONS = {
    "instructions": (94, 80, 612, 439),
    "back arrow": (40, 38, 10, 14),
    "web link": (494, 571, 291, 8),
}
# At every scale each region must be at least this steep, as a fraction of 100 %.
AS_SHARP = 0.9


class Desktop:
    """What a desktop at one scale publishes to X11 programs: the whole factor through XSETTINGS
    (Gdk/WindowScalingFactor), and its dpi through XSETTINGS (Xft/DPI, Gdk/UnscaledDPI, in
    1024ths) and the Xft.dpi resource, each where that desktop sets it."""

    def __init__(self, scale, whole, xft_dpi=None, unscaled_dpi=None, resource_dpi=None):
        self.scale = scale
        self.whole = whole
        self.dpi_settings = {"xft_dpi": xft_dpi, "unscaled_dpi": unscaled_dpi, "resource_dpi": resource_dpi}

    def display(self):
        """An Xvfb display set up as this desktop, large enough for the window at 200 %."""
        display = harness.Display(size=(2048, 1536))
        try:
            display.publish_scale(self.whole, **self.dpi_settings)
        except Exception:
            display.close()
            raise
        return display


DPI_UNIT = 1024   # XSETTINGS carries the dpi in 1024ths
FRACTIONAL_DESKTOPS = [
    # An XSETTINGS manager that sets Xft/DPI, and no resource.
    Desktop(1.25, whole=1, xft_dpi=120 * DPI_UNIT),
    # Plasma 6 at 150 %, where X11 programs scale themselves: the dpi only as the resource.
    Desktop(1.5, whole=1, unscaled_dpi=144 * DPI_UNIT, resource_dpi=144),
    # Both set and different: Xft/DPI is the one the session's toolkits follow.
    Desktop(1.75, whole=1, xft_dpi=168 * DPI_UNIT, resource_dpi=120),
]


def steepest_step(image, box, scale):
    """The largest difference in any channel between two neighbouring pixels inside the box,
    given in layout units (the screenshot has scale pixels per unit)."""
    x, y, w, h = (round(v * scale) for v in box)
    pixels = np.asarray(image.crop((x, y, x + w, y + h)), dtype=np.int32)
    return max(int(np.abs(np.diff(pixels, axis=0)).max()), int(np.abs(np.diff(pixels, axis=1)).max()))


def in_layout_units(shot):
    """The screenshot brought back to the 800 x 600 layout, each pixel the mean of those it covers."""
    size = (harness.WIDTH, harness.HEIGHT)
    return shot if shot.size == size else shot.resize(size, Image.BOX)


def connected_window(config, display, started, scale):
    """The window with a pedal connected, at the display's scale, and the instructions open. The
    pedal and the instructions are reached by the mouse at the scaled places, so the hit areas
    are checked with the pictures."""
    percent = round(scale * 100)
    name = f"scale-{percent}"
    app = harness.start_alone(config, display, started, name, pedal={"RESTART": "stop"}, scale=scale)
    x, y, width, height = app.geometry()
    check((width, height) == app.size(), f"the window is {width} x {height} at {percent} %")
    pictures = harness.Pictures(config.assets)

    def at_scale(point):
        return round(point[0] * scale), round(point[1] * scale)
    app.move_to(at_scale((380, 80)))   # plain background, nothing under the mouse

    def shows_connected():
        shot = app.screenshot()
        return shot if pictures.status_of(in_layout_units(shot))[0] == "connected" else None
    panel = harness.wait_until(shows_connected, 15, interval=0.2, what="the panel to show Connected")
    panel.save(os.path.join(config.artifacts, f"window-{percent}-percent.png"))

    app.click(at_scale(harness.HOT_SPOT))

    def shows_overlay():
        shot = app.screenshot()
        return shot if harness.overlay_shown(pictures, in_layout_units(shot)) else None
    overlay = harness.wait_until(shows_overlay, 5, interval=0.2, what="the instruction overlay")
    overlay.save(os.path.join(config.artifacts, f"overlay-{percent}-percent.png"))
    app.stop()
    started.remove(app)
    return panel, overlay


def as_sharp_as_at_100_percent(at100, at_scale, scale):
    """Every region's steepest edge at the scale against 100 %; the regions that are softer."""
    percent = round(scale * 100)
    softer = []
    for shots, regions in ((0, REGIONS), (1, OVERLAY_REGIONS)):
        for name, box in regions.items():
            steep100 = steepest_step(at100[shots], box, 1)
            steep_scaled = steepest_step(at_scale[shots], box, scale)
            ratio = steep_scaled / max(steep100, 1)
            print(f"{name}: steepest step 100 % {steep100}, {percent} % {steep_scaled}, ratio {ratio:.2f}")
            check(steep100 > 60, f"{name}: no edge to compare at 100 % ({steep100})")
            if ratio < AS_SHARP:
                softer.append(f"{name} at {percent} % ({ratio:.2f})")
    return softer


def window_on(config, started, desktop):
    display = desktop.display()
    try:
        return connected_window(config, display, started, desktop.scale)
    finally:
        display.close()


def sharp_at_200_percent(config, display, started):
    at100 = connected_window(config, display, started, 1)
    at200 = window_on(config, started, Desktop(2, whole=2))
    softer = as_sharp_as_at_100_percent(at100, at200, 2)
    check(not softer, "softer than at 100 %: " + ", ".join(softer))


def sharp_at_fractional_scales(config, display, started):
    """125, 150 and 175 %, each published as a desktop does it, against one run at 100 %."""
    at100 = connected_window(config, display, started, 1)
    softer = []
    for desktop in FRACTIONAL_DESKTOPS:
        softer += as_sharp_as_at_100_percent(at100, window_on(config, started, desktop), desktop.scale)
    check(not softer, "softer than at 100 %: " + ", ".join(softer))


def follows_a_changed_dpi(config, display, started):
    """The desktop's scale changed while the window is open (Xft/DPI published anew): the window
    takes the new size, and back."""
    desktop = harness.Display(size=(2048, 1536))
    try:
        desktop.publish_scale(1, xft_dpi=96 * DPI_UNIT)
        app = harness.start_alone(config, desktop, started, "dpi-change", pedal={"RESTART": "stop"})
        pictures = harness.Pictures(config.assets)
        harness.wait_for_status(app, pictures, "connected", 15)
        for scale in (1.5, 1.25, 1):
            desktop.republish(1, xft_dpi=round(96 * scale) * DPI_UNIT)
            wanted = (round(harness.WIDTH * scale), round(harness.HEIGHT * scale))
            harness.wait_until(lambda: app.geometry()[2:] == wanted, 10, interval=0.1,
                               what="the window to be {} x {} at {} %".format(*wanted, round(scale * 100)))
            # And stays so: the framework's own handling of the change comes after.
            sizes = set()
            for _ in range(10):
                time.sleep(0.1)
                sizes.add(app.geometry()[2:])
            check(sizes == {wanted}, f"the window at {round(scale * 100)} % went on to {sizes}")
            # The content laid out anew at the new size: the panel where the layout puts it.
            shot = app.screenshot(f"dpi-change-{round(scale * 100)}-percent")
            shown = pictures.status_of(in_layout_units(shot))[0]
            check(shown == "connected", f"at {round(scale * 100)} % the panel shows {shown}")
    finally:
        desktop.close()


if __name__ == "__main__":
    harness.main({f.__name__: f for f in (sharp_at_200_percent, sharp_at_fractional_scales,
                                          follows_a_changed_dpi)}[sys.argv[1]])
