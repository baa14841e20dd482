"""A screen reader's view of the real updater: a private D-Bus session whose accessibility bus
(started by at-spi2-core's launcher when first asked for) the updater and this test share, and
pyatspi, the library screen readers on Linux read applications with. The test listens to the
same events a reader does, so the library keeps its cache up to date as it would for one."""

import os
import shutil
import subprocess
import tempfile

from harness import Failure, check, wait_until


class SessionBus:
    """A D-Bus session bus of its own, with the system's service files (among them the
    accessibility bus launcher's); the user's own session is never touched."""

    def __init__(self, config_file=None):
        self.config_dir = None
        where = [f"--config-file={config_file}"] if config_file else ["--session"]
        self.process = subprocess.Popen(["dbus-daemon", *where, "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        check(self.address.startswith("unix:"), f"dbus-daemon gave no address ({self.address!r})")

    @classmethod
    def without_services(cls):
        """A session bus that can start nothing: no accessibility bus is to be had from it."""
        config_dir = tempfile.mkdtemp(prefix="updater-bare-bus-")
        config_file = os.path.join(config_dir, "session.conf")
        with open(config_file, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                    '<policy context="default"><allow send_destination="*"/><allow own="*"/></policy>'
                    "</busconfig>\n")
        bus = cls(config_file)
        bus.config_dir = config_dir
        return bus

    def export(self):
        """Makes this bus the session bus of the test and of every program it starts."""
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def close(self):
        # The accessibility bus launcher and its bus end with the session bus they serve.
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)
        if self.config_dir:
            shutil.rmtree(self.config_dir, ignore_errors=True)


class Reader:
    """pyatspi on the exported session bus, with the events a screen reader listens to."""

    EVENTS = ("object:text-changed", "object:property-change:accessible-value",
              "object:property-change:accessible-name", "object:state-changed:focused",
              "object:children-changed", "window:activate")

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        pyatspi.Registry.registerEventListener(self.record, *self.EVENTS)

    @staticmethod
    def role_name(accessible):
        """The role's name as the tests use it. AT-SPI 2.56 (Debian 13) names the push-button role
        "button", older releases "push button": the role is the same."""
        name = accessible.getRoleName()
        return "push button" if name == "button" else name

    def record(self, event):
        # The event object lives only as long as the call: keep what the checks need.
        role, name, value = None, None, None
        try:
            role, name = self.role_name(event.source), event.source.name
            if event.type.startswith("object:property-change:accessible-value"):
                # A reader asks the element for the value it has just announced.
                value = event.source.queryValue().currentValue
        except Exception:
            pass
        self.events.append({"type": event.type, "role": role, "name": name, "value": value,
                            "data": event.any_data if isinstance(event.any_data, str) else None,
                            "detail1": event.detail1})

    def pump(self):
        """Delivers the events that have arrived, as a reader's main loop would."""
        while self.context.pending():
            self.context.iteration(False)

    def application(self, title):
        def find():
            self.pump()
            desktop = self.pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                if app is not None and app.name == title:
                    return app
            return None
        return wait_until(find, 20, interval=0.1, what=f"the application {title!r} on the accessibility bus")

    def elements(self, root):
        """Every element below root, in the tree's order, as (role name, name, accessible)."""
        self.pump()
        found = []

        from gi.repository import GLib

        # An element may leave the tree between the listing and the reading (the window changes
        # under the reader, as under Orca): the bus then says it does not exist, and it is gone.
        def walk(node):
            try:
                count = node.childCount
            except GLib.Error:
                return
            for index in range(count):
                try:
                    child = node.getChildAtIndex(index)
                    if child is None:
                        continue
                    found.append((self.role_name(child), child.name, child))
                except GLib.Error:
                    continue
                walk(child)
        walk(root)
        return found

    def find(self, root, role, name=None):
        for element_role, element_name, element in self.elements(root):
            if element_role == role and (name is None or element_name == name):
                return element
        return None

    def wait_for(self, root, role, name=None, timeout=10):
        return wait_until(lambda: self.find(root, role, name), timeout, interval=0.1,
                          what=f"a {role} {name or ''} in the tree")

    def wait_gone(self, root, role, name, timeout=10):
        wait_until(lambda: self.find(root, role, name) is None, timeout, interval=0.1,
                   what=f"the {role} {name} to leave the tree")

    @staticmethod
    def text(element):
        text = element.queryText()
        return text.getText(0, -1)

    def states(self, element):
        return {self.pyatspi.stateToString(s) for s in element.getState().getStates()}

    @staticmethod
    def action_names(element):
        action = element.queryAction()
        return [action.getName(i) for i in range(action.nActions)]

    def press(self, element):
        names = self.action_names(element)
        if "press" not in names:
            raise Failure(f"{element.name!r} has no press action (it has {names})")
        check(element.queryAction().doAction(names.index("press")), f"pressing {element.name!r} was refused")

    def events_of(self, kind, role=None):
        self.pump()
        return [e for e in self.events if e["type"].startswith(kind) and (role is None or e["role"] == role)]
