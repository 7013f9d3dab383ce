#!/usr/bin/env python3
"""The crash-state explorer on small programs whose crash states are known:
saves that lose data under a model must be caught there, sound ones must
pass, and the states it builds must include the ones that matter.

Usage: explorer_test.py EXPLORER   (exit 77 where strace cannot trace)
"""

import os
import subprocess
import sys
import tempfile

explorer = sys.argv[1]

# Each program runs in a folder holding OLD.TXT ("older bytes") and writes
# NEW ("new bytes, longer than the older ones") with the file calls shown.
PRELUDE = """
import os
NEW = b"new bytes, longer than the older ones"
def sync_folder():
    fd = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)

def link_unnamed(fd, name):
    # Through dir_fd, so that the link follows /proc's link (linkat).
    os.link("/proc/self/fd/%d" % fd, name, src_dir_fd=os.open(".", os.O_RDONLY), follow_symlinks=True)

def remove_stale_part():
    try:
        os.unlink(".part")
    except FileNotFoundError:
        pass
"""

# name, program, broken states expected under (ordered, strict)[, what the
# case needs of the machine]
CASES = [
    ("replace through a synced part file", """
remove_stale_part()
fd = os.open(".part", os.O_WRONLY | os.O_CREAT | os.O_EXCL)
os.write(fd, NEW)
os.fsync(fd)
os.close(fd)
os.rename(".part", "OLD.TXT")
sync_folder()
""", (False, False)),
    # The same, but a part file a cut leaves makes every next run fail.
    ("a part file the next run does not remove", """
fd = os.open(".part", os.O_WRONLY | os.O_CREAT | os.O_EXCL)
os.write(fd, NEW)
os.fsync(fd)
os.close(fd)
os.rename(".part", "OLD.TXT")
sync_folder()
""", (True, True)),
    # A power cut is followed by a restart: a part file that only a run of
    # the same boot would remove stays for good.
    ("a part file only a run of the same boot removes", """
boot = open("/proc/sys/kernel/random/boot_id").read().strip()
part = ".part-" + boot
for name in os.listdir("."):
    if name == part:
        os.unlink(name)
fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
os.write(fd, NEW)
os.fsync(fd)
os.close(fd)
os.rename(part, "OLD.TXT")
sync_folder()
""", (True, True), "restart"),
    ("rename over the older file before the data is synced", """
remove_stale_part()
fd = os.open(".part", os.O_WRONLY | os.O_CREAT | os.O_EXCL)
os.write(fd, NEW)
os.close(fd)
os.rename(".part", "OLD.TXT")
""", (True, True)),
    ("rewrite in place, synced", """
fd = os.open("OLD.TXT", os.O_WRONLY | os.O_TRUNC)
os.write(fd, NEW)
os.fsync(fd)
os.close(fd)
""", (True, True)),
    ("unnamed file linked after its sync", """
fd = os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o644)
os.pwrite(fd, NEW, 0)
os.fdatasync(fd)
link_unnamed(fd, "FRESH.TXT")
os.close(fd)
""", (False, False)),
    ("unnamed file linked before any sync", """
fd = os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o644)
os.pwrite(fd, NEW[:10], 0)
os.pwrite(fd, NEW[10:], 10)
link_unnamed(fd, "FRESH.TXT")
os.close(fd)
""", (True, True)),
    ("a synced file moved into a new folder, the older one removed", """
remove_stale_part()
os.mkdir("sub")
fd = os.open(".part", os.O_WRONLY | os.O_CREAT | os.O_EXCL)
os.write(fd, NEW)
os.fsync(fd)
os.close(fd)
os.rename(".part", "sub/A.TXT")
os.unlink("OLD.TXT")
""", (False, False)),
    # One write over bytes already there is kept whole or lost; two may
    # reach the disk one without the other.
    ("one overwrite inside the file, not synced", """
fd = os.open("OLD.TXT", os.O_WRONLY)
os.pwrite(fd, b"OLDER", 0)
os.close(fd)
""", (False, False)),
    ("two overwrites inside the file, not synced", """
fd = os.open("OLD.TXT", os.O_WRONLY)
os.pwrite(fd, b"OLD", 0)
os.pwrite(fd, b"ER", 3)
os.close(fd)
""", (True, True)),
    # Appends to a new file kept in order (ordered) or any of them lost
    # (strict): a hole shows only under strict; both models break the file.
    ("appends to a file synced before it is named", """
fd = os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o644)
os.write(fd, NEW[:5])
os.write(fd, NEW[5:])
os.fsync(fd)
link_unnamed(fd, "FRESH.TXT")
sync_folder()
""", (False, False)),
]


def run(name, program, expected, needs=None):
    with tempfile.TemporaryDirectory() as d:
        folder = os.path.join(d, "folder")
        os.mkdir(folder)
        with open(os.path.join(folder, "OLD.TXT"), "wb") as f:
            f.write(b"older bytes")
        prog = os.path.join(d, "prog.py")
        with open(prog, "w") as f:
            f.write(PRELUDE + program)
        r = subprocess.run([sys.executable, explorer, "--folder", folder, "--", sys.executable, prog],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode == 77:
            print("SKIP: strace cannot trace here")
            sys.exit(77)
        if needs == "restart" and "cannot be made to see a restart" in r.stdout:
            print("SKIP %s: no restart can be simulated here" % name)
            return []
        rows = {}
        for line in r.stdout.splitlines():
            parts = line.split()
            if len(parts) == 6 and parts[0] == "command":
                rows[parts[1]] = int(parts[5])
        if set(rows) != {"ordered", "strict"}:
            return ["%s: no result rows (exit %d):\n%s" % (name, r.returncode, r.stdout)]
        faults = []
        for model, want in zip(("ordered", "strict"), expected):
            if (rows[model] > 0) != want:
                faults.append("%s [%s]: %d broken states, expected %s" % (name, model, rows[model],
                                                                          "some" if want else "none"))
        if (r.returncode == 1) != any(rows.values()):
            faults.append("%s: exit %d does not match the broken states" % (name, r.returncode))
        return faults


faults = []
for case in CASES:
    faults += run(*case)
for f in faults:
    print("FAIL " + f)
print("%d cases, %d failures" % (len(CASES), len(faults)))
sys.exit(1 if faults else 0)
