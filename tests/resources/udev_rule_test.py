#!/usr/bin/python3
"""The pedal's udev rule, as udev itself applies it to made-up devices.

umockdev stands in for sysfs with a small bus: the pedal (any vendor, product 0x1234), a hub whose
own product ID is 0x1234 with a keyboard behind it, and a device of another product. `udevadm test`
runs the rule file of the source tree against each hidraw node and prints what it assigns. The run
happens in a mount namespace of its own, with empty rule folders over the machine's, so neither a
copy of the rule installed on this machine nor udev itself is involved.

    udev_rule_test.py RULE_FILE UDEV_ROOT
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

BUS = "/devices/pci0000:00/0000:00:14.0/usb1"


def usb_device(path, vendor, product):
    return f"P: {BUS}/{path}\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: idVendor={vendor}\nA: idProduct={product}\n"


def hid_chain(usb_path, vendor, product, index):
    """The interface, the HID device and its hidraw node below a USB device."""
    interface = f"{BUS}/{usb_path}/{usb_path.split('/')[-1]}:1.0"
    hid = f"{interface}/0003:{vendor.upper()}:{product.upper()}.{index:04X}"
    return (f"P: {interface}\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n\n"
            f"P: {hid}\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000{vendor.upper()}:0000{product.upper()}\n\n"
            f"P: {hid}/hidraw/hidraw{index}\nN: hidraw{index}\nE: SUBSYSTEM=hidraw\n"
            f"E: DEVNAME=/dev/hidraw{index}\nE: MAJOR=240\nE: MINOR={index}\n")


# hidraw node -> whether the rule must hand it out.
CASES = {
    "hidraw0": True,    # the pedal, one maker's
    "hidraw1": True,    # the pedal, another maker's
    "hidraw2": False,   # a keyboard behind a hub whose own product ID is 0x1234
    "hidraw3": False,   # another product of the pedal's maker
}
BUS_DESCRIPTION = "\n".join([
    usb_device("1-1", "abcd", "1234"), hid_chain("1-1", "abcd", "1234", 0),
    usb_device("1-2", "0fed", "1234"), hid_chain("1-2", "0fed", "1234", 1),
    usb_device("1-3", "05e3", "1234"),
    usb_device("1-3/1-3.1", "aaaa", "5678"), hid_chain("1-3/1-3.1", "aaaa", "5678", 2),
    usb_device("1-4", "abcd", "1235"), hid_chain("1-4", "abcd", "1235", 3),
])


def namespace_runner():
    """Root in a mount namespace of its own: directly as root, else in a user namespace, else
    (a chroot refuses user namespaces) through sudo."""
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() == 0:
        return unshare
    as_user = ["unshare", "--map-root-user", "--mount", "--propagation", "private"]
    if subprocess.run([*as_user, "true"], capture_output=True).returncode == 0:
        return as_user
    print("udev_rule_test: no user namespace here; the mount namespace is made through sudo")
    return ["sudo", *unshare]


def udevadm_test(rule_file, udev_root, work, node):
    """What `udevadm test` prints for one node, with only the rule under test in force."""
    udevadm = os.path.join(udev_root, "bin", "udevadm")
    if not os.path.exists(udevadm):
        udevadm = os.path.join(udev_root, "usr", "bin", "udevadm")
    # systemd's shared library, where this release's udevadm needs it, unpacked beside it.
    library_path = ":".join(glob.glob(os.path.join(udev_root, "*lib", "*", "systemd")) +
                            glob.glob(os.path.join(udev_root, "usr", "lib", "*", "systemd")))
    hide = " ".join(f'[ -d {d} ] && mount -t tmpfs tmpfs {d};' for d in
                    ("/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"))
    script = (f"{hide} mount -t tmpfs tmpfs /run && mkdir -p /run/udev/rules.d && "
              f"cp {rule_file} /run/udev/rules.d/ && "
              f"LD_LIBRARY_PATH={library_path} umockdev-run -d {work}/bus.umockdev -- "
              f"{udevadm} test --action=add /sys/class/hidraw/{node}")
    result = subprocess.run([*namespace_runner(), "sh", "-c", script], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def main():
    rule_file, udev_root = sys.argv[1], sys.argv[2]
    rule_name = os.path.basename(rule_file)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)   # sudo's root reads the bus description too
        with open(os.path.join(work, "bus.umockdev"), "w") as f:
            f.write(BUS_DESCRIPTION)
        for node, handed_out in CASES.items():
            status, output = udevadm_test(os.path.abspath(rule_file), udev_root, work, node)
            if status != 0 or "Reading rules file" not in output:
                failures.append(f"{node}: udevadm test failed ({status}):\n{output}")
                continue
            if re.search(rf"{re.escape(rule_name)}:\d+ .*(?i:invalid|error)", output):
                failures.append(f"{node}: udev does not accept the rule:\n{output}")
            assigned = {
                "group plugdev": re.search(rf"{re.escape(rule_name)}:\d+ GROUP (46|plugdev)\b", output),
                "mode 0660": re.search(rf"{re.escape(rule_name)}:\d+ MODE 0660\b", output),
                "tag uaccess": re.search(r"^TAGS=.*:uaccess:", output, re.M),
            }
            for what, found in assigned.items():
                if bool(found) != handed_out:
                    failures.append(f"{node}: {what} {'missing' if handed_out else 'given'}")
            print(f"udev_rule_test: {node} (to be {'handed out' if handed_out else 'left alone'}):"
                  f" {', '.join(w for w, f in assigned.items() if f) or 'nothing assigned'}")
    for failure in failures:
        print(f"udev_rule_test: FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
