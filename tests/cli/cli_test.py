"""The command line of the real executable against the simulated pedal, with no DISPLAY: what
a script, a headless pedalboard computer or a repair bench sees."""

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import check, wait_until  # noqa: E402

# The statuses of app/ExitStatus.h.
SUCCESS, FAILED, LINK_LOST, NO_PEDAL, IN_USE, NO_DESKTOP, USAGE, SOFTWARE, INTERRUPTED = 0, 1, 2, 3, 4, 5, 64, 70, 130


RUNS = []


class Run:
    """One run of the executable with a verb, the simulated pedal preloaded and no display."""

    def __init__(self, config, args, pedal=None, stdout=subprocess.PIPE, preload=True, env=None):
        RUNS.append(self)
        self.workdir = tempfile.mkdtemp(prefix="updater-cli-")
        self.state_file = os.path.join(self.workdir, "pedal-state")
        self.image_file = os.path.join(self.workdir, "received-image.bin")
        self.write_log = os.path.join(self.workdir, "write-log")
        environment = {k: v for k, v in os.environ.items() if k != "DISPLAY" and not k.startswith("PEDALSIM_")}
        environment.update({"HOME": self.workdir, "PEDALSIM_STATE_FILE": self.state_file,
                            "PEDALSIM_IMAGE_FILE": self.image_file, "PEDALSIM_WRITE_LOG": self.write_log})
        if preload:
            environment["LD_PRELOAD"] = config.pedalsim
        environment.update({f"PEDALSIM_{k}": str(v) for k, v in (pedal or {}).items()})
        environment.update(env or {})
        self.process = subprocess.Popen([config.executable, *args], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=stdout, stderr=subprocess.PIPE)

    def finish(self, timeout=120):
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise harness.Failure(f"still running after {timeout} s")
        self.out = (out or b"").decode("latin-1")
        self.err = err.decode("latin-1")
        return self.process.returncode

    def pedal(self, key, default="0"):
        try:
            with open(self.state_file) as f:
                return dict(line.strip().split("=", 1) for line in f if "=" in line).get(key, default)
        except FileNotFoundError:
            return default

    def received(self):
        try:
            with open(self.image_file, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def writes(self):
        with open(self.write_log) as f:
            return [int(line.split()[0]) for line in f if line.strip()]

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)


def run(config, args, pedal=None, expect=None, timeout=120, **kwargs):
    """Runs to the end once no other updater holds the pedal lock; checks the exit status."""
    wait_until(harness.pedal_lock_is_free, 300, interval=0.5, what="other updaters to let go of the pedal lock")
    r = Run(config, args, pedal, **kwargs)
    code = r.finish(timeout)
    if expect is not None:
        check(code == expect, f"{' '.join(args)} {pedal or ''}: exit {code}, wanted {expect}\n"
                              f"stdout: {r.out[-2000:]}\nstderr: {r.err[-2000:]}")
    return r


def firmware(config):
    with open(os.path.join(config.assets, "firmware.bin"), "rb") as f:
        return f.read()


class LockHolder:
    """Another program holding the pedal lock, named as --list should name it."""

    NAME = "pedal-locker"

    def __init__(self):
        code = ("import ctypes, fcntl, os, sys, time\n"
                f"ctypes.CDLL(None).prctl(15, b'{self.NAME}', 0, 0, 0)\n"
                f"fd = os.open('{harness.LOCK_PATH}', os.O_RDWR | os.O_CREAT, 0o666)\n"
                "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                "print('locked', flush=True)\n"
                "time.sleep(120)\n")
        self.process = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
        check(self.process.stdout.readline().strip() == b"locked", "the lock holder did not take the lock")

    def close(self):
        self.process.kill()
        self.process.wait()


def list_devices(config, display, started):
    """--list for each thing a bench can meet, in text and JSON."""
    cases = [
        # name, pedal, status, words in the text, JSON device checks
        ("no pedal", {"PEDALS": 0}, NO_PEDAL, "No device with the pedal's product ID", []),
        ("one pedal", {}, SUCCESS, "model VMOD01  boot-loader B1.0.2  board PCB-R3  application V1.0.0  updatable",
         [{"path": "pedalsim:0", "vendor_id": "0xf1e1", "product_id": "0x1234", "may_open": True,
           "updatable": True}]),
        ("another model", {"MODEL": "OTHER01"}, NO_PEDAL, "model OTHER01",
         [{"may_open": True, "answered": True, "updatable": False}]),
        # Plugged in but not openable for another reason than permission: named with the reason.
        ("one of two will not open", {"PEDALS": 2, "FIRST_UNOPENABLE": 1}, SUCCESS,
         "pedalsim:0  vendor 0xf1e1  product 0x1234  The pedal is plugged in, but it cannot be opened (",
         [{"may_open": False}, {"may_open": True, "updatable": True}]),
    ]
    for name, pedal, status, words, devices in cases:
        text = run(config, ["--list"], pedal, expect=status)
        check(words in text.out, f"{name}: '{words}' not in:\n{text.out}")
        check("Pedal lock /tmp/hid_fw_update.lock: free" in text.out, f"{name}: lock line:\n{text.out}")
        document = json.loads(run(config, ["--list", "--json"], pedal, expect=status).out)
        check(len(document["devices"]) == len(devices) if devices else document["devices"] == [],
              f"{name}: devices {document['devices']}")
        for seen, wanted in zip(document["devices"], devices):
            for key, value in wanted.items():
                check(seen[key] == value, f"{name}: {key} is {seen[key]}, wanted {value}")
        check(document["lock"]["held"] is False, f"{name}: lock shown held")
        if name == "another model":
            check(document["devices"][0]["identity"]["model"] == "OTHER01", "the other model is not named")


def list_lock_held(config, display, started):
    wait_until(harness.pedal_lock_is_free, 300, interval=0.5, what="the pedal lock")
    holder = LockHolder()
    try:
        r = Run(config, ["--list"])
        code = r.finish()
        check(code == IN_USE, f"exit {code}, wanted {IN_USE}: {r.out} {r.err}")
        check(f"held by {LockHolder.NAME} (pid {holder.process.pid})" in r.out, f"holder not named:\n{r.out}")
        check("in use by another program" in r.out, f"device not shown in use:\n{r.out}")
        check(r.pedal("device_info_requests") == "0", "a pedal in another program's hands was spoken to")
        j = Run(config, ["--list", "--json"])
        j.finish()
        document = json.loads(j.out)
        check(document["lock"] == {"path": harness.LOCK_PATH, "held": True, "pid": holder.process.pid,
                                   "program": LockHolder.NAME}, f"lock: {document['lock']}")
        # --update stops with the same words and status, and sends nothing.
        u = Run(config, ["--update", "--yes"])
        check(u.finish() == IN_USE, f"--update exit {u.process.returncode}")
        check(LockHolder.NAME in u.err, f"--update does not name the holder: {u.err}")
        check(u.pedal("reports_written") == "0", "--update wrote to a pedal in use")
    finally:
        holder.close()


def list_permission_denied(config, display, started):
    """Needs the simulated pedal's PEDALSIM_DENY_OPEN (open fails with EACCES)."""
    r = run(config, ["--list", "--json"], {"DENY_OPEN": 1}, expect=NO_PEDAL)
    device = json.loads(r.out)["devices"][0]
    check(device["may_open"] is False and device["permission_denied"] is True, f"device: {device}")
    u = run(config, ["--update", "--yes"], {"DENY_OPEN": 1}, expect=NO_PEDAL)
    check("this user may not open it" in u.err and "udev rule" in u.err, f"no reason and fix: {u.err}")


def info(config, display, started):
    image = firmware(config)
    text = run(config, ["--info"], expect=SUCCESS, preload=False).out
    check(f"SHA-256: {hashlib.sha256(image).hexdigest()}" in text, f"SHA-256 differs:\n{text}")
    check(f"Firmware image: {len(image):,} bytes" in text, f"size:\n{text}")
    document = json.loads(run(config, ["--info", "--json"], expect=SUCCESS, preload=False).out)
    check(document["sha256"] == hashlib.sha256(image).hexdigest() and document["size"] == len(image), f"{document}")
    for tag, length in (("Company", 4), ("Model", 6), ("Version", 6)):
        at = image.rfind(tag.encode()) + len(tag) + 1
        check(document[tag.lower()] == image[at:at + length].split(b"\0")[0].decode("latin-1"),
              f"{tag} tag: {document[tag.lower()]}")


def usage_errors(config, display, started):
    for args in (["--bogus"], ["--list", "--update"], ["--info", "--yes"], ["--update", "--device"], ["stray"]):
        r = run(config, args, expect=USAGE, preload=False)
        check("Usage:" in r.err and r.out == "", f"{args}: usage not on standard error only")
    r = run(config, ["--help"], expect=SUCCESS, preload=False)
    for status in (SUCCESS, FAILED, LINK_LOST, NO_PEDAL, IN_USE, USAGE, INTERRUPTED):
        check(f"\n{status:5d}  " in r.out, f"status {status} not documented in --help")


def update_finishes(config, display, started):
    r = run(config, ["--update", "--yes"], {"RESTART": "stop"}, expect=SUCCESS)
    check(r.received() == firmware(config), "the pedal's image differs from the embedded one")
    check(r.pedal("post_transfer_received") == "1", "the post-transfer message was not sent")
    lines = [line for line in r.out.splitlines() if line.startswith("Updating: ")]
    check([line.split()[1] for line in lines] == [f"{p}%" for p in range(10, 101, 10)],
          f"not one plain line per tenth:\n{r.out}")
    check("Finished" in r.out and "\r" not in r.out, f"output:\n{r.out}")
    check(harness.pedal_lock_is_free(), "the lock is held after the command ended")


def update_to_closed_pipe(config, display, started):
    """Standard output a pipe whose reader has gone: the update still runs to the end."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        r = run(config, ["--update", "--yes"], {"RESTART": "stop"}, expect=SUCCESS, stdout=write_end)
    finally:
        os.close(write_end)
    check(r.received() == firmware(config), "the update did not send the whole image")


def update_restarting_pedal(config, display, started):
    """A pedal that restarts into its new firmware right after acknowledging the end frame (or at
    that very moment, before the acknowledgement can be read), and comes back as a new device at
    another node, maybe with another pedal plugged in meanwhile: the pedal is followed by its
    serial, and only the version it then reports confirms the update."""
    v = json.loads(run(config, ["--info", "--json"], expect=SUCCESS).out)["version"]
    restart = {"RESTART": "vanish", "RESTART_AT": "end", "VANISH_MS": 1500, "RESTART_NEW_PATH": 1}
    confirmed = f"Finished: confirmed, the pedal now runs {v}"
    cases = [
        # name, pedal, status, outcome, version_confirmed, app_version_after, words in the result
        ("20 ms later, back fast at another node",
         {**restart, "RESTART_AFTER_MS": 20, "VANISH_MS": 300, "APP_VERSION_AFTER": v},
         SUCCESS, "finished", True, v, confirmed),
        ("at the moment, back with the old version", {**restart, "RESTART_AFTER_MS": 0},
         FAILED, "failed", False, "V1.0.0", f"version not updated: the whole image was sent and the pedal "
                                             f"restarted, but it reports V1.0.0, not the {v} written"),
        ("another pedal with the image plugged in meanwhile", {**restart, "RESTART_AFTER_MS": -1, "OTHER_PEDAL": v},
         FAILED, "failed", False, "V1.0.0", f"reports V1.0.0, not the {v} written"),
        ("acknowledged, not back in time", {**restart, "RESTART_AFTER_MS": -1, "VANISH_MS": 15000},
         SUCCESS, "finished", False, None, "not confirmed: the pedal did not come back within 10 s"),
        ("at the moment, not back in time", {**restart, "RESTART_AFTER_MS": 0, "VANISH_MS": 15000},
         LINK_LOST, "link_lost", False, None, "did not come back to tell its version within 10 s"),
    ]
    for name, pedal, status, outcome, version_confirmed, after, words in cases:
        r = run(config, ["--update", "--yes"], pedal, expect=status)
        said = r.out + r.err
        check(words in said, f"{name}: {words!r} not in {said!r}")
        check("did not acknowledge" not in said, f"{name}: a restarting pedal was said not to acknowledge")
        check(r.received() == firmware(config), f"{name}: the pedal's image differs from the embedded one")
        entries = history_entries(r)
        check([e["outcome"] for e in entries] == [outcome], f"{name}: history {entries}")
        check(entries[0]["version_confirmed"] is version_confirmed and entries[0]["app_version_after"] == after,
              f"{name}: {entries[0]}")
        check(outcome == "finished" and version_confirmed or entries[0]["reason"],
              f"{name}: no reason in {entries[0]}")
        check(harness.pedal_lock_is_free(), f"{name}: lock held after exit")


def output_to_full_device(config, display, started):
    """A result that cannot be written (a full disk: /dev/full) is no success, for every verb that
    would have succeeded; a verb that failed keeps its own status."""
    for args, pedal, status in ((["--info"], {}, SOFTWARE), (["--list", "--json"], {}, SOFTWARE),
                                (["--version"], {}, SOFTWARE), (["--list"], {"PEDALS": 0}, NO_PEDAL)):
        with open("/dev/full", "w") as full:
            r = run(config, args, pedal, expect=status, stdout=full)
        if status == SOFTWARE:
            check("standard output could not be written" in r.err, f"{args}: stderr {r.err}")


def update_faults(config, display, started):
    """A lost acknowledgement fails with nothing more sent; an unplug is a lost link. --json for both."""
    for name, pedal, status, outcome, frame in (
            ("lost acknowledgement", {"LOSE_ACK": 60}, FAILED, "failed", "60"),
            ("unplugged", {"UNPLUG_AT": 300}, LINK_LOST, "link_lost", None)):
        r = run(config, ["--update", "--yes", "--json"], pedal, expect=status)
        document = json.loads(r.out)
        check(document["outcome"] == outcome, f"{name}: outcome {document['outcome']}")
        check(document["device"] == "pedalsim:0" and document["model"] == "VMOD01"
              and document["app_version_before"] == "V1.0.0", f"{name}: {document}")
        check(document["image_sha256"] == hashlib.sha256(firmware(config)).hexdigest(), f"{name}: sha")
        check(0 < document["bytes_sent"] < document["image_size"], f"{name}: bytes_sent {document['bytes_sent']}")
        check(r.pedal("transfer_complete") == "0", f"{name}: counted complete")
        if frame is not None:
            check(r.pedal("transfer_frame") == frame, f"{name}: sent on to frame {r.pedal('transfer_frame')}")
        check(harness.pedal_lock_is_free(), f"{name}: lock held after exit")


def history_entries(r):
    path = os.path.join(r.workdir, ".local", "state", "vardle-modulation-updater", "history.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f]


def update_records_what_it_prints(config, display, started):
    """Every --update, refused or run, leaves one history entry, and --json prints that same entry:
    the keys, the outcome and the reason in the window's words."""
    for name, pedal, status, outcome, words in (
            ("no pedal", {"PEDALS": 0}, NO_PEDAL, "no_updatable_pedal", "plug the pedal in"),
            ("this user may not open it", {"DENY_OPEN": 1}, NO_PEDAL, "no_updatable_pedal",
             "this user may not open it"),
            ("another model", {"MODEL": "OTHER01"}, NO_PEDAL, "no_updatable_pedal",
             "This pedal is a OTHER01; this updater is for VMOD01"),
            ("lost acknowledgement", {"LOSE_ACK": 60}, FAILED, "failed", "did not acknowledge")):
        r = run(config, ["--update", "--yes", "--json"], pedal, expect=status)
        entries = history_entries(r)
        check(len(entries) == 1, f"{name}: {len(entries)} history entries")
        document = json.loads(r.out)
        check(document == entries[0], f"{name}: --json differs from the history:\n{document}\n{entries[0]}")
        check(document["outcome"] == outcome, f"{name}: outcome {document['outcome']}")
        check(words in (document["reason"] or ""), f"{name}: reason {document['reason']!r}")
        check(document["image_sha256"] == hashlib.sha256(firmware(config)).hexdigest(), f"{name}: sha")


def update_interrupted(config, display, started):
    for signal_number in (signal.SIGINT, signal.SIGTERM):
        wait_until(harness.pedal_lock_is_free, 300, interval=0.5, what="the pedal lock")
        r = Run(config, ["--update", "--yes"])
        try:
            wait_until(lambda: int(r.pedal("chunks")) > 200, 30, what="the transfer to be under way")
            signalled = time.monotonic_ns()
            r.process.send_signal(signal_number)
            code = r.finish(10)
            check(code == INTERRUPTED, f"{signal_number}: exit {code}: {r.err}")
            check("Interrupted at" in r.err, f"how far it got is not said: {r.err}")
            check(harness.pedal_lock_is_free(), "the lock is held after the interrupt")
            late = [t for t in r.writes() if t > signalled]
            # The report already under way when the signal came may still go out; nothing after it.
            check(len(late) <= 1, f"{len(late)} reports written after the signal")
            check(r.pedal("open_handles") == "0", "the pedal was left open")
        finally:
            r.close()


def update_needs_a_choice_or_a_terminal(config, display, started):
    r = run(config, ["--update", "--yes"], {"PEDALS": 2}, expect=USAGE)
    check("pedalsim:0" in r.err and "pedalsim:1" in r.err and "--device" in r.err, f"pedals not named: {r.err}")
    check(r.pedal("start_messages") == "0", "an update started with two pedals and no --device")
    r = run(config, ["--update"], expect=USAGE)
    check("--yes" in r.err, f"the refusal does not say what to do: {r.err}")
    check(r.pedal("reports_written") == "0", "the refused update spoke to the pedal")
    r = run(config, ["--update", "--yes", "--device", "pedalsim:1", "--json"], {"PEDALS": 2, "LOSE_ACK": 5},
            expect=FAILED)
    check(json.loads(r.out)["device"] == "pedalsim:1", "--device did not choose the pedal")


def no_desktop(config, display, started):
    """No verb and no desktop: a message pointing to --help and a non-zero status, not a crash."""
    for name, env in (("no DISPLAY", {}), ("a display that cannot be opened", {"DISPLAY": ":239"})):
        r = run(config, [], expect=NO_DESKTOP, preload=False, env=env, timeout=30)
        check("graphical desktop" in r.err and "--help" in r.err, f"{name}: {r.err}")


TESTS = {f.__name__: f for f in (list_devices, list_lock_held, list_permission_denied, info, usage_errors,
                                 update_finishes, update_to_closed_pipe, update_restarting_pedal,
                                 output_to_full_device, update_faults, update_records_what_it_prints,
                                 update_interrupted,
                                 update_needs_a_choice_or_a_terminal, no_desktop)}


def main(name):
    config = harness.Config()
    try:
        TESTS[name](config, None, [])
        print(f"PASS {name}")
        return 0
    except harness.Failure as failure:
        print(f"FAIL {name}: {failure}")
        return 1
    finally:
        for r in RUNS:
            r.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
