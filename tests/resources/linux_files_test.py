"""The desktop entry, the AppStream metadata and the manual page as the build filled them in: every
placeholder replaced by a value, the entry starting the executable the build made, and the
validators the package test also runs passing where the machine has them.

    linux_files_test.py DIR EXECUTABLE_NAME WINDOW_TITLE VERSION
"""

import os
import re
import shutil
import subprocess
import sys


APP_ID = "org.vardle.ModulationUpdater"


def problems(folder, executable, title, version):
    files = {name: open(os.path.join(folder, name), encoding="utf-8").read()
             for name in (f"{APP_ID}.desktop", f"{APP_ID}.metainfo.xml", f"{executable}.1")}
    for name, text in files.items():
        left = re.findall(r"@[A-Za-z_]+@", text)
        if left:
            yield f"{name}: placeholders left: {left}"
    entry = files[f"{APP_ID}.desktop"]
    for key, value in (("Exec", executable), ("StartupWMClass", title)):
        if f"\n{key}={value}\n" not in entry:
            yield f"the desktop entry's {key} is not {value}"
    if f'<release version="{version}" date="' not in files[f"{APP_ID}.metainfo.xml"]:
        yield f"the metadata names no release {version}"
    if not re.match(rf'\.TH \S+ 1 "[A-Z][a-z]+ \d{{4}}" "{re.escape(executable)} {re.escape(version)}"',
                    files[f"{executable}.1"]):
        yield "the manual page's title line names another program, version or date"
    manual = files[f"{executable}.1"]
    if re.search(r"reads\s+no\s+files", manual):
        yield "the manual page says the program reads no files"
    files_section = manual.split("\n.SH FILES\n", 1)[-1].split("\n.SH ", 1)[0]
    for used in (r"/tmp/hid_fw_update\.lock", r"/proc/locks", r"history\.jsonl"):
        if not re.search(used, files_section.replace("\\-", "-")):
            yield f"the manual page's FILES does not name {used}"
    checks = [["desktop-file-validate", os.path.join(folder, f"{APP_ID}.desktop")],
              ["appstreamcli", "validate", "--no-net", os.path.join(folder, f"{APP_ID}.metainfo.xml")]]
    for command in checks:
        if shutil.which(command[0]):
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                yield f"{command[0]}: {result.stdout.strip()} {result.stderr.strip()}"


def main():
    found = list(problems(*sys.argv[1:5]))
    for problem in found:
        print("FAIL", problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
