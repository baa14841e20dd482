"""The build half of keeping an unusable image away from the pedal: the asset generator refuses a
supplied firmware image that the updater could not match to a pedal, before it writes anything.

    supplied_firmware_test.py ASSETGEN FONT WORK_DIR
"""

import os
import shutil
import subprocess
import sys

GOOD = b"\x13\x37" * 80 + b"Version:V1.1.0\0\0Model:VMOD01\0\0\0\0Company:VRDL\0\0\0\0" + b"\xA5" * 200

# name, image, what the refusal must name (None: accepted)
CASES = [
    ("empty model value", GOOD.replace(b"Model:VMOD01", b"Model:\0\0\0\0\0\0"), "Model"),
    ("empty version value", GOOD.replace(b"Version:V1.1.0", b"Version:\0\0\0\0\0\0"), "Version"),
    ("company word missing", GOOD.replace(b"Company:VRDL", b"\0" * 12), "Company"),
    ("empty file", b"", "empty"),
    ("complete identity", GOOD, None),
]


def run_case(assetgen, font, work, name, image, named):
    case_dir = os.path.join(work, name.replace(" ", "_"))
    shutil.rmtree(case_dir, ignore_errors=True)
    os.makedirs(case_dir)
    path = os.path.join(case_dir, "image.bin")
    with open(path, "wb") as f:
        f.write(image)
    out = os.path.join(case_dir, "out")
    result = subprocess.run([assetgen, "--out", out, "--font", font, "--firmware", path],
                            capture_output=True, text=True, timeout=600)
    written = os.path.join(out, "firmware.bin")
    if named is None:
        if result.returncode != 0:
            return f"refused a good image: {result.stderr.strip()}"
        with open(written, "rb") as f:
            return None if f.read() == image else "embedded something else than the image"
    if result.returncode == 0:
        return "accepted it"
    if "refusing" not in result.stderr or named not in result.stderr:
        return f"the refusal does not name {named}: {result.stderr.strip()}"
    if os.path.exists(out):
        return "wrote files before refusing"
    return None


def main():
    assetgen, font, work = sys.argv[1:4]
    failures = []
    for name, image, named in CASES:
        problem = run_case(assetgen, font, work, name, image, named)
        print(f"{'FAIL' if problem else 'ok  '} {name}{': ' + problem if problem else ''}")
        if problem:
            failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
