"""The Debian package from build to purge, as a guitarist's machine would see it: built from a copy
of the source tree with dpkg-buildpackage, checked by lintian, installed with apt, the installed
program driven through one firmware update of the simulated pedal under Xvfb, then purged, after
which nothing it installed may remain.

Run by a user, it builds as that user and calls sudo only to install and purge (saying so first);
run as root (CI), it needs no sudo and runs the installed program as an unprivileged account. A
copy of the package that was installed before is put back afterwards. The package build compiles
JUCE again, so this takes minutes, not seconds."""

import fcntl
import glob
import os
import shutil
import struct
import subprocess
import sys
import time

PACKAGE = "vardle-modulation-updater"
APP_ID = "org.vardle.ModulationUpdater"
EXECUTABLE = f"/usr/bin/{PACKAGE}"

# What the package must install, the icons aside.
EXPECTED_FILES = [
    EXECUTABLE,
    "/usr/lib/udev/rules.d/70-vardle-modulation-pedal.rules",
    f"/usr/share/applications/{APP_ID}.desktop",
    f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"/usr/share/man/man1/{PACKAGE}.1.gz",
    f"/usr/share/doc/{PACKAGE}/copyright",
]
ICON_SIZES = [48, 128, 256]

# Files the updater's own generator makes at build time: the pictures tell the window's status
# from a screenshot, and firmware.bin is the image the installed program carries.
KEPT_ASSETS = ["bg_image.png", "unconnected_text.png", "connected_text.png", "updating_text.png",
               "finished_text.png", "failed_text.png", "firmware.bin"]

# Source-tree entries that are never part of the package's source: the dependencies tools/deps.sh
# unpacks (linked, not copied), build trees and earlier package builds. Used where the tree is
# not a git checkout.
NOT_SOURCE = {".git", ".deps", ".cache", "out", "compile_commands.json"}


class Failure(Exception):
    pass


def log(message):
    print(f"package: {message}", flush=True)


def run(command, what, env=None, log_path=None, timeout=None, check=True, cwd=None):
    """Runs a command; its output goes to log_path when given (it can be long), else is returned."""
    started = time.monotonic()
    if log_path:
        with open(log_path, "wb") as out:
            result = subprocess.run(command, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, timeout=timeout)
        output = ""
    else:
        result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=timeout)
        output = result.stdout + result.stderr
    log(f"{what}: exit {result.returncode} after {time.monotonic() - started:.0f} s")
    if check and result.returncode != 0:
        if log_path:
            with open(log_path, "rb") as f:
                output = f.read()[-6000:].decode("utf-8", "replace")
        raise Failure(f"{what} failed ({' '.join(command)}):\n{output}")
    return result.returncode, output


def as_root(command, why):
    """The command as root: directly when we are root, else through sudo, announced."""
    if os.geteuid() == 0:
        return command
    log(f"{why} (through sudo)")
    return ["sudo", *command]


def apt_get(*args, why):
    """apt-get as root without questions, waiting for the dpkg lock instead of failing on it; an
    install never removes another package."""
    no_remove = ["--no-remove"] if args[0] == "install" else []
    command = ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y", "-q", *no_remove,
               "-o", "DPkg::Lock::Timeout=300", *args]
    return as_root(command, why), dict(os.environ)


def is_installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.strip().endswith(" installed")


# --- The package build ---------------------------------------------------------------------------

def source_files(top):
    """The tree's files as its developer sees them: tracked and new, not ignored."""
    if os.path.isdir(os.path.join(top, ".git")):
        # The tree may belong to the user who ran the build, not to root.
        result = subprocess.run(["git", "-c", f"safe.directory={top}", "-C", top, "ls-files", "-z",
                                 "--cached", "--others", "--exclude-standard"], capture_output=True)
        if result.returncode == 0:
            # An in-tree package build (obj-*) is not source, ignored or not.
            return [p for p in result.stdout.decode().split("\0")
                    if p and not p.startswith("obj-") and os.path.lexists(os.path.join(top, p))]
        log(f"git ls-files failed ({result.stderr.decode().strip()}): copying by name")
    files = []
    for root, dirs, names in os.walk(top):
        relative = os.path.relpath(root, top)
        if relative == ".":
            dirs[:] = [d for d in dirs if d not in NOT_SOURCE and not d.startswith(("build", "obj-"))]
        files += [os.path.normpath(os.path.join(relative, n)) for n in names if n not in NOT_SOURCE]
    return files


def copy_tree(top, destination):
    shutil.rmtree(destination, ignore_errors=True)
    os.makedirs(destination)
    for relative in source_files(top):
        target = os.path.join(destination, relative)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(top, relative), target, follow_symlinks=False)
    # JUCE and the font as tools/deps.sh left them (JUCE's CMake files name their own place).
    os.symlink(os.path.join(top, ".deps"), os.path.join(destination, ".deps"))


def build_environment():
    """dpkg-buildpackage's environment: ccache where the machine has it. The copy lives at the
    same path on every run, so the compiler sees the same file names and ccache can answer for
    JUCE's modules the second time."""
    env = dict(os.environ)
    env.pop("UPDATER_FIRMWARE_IMAGE", None)   # the test image, whose model the simulator reports
    if shutil.which("ccache") and os.path.isdir("/usr/lib/ccache") and not env.get("CCACHE_DISABLE"):
        cache_dir = subprocess.run(["ccache", "-k", "cache_dir"], capture_output=True, text=True).stdout.strip()
        if cache_dir:
            # debhelper gives the build a HOME of its own: name the cache directly.
            env["CCACHE_DIR"] = cache_dir
            env["PATH"] = "/usr/lib/ccache:" + env.get("PATH", "/usr/bin:/bin")
            log(f"compiling through ccache ({cache_dir})")
    return env


def build_package(top, work, artifacts):
    source = os.path.join(work, PACKAGE)
    for old in glob.glob(os.path.join(work, f"{PACKAGE}*_*")):
        os.remove(old)
    copy_tree(top, source)
    run(["dpkg-buildpackage", "-b", "-us", "-uc"], "dpkg-buildpackage", env=build_environment(), cwd=source,
        log_path=os.path.join(artifacts, "dpkg-buildpackage.log"), timeout=1500)
    built = glob.glob(os.path.join(work, f"{PACKAGE}_*.deb"))
    if len(built) != 1:
        raise Failure(f"expected one {PACKAGE} .deb in {work}, found {built}")
    generated = glob.glob(os.path.join(source, "obj-*", "resources", "generated"))
    if len(generated) != 1:
        raise Failure(f"the package build's generated resources are not where expected: {generated}")
    assets = os.path.join(work, "assets")
    shutil.rmtree(assets, ignore_errors=True)
    os.makedirs(assets)
    for name in KEPT_ASSETS:
        shutil.copy2(os.path.join(generated[0], name), assets)
    # Nothing of the build may be needed once the package is installed: remove it before the
    # installed program runs.
    shutil.rmtree(source)
    return built[0], assets


# --- The checks ----------------------------------------------------------------------------------

def control_field(deb, field):
    _, value = run(["dpkg-deb", "--field", deb, field], f"dpkg-deb --field {field}")
    return value.strip()


def depends_names(depends):
    """The package names a Depends field allows, alternatives included, versions dropped."""
    names = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def owning_package(library):
    """The installed package that holds a shared library the dynamic linker finds by its soname."""
    _, cache = run(["/sbin/ldconfig", "-p"], "ldconfig -p")
    for line in cache.splitlines():
        parts = line.strip().split(" => ")
        if len(parts) == 2 and parts[0].split(" ")[0] == library and "x86-64" in parts[0]:
            code, owner = run(["dpkg-query", "-S", os.path.realpath(parts[1])], f"dpkg-query -S {library}",
                              check=False)
            if code != 0:
                code, owner = run(["dpkg-query", "-S", parts[1]], f"dpkg-query -S {library}", check=False)
            if code == 0:
                return owner.split(":")[0].strip()
    raise Failure(f"no installed package holds {library}")


def check_control_fields(deb, work, top):
    """Built-Using names the JUCE revision the build compiled in (tools/deps.sh records it), and
    Depends names the package of every library the executable links (dpkg-shlibdeps), whatever
    this Debian release calls it (libasound2 or libasound2t64)."""
    with open(os.path.join(top, ".deps", "juce", ".complete")) as f:
        juce_revision = f.read().strip()
    built_using = control_field(deb, "Built-Using")
    if built_using != f"juce (= {juce_revision})":
        raise Failure(f"Built-Using is {built_using!r}, but the build compiled in JUCE {juce_revision}")
    unpacked = os.path.join(work, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    run(["dpkg-deb", "-x", deb, unpacked], "dpkg-deb -x")
    _, dynamic = run(["readelf", "-d", unpacked + EXECUTABLE], "readelf -d")
    shutil.rmtree(unpacked)
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    if not needed:
        raise Failure("the executable links no shared library: readelf found nothing to check")
    allowed = depends_names(control_field(deb, "Depends"))
    missing = {library: owning_package(library) for library in needed}
    missing = {library: owner for library, owner in missing.items() if owner not in allowed}
    if missing:
        raise Failure(f"Depends lacks the packages of linked libraries: {missing}")
    log(f"Built-Using {built_using}; Depends covers all {len(needed)} linked libraries")


def check_lintian(deb, artifacts):
    code, output = run(["lintian", "--fail-on", "error", "--display-info", "--pedantic",
                        "--show-overrides", deb], "lintian", check=False)
    with open(os.path.join(artifacts, "lintian.txt"), "w") as f:
        f.write(output)
    print(output.rstrip() or "(lintian printed nothing)", flush=True)
    if code != 0:
        raise Failure(f"lintian reports errors (exit {code})")


# Maintainer scripts: (script, argument, udev running, udevadm fails, udevadm calls expected).
UDEV_CALLS = ["control --reload-rules", "trigger --action=change --subsystem-match=hidraw"]
MAINTAINER_SCRIPT_CASES = [
    ("postinst", "configure", True, False, UDEV_CALLS),
    ("postinst", "configure", True, True, UDEV_CALLS),        # a failing udevadm never fails the install
    ("postinst", "configure", False, False, []),              # chroot, container: udev not running
    ("postinst", "abort-upgrade", True, False, []),
    ("postrm", "remove", True, False, UDEV_CALLS),
    ("postrm", "remove", False, False, []),
    ("postrm", "purge", True, False, []),                     # the remove before it reloaded already
]


def namespace_runner():
    """A command prefix that runs as root in a mount namespace of its own: as root, directly; as a
    user, in a user namespace where the user is root, or through sudo where the kernel refuses
    one (it does in a chroot)."""
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() == 0:
        return unshare
    as_user = ["unshare", "--map-root-user", "--mount", "--propagation", "private"]
    probe = subprocess.run([*as_user, "mount", "-t", "tmpfs", "tmpfs", "/run"], capture_output=True, text=True)
    if probe.returncode == 0:
        return as_user
    log(f"no user namespace here ({probe.stderr.strip()})")
    return as_root(unshare, "runs the maintainer scripts in a private mount namespace")


def check_maintainer_scripts(deb, work):
    """Runs the package's postinst and postrm with a stand-in udevadm that records its calls, each
    in a mount namespace of its own where /run is empty or holds a udev control socket, so the
    machine's own udev is never involved."""
    control = os.path.join(work, "control")
    shutil.rmtree(control, ignore_errors=True)
    run(["dpkg-deb", "--control", deb, control], "dpkg-deb --control")
    fake_bin = os.path.join(work, "fake-bin")
    os.makedirs(fake_bin, exist_ok=True)
    with open(os.path.join(fake_bin, "udevadm"), "w") as f:
        f.write('#!/bin/sh\necho "$*" >> "$UDEVADM_LOG"\nexit "$UDEVADM_EXIT"\n')
    os.chmod(os.path.join(fake_bin, "udevadm"), 0o755)
    calls_log = os.path.join(work, "udevadm-calls")
    unshare = namespace_runner()
    make_socket = "import socket; socket.socket(socket.AF_UNIX).bind('/run/udev/control')"

    for script, argument, udev_running, udevadm_fails, expected in MAINTAINER_SCRIPT_CASES:
        case = f"{script} {argument} (udev {'running' if udev_running else 'absent'}" \
               f"{', udevadm failing' if udevadm_fails else ''})"
        if os.path.exists(calls_log):
            os.remove(calls_log)
        setup = "mount -t tmpfs tmpfs /run"
        if udev_running:
            setup += f" && mkdir /run/udev && /usr/bin/python3 -c \"{make_socket}\""
        # Handed over through env: sudo would drop them from the environment.
        variables = [f"PATH={fake_bin}:/usr/sbin:/usr/bin:/sbin:/bin", f"UDEVADM_LOG={calls_log}",
                     f"UDEVADM_EXIT={1 if udevadm_fails else 0}"]
        result = subprocess.run([*unshare, "env", *variables, "sh", "-c",
                                 f'{setup} && exec sh "$0" "$1"', os.path.join(control, script), argument],
                                capture_output=True, text=True)
        calls = open(calls_log).read().splitlines() if os.path.exists(calls_log) else []
        if os.path.exists(calls_log):
            os.remove(calls_log)
        if result.returncode != 0:
            raise Failure(f"{case} exits with {result.returncode}: {result.stderr.strip()}")
        if calls != expected:
            raise Failure(f"{case} calls udevadm with {calls}, expected {expected}")
    log(f"maintainer scripts: {len(MAINTAINER_SCRIPT_CASES)} cases as expected")


def check_installed_files(listed):
    missing = [p for p in EXPECTED_FILES if p not in listed]
    from PIL import Image
    for size in ICON_SIZES:
        icon = f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
        if icon not in listed:
            missing.append(icon)
            continue
        with Image.open(icon) as image:
            if image.size != (size, size):
                raise Failure(f"{icon} is {image.size[0]} x {image.size[1]} pixels")
    if missing:
        raise Failure("the package does not install " + ", ".join(missing))
    if not os.access(EXECUTABLE, os.X_OK):
        raise Failure(f"{EXECUTABLE} is not executable")

    for command, what in [
        (["desktop-file-validate", f"/usr/share/applications/{APP_ID}.desktop"], "desktop-file-validate"),
        (["appstreamcli", "validate", "--no-net", f"/usr/share/metainfo/{APP_ID}.metainfo.xml"],
         "appstreamcli validate --no-net"),
    ]:
        code, output = run(command, what, check=False)
        print(output.rstrip(), flush=True)
        if code != 0:
            raise Failure(f"{what} reports errors:\n{output}")

    # The man page must render, and without groff's complaints.
    rendered = subprocess.run(["man", "--warnings", "-l", f"/usr/share/man/man1/{PACKAGE}.1.gz"],
                              capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
    if rendered.returncode != 0 or rendered.stderr.strip() or "NAME" not in rendered.stdout:
        raise Failure(f"the man page does not render cleanly: {rendered.stderr.strip()}")

    # Every library the executable links resolves on the system, none from a build tree.
    _, linked = run(["ldd", EXECUTABLE], "ldd")
    if "not found" in linked:
        raise Failure(f"{EXECUTABLE} links libraries the system lacks:\n{linked}")
    _, dynamic = run(["readelf", "-d", EXECUTABLE], "readelf -d")
    if "RPATH" in dynamic or "RUNPATH" in dynamic:
        raise Failure(f"{EXECUTABLE} carries a library search path:\n{dynamic}")


def unprivileged_pedalsim(pedalsim, work):
    """As root, the program runs as an unprivileged account (a guitarist's), which may not be able
    to read the build tree: it gets a copy of the simulated pedal where every account can."""
    if os.geteuid() != 0:
        return pedalsim
    shared = os.path.join("/tmp", f"updater-package-test-{os.getpid()}")
    shutil.rmtree(shared, ignore_errors=True)
    os.makedirs(shared)
    os.chmod(shared, 0o755)
    shutil.copy2(pedalsim, shared)
    os.chmod(os.path.join(shared, os.path.basename(pedalsim)), 0o644)
    return os.path.join(shared, os.path.basename(pedalsim))


def run_update(artifacts, assets, pedalsim, work):
    """One full update by the installed program, through the end-to-end harness, never as root:
    as root the program runs as `nobody` (harness.Config.run_as)."""
    sys.dont_write_bytecode = True   # root must leave no cache files in the source tree
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
    import harness
    from harness import check, wait_for_status

    os.environ.update({"UPDATER_EXECUTABLE": EXECUTABLE, "UPDATER_PEDALSIM": unprivileged_pedalsim(pedalsim, work),
                       "UPDATER_ASSETS": assets, "UPDATER_ARTIFACTS": artifacts})
    if os.geteuid() == 0:
        os.environ["UPDATER_RUN_AS"] = "nobody"
    with open(os.path.join(assets, "firmware.bin"), "rb") as f:
        firmware = f.read()

    def installed_program_updates_the_pedal(config, display, started):
        # The pedal restarts after its update and answers no more, so Finished stays on screen.
        app = harness.Updater(config, display, "installed", pedal={"RESTART": "stop"})
        started.append(app)
        app.wait_window()
        user = app.process_user()
        check(user != "root", "the installed program runs as root")
        log(f"the installed program runs as {user}")
        pictures = harness.Pictures(config.assets)
        wait_for_status(app, pictures, "connected", 20, shot="installed-connected")
        app.click(harness.UPDATE_BUTTON)
        wait_for_status(app, pictures, "updating", 5)
        wait_for_status(app, pictures, "finished", 180, shot="installed-finished")
        check(app.pedal_value("transfer_complete") == "1", "the pedal did not receive the end of the transfer")
        with open(app.image_file, "rb") as f:
            received = f.read()
        check(len(received) == len(firmware),
              f"the pedal received {len(received)} bytes, the program carries {len(firmware)}")
        check(received == firmware, "the pedal received an image other than the program's firmware")
        check(app.close_and_wait(10) == 0, "the installed program did not quit cleanly")

    # Only one updater runs per machine: a copy started while another one runs (a developer's,
    # another build tree's tests) quits at once. Wait for the machine to be free, and try again
    # when another copy came first.
    lock = f"/var/tmp/juceAppLock_{harness.TITLE}"
    for _ in range(3):
        wait_for_no_other_copy(lock)
        if harness.run(installed_program_updates_the_pedal) == 0:
            return
        if not another_copy_runs(lock):
            break
        log("another updater started meanwhile: trying again")
    raise Failure("the installed program did not update the simulated pedal")


def another_copy_runs(lock):
    """True while a process holds the updater's single-instance lock. F_GETLK only asks: it
    takes no lock that could turn a copy starting right now away."""
    try:
        fd = os.open(lock, os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        layout = "hhqqi4x"   # struct flock on Linux: type, whence, start, length, pid
        answer = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(layout, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        return struct.unpack(layout, answer)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def wait_for_no_other_copy(lock, timeout=900):
    deadline = time.monotonic() + timeout
    if another_copy_runs(lock):
        log("another updater is running on this machine: waiting for it to quit")
    while another_copy_runs(lock):
        if time.monotonic() > deadline:
            raise Failure(f"another updater held {lock} for {timeout} s")
        time.sleep(1)


def check_purged(listed):
    if subprocess.run(["dpkg-query", "-W", PACKAGE], capture_output=True).returncode == 0:
        raise Failure(f"dpkg still knows {PACKAGE} after the purge")
    left = []
    for path in listed:
        if not os.path.lexists(path):
            continue
        # Directories such as /usr/share/icons/hicolor/48x48/apps stay for the other packages
        # that own them; anything else is ours and must be gone.
        shared = os.path.isdir(path) and subprocess.run(["dpkg-query", "-S", path],
                                                         capture_output=True).returncode == 0
        if not shared:
            left.append(path)
    if left:
        raise Failure("left behind after the purge: " + ", ".join(left))


# --- Main ----------------------------------------------------------------------------------------

def hand_back(paths, owner_of):
    """The build tree belongs to whoever built it; what root wrote into it goes back to them."""
    owner = os.stat(owner_of)
    for top in paths:
        for root, dirs, names in os.walk(top):
            for name in [root] + [os.path.join(root, n) for n in dirs + names]:
                os.lchown(name, owner.st_uid, owner.st_gid)


def keep_earlier_install(work):
    """A copy of the package as installed now (dpkg-repack), to put back after the test; None
    when it is not installed."""
    if not is_installed():
        return None
    saved = os.path.join(work, "earlier")
    shutil.rmtree(saved, ignore_errors=True)
    os.makedirs(saved)
    command = ["dpkg-repack", PACKAGE] if os.geteuid() == 0 else ["fakeroot", "dpkg-repack", PACKAGE]
    run(command, "dpkg-repack (the copy installed before)", cwd=saved)
    found = glob.glob(os.path.join(saved, f"{PACKAGE}_*.deb"))
    if len(found) != 1:
        raise Failure(f"dpkg-repack left {found}")
    log(f"{PACKAGE} was installed before: kept a copy, {os.path.basename(found[0])}, to put back")
    return found[0]


def main():
    if os.geteuid() != 0 and shutil.which("sudo") is None:
        print("package: FAIL: installing and purging the package needs root, or sudo")
        return 1
    top = os.environ["UPDATER_SOURCE_DIR"]
    work = os.environ["UPDATER_PACKAGE_WORK"]
    artifacts = os.environ["UPDATER_ARTIFACTS"]
    pedalsim = os.environ["UPDATER_PEDALSIM"]
    os.makedirs(work, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)

    installed = False
    earlier = None
    result = 1
    try:
        deb, assets = build_package(top, work, artifacts)
        _, info = run(["dpkg-deb", "--info", deb], "dpkg-deb --info")
        print(info.rstrip(), flush=True)
        check_control_fields(deb, work, top)
        check_lintian(deb, artifacts)
        check_maintainer_scripts(deb, work)

        earlier = keep_earlier_install(work)
        if earlier:
            command, env = apt_get("purge", PACKAGE, why="purges the earlier install, to install afresh")
            run(command, "apt-get purge (the earlier install)", env=env)
        command, env = apt_get("install", os.path.abspath(deb), why=f"installs {os.path.basename(deb)}")
        installed = True
        run(command, "apt-get install", env=env, log_path=os.path.join(artifacts, "apt-install.log"))
        _, listing = run(["dpkg", "-L", PACKAGE], "dpkg -L")
        listed = [line for line in listing.splitlines() if line.startswith("/") and line != "/."]

        check_installed_files(listed)
        run_update(artifacts, assets, pedalsim, work)

        command, env = apt_get("purge", PACKAGE, why="purges the package it installed")
        installed = False
        run(command, "apt-get purge", env=env, log_path=os.path.join(artifacts, "apt-purge.log"))
        check_purged(listed)
        log(f"PASS: {len(listed)} paths installed, the pedal updated, nothing left after the purge")
        result = 0
    except Failure as failure:
        print(f"package: FAIL: {failure}", flush=True)
    finally:
        if installed and is_installed():
            command, env = apt_get("purge", PACKAGE, why="purges the package it installed")
            subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if earlier:
            command, env = apt_get("install", earlier, why="puts back the copy that was installed before")
            restored = subprocess.run(command, env=env, capture_output=True, text=True)
            if restored.returncode != 0 or not is_installed():
                print(f"package: FAIL: the earlier install was not put back:\n{restored.stdout}{restored.stderr}",
                      flush=True)
                result = 1
            else:
                log("the earlier install is back")
        if os.geteuid() == 0:
            hand_back([work, artifacts], owner_of=os.path.dirname(work))
    return result


if __name__ == "__main__":
    sys.exit(main())
