#!/usr/bin/env python3
"""Builds every state a power cut could leave while a command saves files,
and checks that none of them loses or damages a file.

The command runs once under `strace -f` in a scratch copy of a folder. The
trace becomes a list of logical operations on that folder (a file made, a
write at an offset with its bytes, a cut, a link, a rename, an unlink, a
sync of a file or of a folder). From that list the explorer builds every
state that a persistence model lets the disk hold after a cut at any point:

  ordered   ext4 with data=ordered: changes of names and sizes reach the
            disk in the order they were made (the journal), at least up to
            the last sync of anything; appended bytes of a file reach it in
            order (the last one may be cut in half) and are never ahead of
            the file's own sync; overwrites of bytes already there reach it
            in any subset.
  strict    anything not synced may be lost or reordered: each folder keeps
            its name changes up to its last sync and any prefix of the rest;
            each file keeps its writes up to its last sync and any subset of
            the rest (each write whole, lost, or, for an append, its first
            half).

A sync is fsync or fdatasync of the file or folder, or sync/syncfs;
sync_file_range promises nothing about a power cut and counts as no sync.
The bytes of each write come from strace's dump of the written data
(`-e write=all`); bytes copied in the kernel (copy_file_range, sendfile,
FICLONERANGE) are taken from the model of the source file at that moment,
which starts from the folder as it was before the run. The model's final
folder must equal the real one after the run, or the trace is not trusted.
Writes through a shared memory mapping are not seen; the programs checked
here make none.

Every state is held to these rules: each file is absent (if it was absent
before), the whole older file, or the whole new one, never anything else;
a hidden part file is allowed only if a next run of the command, after a
restart (another boot id, every file older than the boot), removes it;
and `morvex-grp check` passes on every group that is not the older one. Where the states of one cut point are too many, a fixed-seed sample
of them is built, and the report says so.

Usage:
  crashstates.py [--quick] [--only NAME[,NAME]] [--limit N] [--windows DRIVER] [MORVEX-GRP]
      the table of scenarios below (all of them by default): morvex-grp's,
      and the windows' saves through DRIVER (crash_windows, found beside
      MORVEX-GRP when not named; left out, with a line saying so, without it)
  crashstates.py --folder DIR [--limit N] -- COMMAND...
      any command, run in a copy of DIR, with the rules above
Exit status: 0 when no state breaks a rule, 1 when one does (each printed),
2 on a usage or set-up error, 77 when strace is missing or cannot trace.
"""

import argparse
import hashlib
import itertools
import os
import random
import re
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

TRACED = (
    "open,openat,creat,close,dup,dup2,dup3,fcntl,lseek,read,readv,write,writev,pwrite64,"
    "copy_file_range,sendfile,ioctl,fallocate,ftruncate,truncate,link,linkat,rename,"
    "renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir,symlink,symlinkat,fsync,"
    "fdatasync,sync,syncfs,sync_file_range,chdir,fchdir,clone,clone3,fork,vfork,access"
)

META = {"creat", "link", "rename", "unlink", "mkdir", "rmdir", "symlink", "exchange"}


class TraceError(Exception):
    pass


# ---------------------------------------------------------------- parsing


def unescape(text):
    """The bytes of a C string as strace prints it, quotes included."""
    body = text[1:text.rindex('"')]
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        elif n in "01234567":
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8))
            i = j
        else:
            out.append(simple.get(n, ord(n)))
            i += 2
    return bytes(out)


def split_call(text):
    """'name(a, b) = ret' -> (name, [args], ret text)."""
    m = re.match(r"([a-z_0-9]+)\(", text)
    if not m:
        return None
    name = m.group(1)
    args, cur, depth, i = [], [], 0, m.end()
    in_str = False
    while i < len(text):
        c = text[i]
        if in_str:
            cur.append(c)
            if c == "\\":
                cur.append(text[i + 1])
                i += 1
            elif c == '"':
                in_str = False
        elif c == '"':
            in_str = True
            cur.append(c)
        elif c == "<" and cur and (cur[-1].isalnum() or cur[-1] == "_"):
            j = text.index(">", i)
            cur.append(text[i:j + 1])
            i = j
        elif c in "([{":
            depth += 1
            cur.append(c)
        elif c in ")]}":
            if depth == 0:
                args.append("".join(cur).strip())
                rest = text[i + 1:]
                ret = rest.split("=", 1)[1].strip() if "=" in rest else "?"
                return name, [a for a in args if a != ""], ret
            depth -= 1
            cur.append(c)
        elif c == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    return None


def parse_trace(path):
    """Yields (pid, name, args, ret, dumped bytes) in the order calls ended."""
    pending = {}
    calls = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(" | "):
                if calls:
                    hexpart = line[10:59].split()
                    calls[-1][4].extend(int(h, 16) for h in hexpart if re.fullmatch(r"[0-9a-f]{2}", h))
                continue
            m = re.match(r"(\d+)\s+(.*)$", line)
            if not m:
                continue
            pid, rest = int(m.group(1)), m.group(2)
            if rest.startswith("+++") or rest.startswith("---"):
                continue
            if rest.endswith("<unfinished ...>"):
                pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
                continue
            r = re.match(r"<\.\.\. ([a-z_0-9]+) resumed>(.*)$", rest)
            if r:
                rest = pending.pop(pid, r.group(1) + "(") + r.group(2)
            parsed = split_call(rest)
            if parsed is None:
                continue
            name, args, ret = parsed
            calls.append((pid, name, args, ret, bytearray()))
    return clones_first(calls)


def clones_first(calls):
    """Puts each clone before the first call of the thread it made. A new
    thread can end a call (a sync that it begins at once) before its parent
    is seen to return from the clone; read in that order, the call would meet
    a thread with no files yet, and the sync would be lost."""
    for k in range(len(calls)):
        pid, name, args, ret, dump = calls[k]
        if name not in ("clone", "clone3", "fork", "vfork"):
            continue
        child = ret_int(ret)
        if not child or child < 0:
            continue
        first = next((j for j in range(k) if calls[j][0] == child), None)
        if first is not None:
            calls.insert(first, calls.pop(k))
    return calls


def ret_int(ret):
    m = re.match(r"(-?\d+|0x[0-9a-f]+)", ret)
    if not m:
        return None
    return int(m.group(1), 0)


def fd_of(arg):
    """'3</a/b>' -> (3, '/a/b'); 'AT_FDCWD</a>' -> (-100, '/a')."""
    m = re.match(r"(-?\d+|AT_FDCWD)(?:<(.*)>)?", arg)
    if not m:
        return None, None
    num = -100 if m.group(1) == "AT_FDCWD" else int(m.group(1))
    return num, m.group(2)


def bracket(arg):
    if arg == "NULL":
        return None
    m = re.match(r"\[(-?\d+)", arg)
    return int(m.group(1)) if m else None


def annotation(ret):
    m = re.match(r"-?\d+<(.*)>(\(deleted\))?", ret)
    if not m:
        return None, False
    return m.group(1), bool(m.group(2)) or m.group(1).endswith("(deleted)")


# ---------------------------------------------------------------- the model


class Node:
    __slots__ = ("kind", "data", "target")

    def __init__(self, kind, data=b"", target=None):
        self.kind = kind
        self.data = bytearray(data)
        self.target = target


class Folder:
    """Names (absolute paths under the root) to node ids, and the nodes."""

    def __init__(self, root):
        self.root = root
        self.names = {}
        self.nodes = {}

    def copy_empty(self):
        f = Folder(self.root)
        return f

    def node(self, nid, kind="file"):
        if nid not in self.nodes:
            self.nodes[nid] = Node(kind)
        return self.nodes[nid]

    def visible(self):
        """path relative to the root -> ('file', bytes) / ('link', text) / ('dir',)."""
        out = {}
        for path, nid in self.names.items():
            if path == self.root:
                continue
            n = self.nodes[nid]
            rel = os.path.relpath(path, self.root)
            if n.kind == "file":
                out[rel] = ("file", bytes(n.data))
            elif n.kind == "link":
                out[rel] = ("link", n.target)
            else:
                out[rel] = ("dir",)
        return out


def apply(folder, op, half=False):
    kind = op[0]
    if kind == "creat":
        _, path, nid = op
        folder.node(nid)
        folder.names[path] = nid
    elif kind == "mkdir":
        _, path, nid = op
        folder.node(nid, "dir")
        folder.names[path] = nid
    elif kind == "symlink":
        _, path, nid, target = op
        folder.nodes[nid] = Node("link", target=target)
        folder.names[path] = nid
    elif kind == "link":
        _, nid, path = op
        folder.node(nid)
        if path not in folder.names:
            folder.names[path] = nid
    elif kind == "rename":
        _, src, dst = op
        if src not in folder.names or src == dst:
            return
        moved = {p: n for p, n in folder.names.items() if p == src or p.startswith(src + "/")}
        for p in moved:
            del folder.names[p]
        for p in [p for p in folder.names if p == dst or p.startswith(dst + "/")]:
            del folder.names[p]
        for p, n in moved.items():
            folder.names[dst + p[len(src):]] = n
    elif kind == "exchange":
        _, a, b = op
        if a in folder.names and b in folder.names:
            folder.names[a], folder.names[b] = folder.names[b], folder.names[a]
    elif kind in ("unlink", "rmdir"):
        folder.names.pop(op[1], None)
    elif kind == "write":
        _, nid, off, data = op
        if half:
            data = data[: len(data) // 2]
        d = folder.node(nid).data
        if len(d) < off:
            d.extend(bytes(off - len(d)))
        d[off:off + len(data)] = data
    elif kind == "trunc":
        _, nid, length = op
        d = folder.node(nid).data
        if len(d) < length:
            d.extend(bytes(length - len(d)))
        else:
            del d[length:]


class OpenFile:
    __slots__ = ("nid", "ext", "pos", "append")

    def __init__(self, nid, ext=None, append=False):
        self.nid = nid
        self.ext = ext
        self.pos = 0
        self.append = append


class Recorder:
    """Replays the trace on a live model and logs the logical operations."""

    def __init__(self, root):
        self.root = root
        self.live = Folder(root)
        self.initial = None
        self.ops = []  # (op, info): info holds what the models need
        self.next_id = 0
        self.fds = {}  # pid -> {fd: OpenFile}
        self.cwd = {}

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def snapshot(self):
        seen = {}
        for dirpath, dirnames, filenames in os.walk(self.root):
            for name in [""] + dirnames + filenames:
                path = os.path.join(dirpath, name) if name else dirpath
                if name == "" and dirpath != self.root:
                    continue
                st = os.lstat(path)
                key = (st.st_dev, st.st_ino)
                if key in seen:
                    self.live.names[path] = seen[key]
                    continue
                nid = self.new_id()
                seen[key] = nid
                if stat.S_ISLNK(st.st_mode):
                    self.live.nodes[nid] = Node("link", target=os.readlink(path))
                elif stat.S_ISDIR(st.st_mode):
                    self.live.nodes[nid] = Node("dir")
                else:
                    with open(path, "rb") as f:
                        self.live.nodes[nid] = Node("file", f.read())
                self.live.names[path] = nid
        self.initial = Folder(self.root)
        self.initial.names = dict(self.live.names)
        self.initial.nodes = {k: Node(v.kind, v.data, v.target) for k, v in self.live.nodes.items()}

    def inside(self, path):
        return path is not None and (path == self.root or path.startswith(self.root + "/"))

    def resolve(self, pid, dirarg, patharg, follow=False):
        """The absolute path a call names, its folders' links followed."""
        p = unescape(patharg).decode("utf-8", "surrogateescape")
        if not p.startswith("/"):
            base = self.cwd.get(pid, self.root)
            if dirarg is not None:
                num, ann = fd_of(dirarg)
                if ann is not None:
                    base = ann
                elif num != -100:
                    of = self.fds.get(pid, {}).get(num)
                    if of is None or of.ext is None:
                        raise TraceError("a path relative to an unknown folder")
                    base = of.ext
            p = os.path.join(base, p)
        p = os.path.normpath(p)
        for _ in range(40):
            parts = p.split("/")
            changed = False
            last = len(parts) if follow else len(parts) - 1
            for i in range(2, last + 1):
                prefix = "/".join(parts[:i])
                nid = self.live.names.get(prefix)
                if nid is not None and self.live.nodes[nid].kind == "link":
                    t = self.live.nodes[nid].target
                    t = t if t.startswith("/") else os.path.join(os.path.dirname(prefix), t)
                    p = os.path.normpath("/".join([t] + parts[i:]))
                    changed = True
                    break
            if not changed:
                return p
        return p

    def log(self, op, **info):
        apply(self.live, op)
        self.ops.append((op, info))

    def table(self, pid):
        return self.fds.setdefault(pid, {})

    def file_bytes(self, of, off, n):
        if of.nid is not None:
            return bytes(self.live.nodes[of.nid].data[off:off + n])
        if of.ext:
            try:
                with open(of.ext, "rb") as f:
                    f.seek(off)
                    return f.read(n)
            except OSError:
                pass
        raise TraceError("bytes copied from an unknown file")

    def data_write(self, of, off, data):
        node = self.live.nodes[of.nid]
        if node.kind != "file":
            return
        self.log(("write", of.nid, off, bytes(data)), append=off + len(data) > len(node.data))

    def call(self, pid, name, args, ret, dump):
        r = ret_int(ret)
        if r is None or r < 0:
            return
        fds = self.table(pid)
        if name in ("open", "openat", "creat"):
            if name == "openat":
                dirarg, patharg, flags = args[0], args[1], args[2] if len(args) > 2 else ""
            else:
                dirarg, patharg = None, args[0]
                flags = args[1] if name == "open" and len(args) > 1 else "O_CREAT|O_WRONLY|O_TRUNC"
            real, deleted = annotation(ret)
            if "O_TMPFILE" in flags:
                where = self.resolve(pid, dirarg, patharg, follow=True)
                if self.inside(where):
                    nid = self.new_id()
                    self.live.nodes[nid] = Node("file")
                    fds[r] = OpenFile(nid)
                else:
                    fds[r] = OpenFile(None, real)
                return
            if real is None:
                real = self.resolve(pid, dirarg, patharg, follow="O_NOFOLLOW" not in flags)
            if not self.inside(real):
                fds[r] = OpenFile(None, real, "O_APPEND" in flags)
                return
            nid = self.live.names.get(real)
            if nid is None:
                nid = self.new_id()
                self.log(("creat", real, nid))
            elif "O_TRUNC" in flags and self.live.nodes[nid].kind == "file" and self.live.nodes[nid].data:
                self.log(("trunc", nid, 0))
            fds[r] = OpenFile(nid, None, "O_APPEND" in flags)
        elif name == "close":
            fds.pop(fd_of(args[0])[0], None)
        elif name in ("dup", "dup2", "dup3") or (name == "fcntl" and "F_DUPFD" in args[1]):
            of = fds.get(fd_of(args[0])[0])
            if of is not None:
                fds[r] = of
        elif name == "lseek":
            of = fds.get(fd_of(args[0])[0])
            if of is not None:
                of.pos = r
        elif name in ("read", "readv"):
            of = fds.get(fd_of(args[0])[0])
            if of is not None:
                of.pos += r
        elif name in ("write", "writev", "pwrite64"):
            of = fds.get(fd_of(args[0])[0])
            if of is None or of.nid is None:
                if of is not None and name != "pwrite64":
                    of.pos += r
                return
            if len(dump) < r:
                raise TraceError("%s of %d bytes without its data" % (name, r))
            if name == "pwrite64":
                off = int(args[3])
            else:
                off = len(self.live.nodes[of.nid].data) if of.append else of.pos
                of.pos = off + r
            self.data_write(of, off, dump[:r])
        elif name in ("copy_file_range", "sendfile"):
            if name == "copy_file_range":
                src, soff, dst, doff = fds.get(fd_of(args[0])[0]), bracket(args[1]), fds.get(fd_of(args[2])[0]), bracket(args[3])
            else:
                dst, src, soff, doff = fds.get(fd_of(args[0])[0]), fds.get(fd_of(args[1])[0]), bracket(args[2]), None
            if src is None or dst is None:
                return
            if soff is None:
                soff = src.pos
                src.pos += r
            data = self.file_bytes(src, soff, r)
            if doff is None:
                doff = len(self.live.nodes[dst.nid].data) if (dst.nid and dst.append) else dst.pos
                dst.pos = doff + r
            if dst.nid is not None:
                self.data_write(dst, doff, data)
        elif name == "ioctl" and ("FICLONE" in args[1]):
            dst = fds.get(fd_of(args[0])[0])
            if dst is None or dst.nid is None:
                return
            if "FICLONERANGE" in args[1]:
                fields = dict(re.findall(r"(\w+)=(\d+)", args[2]))
                src = fds.get(int(fields["src_fd"]))
                soff, n, doff = int(fields["src_offset"]), int(fields["src_length"]), int(fields["dest_offset"])
            else:
                src, soff, doff = fds.get(fd_of(args[2])[0]), 0, 0
                n = 0
            if src is None:
                raise TraceError("a clone from an unknown file")
            if n == 0:
                n = len(self.file_bytes(src, soff, 1 << 62))
            self.data_write(dst, doff, self.file_bytes(src, soff, n))
        elif name == "fallocate":
            of = fds.get(fd_of(args[0])[0])
            if of is None or of.nid is None or args[1] not in ("0", "FALLOC_FL_ZERO_RANGE"):
                return
            end = int(args[2]) + int(args[3])
            if end > len(self.live.nodes[of.nid].data):
                self.log(("trunc", of.nid, end))
        elif name in ("ftruncate", "truncate"):
            if name == "ftruncate":
                of = fds.get(fd_of(args[0])[0])
                nid = of.nid if of else None
            else:
                nid = self.live.names.get(self.resolve(pid, None, args[0], follow=True))
            if nid is not None:
                self.log(("trunc", nid, int(args[1])))
        elif name in ("link", "linkat"):
            if name == "link":
                src = self.resolve(pid, None, args[0])
                dst = self.resolve(pid, None, args[1])
                flags = ""
            else:
                flags = args[4]
                dst = self.resolve(pid, args[2], args[3])
            nid = None
            if name == "linkat" and "AT_EMPTY_PATH" in flags:
                of = fds.get(fd_of(args[0])[0])
                nid = of.nid if of else None
            else:
                if name == "linkat":
                    raw = unescape(args[1]).decode("utf-8", "surrogateescape")
                    m = re.fullmatch(r"/proc/self/fd/(\d+)", raw)
                    if m:
                        of = fds.get(int(m.group(1)))
                        nid = of.nid if of else None
                    else:
                        src = self.resolve(pid, args[0], args[1], follow="AT_SYMLINK_FOLLOW" in flags)
                        nid = self.live.names.get(src)
                else:
                    nid = self.live.names.get(src)
            if nid is not None and self.inside(dst):
                self.log(("link", nid, dst))
        elif name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                src, dst = self.resolve(pid, None, args[0]), self.resolve(pid, None, args[1])
                flags = ""
            else:
                src, dst = self.resolve(pid, args[0], args[1]), self.resolve(pid, args[2], args[3])
                flags = args[4] if len(args) > 4 else ""
            if self.inside(src) or self.inside(dst):
                self.log(("exchange" if "RENAME_EXCHANGE" in flags else "rename", src, dst))
        elif name in ("unlink", "unlinkat", "rmdir"):
            if name == "unlinkat":
                path = self.resolve(pid, args[0], args[1])
                kind = "rmdir" if "AT_REMOVEDIR" in args[2] else "unlink"
            else:
                path = self.resolve(pid, None, args[0])
                kind = "rmdir" if name == "rmdir" else "unlink"
            if self.inside(path):
                self.log((kind, path))
        elif name in ("mkdir", "mkdirat"):
            path = self.resolve(pid, args[0], args[1]) if name == "mkdirat" else self.resolve(pid, None, args[0])
            if self.inside(path):
                self.log(("mkdir", path, self.new_id()))
        elif name in ("symlink", "symlinkat"):
            target = unescape(args[0]).decode("utf-8", "surrogateescape")
            path = self.resolve(pid, args[1], args[2]) if name == "symlinkat" else self.resolve(pid, None, args[1])
            if self.inside(path):
                self.log(("symlink", path, self.new_id(), target))
        elif name in ("fsync", "fdatasync"):
            of = fds.get(fd_of(args[0])[0])
            if of is not None and of.nid is not None:
                node = self.live.nodes[of.nid]
                folder = None
                if node.kind == "dir":
                    folder = next((p for p, n in self.live.names.items() if n == of.nid), None)
                self.ops.append((("sync", of.nid), {"folder": folder}))
        elif name in ("sync", "syncfs"):
            self.ops.append((("syncall",), {}))
        elif name in ("clone", "clone3", "fork", "vfork"):
            shared = name in ("clone", "clone3") and any("CLONE_FILES" in a for a in args)
            self.fds[r] = fds if shared else dict(fds)
            self.cwd[r] = self.cwd.get(pid, self.root)
        elif name == "chdir":
            self.cwd[pid] = self.resolve(pid, None, args[0], follow=True)
        elif name == "fchdir":
            num, path = fd_of(args[0])
            if path:
                self.cwd[pid] = path


# ---------------------------------------------------------------- crash states


def folder_of_op(op):
    kind = op[0]
    if kind in ("creat", "mkdir", "symlink", "unlink", "rmdir"):
        return {os.path.dirname(op[1])}
    if kind == "link":
        return {os.path.dirname(op[2])}
    if kind in ("rename", "exchange"):
        return {os.path.dirname(op[1]), os.path.dirname(op[2])}
    return set()


def choices_for_cut(ops, k, model):
    """The free choices of a cut after the first k operations: a list of
    (label, options); each option a list of (op index, half) kept."""
    issued = ops[:k]
    dims = []
    fixed = []  # (index, half) always kept
    last_sync_any = -1
    node_sync = {}
    folder_sync = {}
    for i, (op, info) in enumerate(issued):
        if op[0] == "syncall":
            last_sync_any = i
        elif op[0] == "sync":
            node_sync[op[1]] = i
            if info.get("folder"):
                folder_sync[info["folder"]] = i

    def data_synced(i, nid):
        return max(node_sync.get(nid, -1), last_sync_any) > i

    writes = {}
    for i, (op, info) in enumerate(issued):
        if op[0] in ("write", "trunc") and model == "strict" or op[0] == "write":
            nid = op[1]
            if data_synced(i, nid):
                fixed.append((i, False))
            else:
                writes.setdefault(nid, []).append(i)
    if model == "ordered":
        # Names and sizes: one journal, a prefix of it; every sync commits it.
        meta = [i for i, (op, _) in enumerate(issued) if op[0] in META or op[0] == "trunc"]
        any_sync = max([i for i, (op, _) in enumerate(issued) if op[0] in ("sync", "syncall")], default=-1)
        forced = sum(1 for i in meta if i < any_sync)
        dims.append(("journal", [[(i, False) for i in meta[:p]] for p in range(forced, len(meta) + 1)]))
        for nid, idx in writes.items():
            appends = [i for i in idx if issued[i][1].get("append")]
            over = [i for i in idx if not issued[i][1].get("append")]
            opts = []
            for p in range(len(appends) + 1):
                opts.append([(i, False) for i in appends[:p]])
                if p < len(appends) and len(issued[appends[p]][0][3]) > 1:
                    opts.append([(i, False) for i in appends[:p]] + [(appends[p], True)])
            dims.append(("appends", opts))
            for i in over:
                dims.append(("overwrite", [[], [(i, False)]]))
    else:
        by_folder = {}
        for i, (op, _) in enumerate(issued):
            for f in folder_of_op(op):
                by_folder.setdefault(f, []).append(i)
        # An operation on two folders stays only where both prefixes hold it.
        for f, idx in by_folder.items():
            s = max(folder_sync.get(f, -1), last_sync_any)
            forced = sum(1 for i in idx if i < s)
            dims.append(("folder " + f, [[(i, False) for i in idx[:p]] for p in range(forced, len(idx) + 1)]))
        for nid, idx in writes.items():
            for i in idx:
                op, info = issued[i]
                opts = [[], [(i, False)]]
                if op[0] == "write" and info.get("append") and len(op[3]) > 1:
                    opts.append([(i, True)])
                dims.append(("write", opts))
    return fixed, dims


def cut_states(ops, k, model, limit, seed):
    """The kept-operation sets of a cut, all of them or a fixed-seed sample."""
    fixed, dims = choices_for_cut(ops, k, model)
    total = 1
    for _, opts in dims:
        total *= len(opts)
    if total <= limit:
        combos = itertools.product(*[opts for _, opts in dims])
        sampled = False
    else:
        rng = random.Random(seed)
        picks = [tuple(opts[0] for _, opts in dims), tuple(opts[-1] for _, opts in dims)]
        picks += [tuple(rng.choice(opts) for _, opts in dims) for _ in range(limit - 2)]
        combos = picks
        sampled = True
    two = [i for i, (op, _) in enumerate(ops[:k]) if len(folder_of_op(op)) > 1] if model == "strict" else []
    out = []
    for combo in combos:
        kept = set(fixed)
        for part in combo:
            kept.update(part)
        # An operation on two folders stays only where both prefixes hold it.
        for i in two:
            if any(label.startswith("folder ") and label[7:] in folder_of_op(ops[i][0]) and (i, False) not in part
                   for (label, _), part in zip(dims, combo)):
                kept.discard((i, False))
        out.append(frozenset(kept))
    return out, total, sampled


def build_state(rec, ops, kept):
    f = Folder(rec.root)
    f.names = dict(rec.initial.names)
    f.nodes = {k: Node(v.kind, v.data, v.target) for k, v in rec.initial.nodes.items()}
    halves = {i for i, h in kept if h}
    whole = {i for i, h in kept if not h}
    for i, (op, _) in enumerate(ops):
        if op[0] in ("sync", "syncall"):
            continue
        if i in whole:
            apply(f, op)
        elif i in halves:
            apply(f, op, half=True)
    return f


def digest(visible):
    h = hashlib.sha256()
    for p in sorted(visible):
        v = visible[p]
        h.update(p.encode("utf-8", "surrogateescape") + b"\0" + v[0].encode() + b"\0")
        if v[0] == "file":
            h.update(hashlib.sha256(v[1]).digest())
        elif v[0] == "link":
            h.update(v[1].encode("utf-8", "surrogateescape"))
        h.update(b"\1")
    return h.hexdigest()


def describe(v):
    if v is None:
        return "absent"
    if v[0] == "file":
        return "empty" if not v[1] else "%d bytes" % len(v[1])
    if v[0] == "link":
        return "a link to " + v[1]
    return "a folder"


def materialise(visible, where):
    os.makedirs(where, exist_ok=True)
    for p in sorted(visible):
        v = visible[p]
        full = os.path.join(where, p)
        if v[0] == "dir":
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if v[0] == "link":
            os.symlink(v[1], full)
        else:
            with open(full, "wb") as f:
                f.write(v[1])


PART = re.compile(r"\.morvex-.*\.part$")


def is_part(rel, before, after):
    base = os.path.basename(rel)
    return rel not in before and rel not in after and (PART.search(base) or base.startswith("."))


BOOT_ID = "/proc/sys/kernel/random/boot_id"
_restart = {}


def after_restart(work):
    """The prefix that runs a command as if the machine had restarted since
    the traced run: a power cut is followed by a new boot, so a next run
    sees another boot id (bound over the real one in a mount namespace of
    its own), every file dated before the boot began (written_before_this_boot),
    and everything of the traced run's boot ended. Empty, with a line saying
    so, where the namespace cannot be had."""
    if "prefix" not in _restart:
        fake = os.path.join(work, "boot_id")
        with open(fake, "w") as f:
            f.write(open("/proc/sys/kernel/random/uuid").read())
        prefix = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" %s && exec "$@"' % BOOT_ID, fake]
        ok = shutil.which("unshare") is not None and subprocess.run(
            prefix + ["cat", BOOT_ID], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.strip() \
            == open(fake).read().strip().encode()
        if not ok:
            print("note: the next runs cannot be made to see a restart here (unshare); they run in the traced "
                  "run's boot", file=sys.stderr)
        _restart["prefix"] = prefix if ok else []
    return _restart["prefix"]


def written_before_this_boot(where):
    """Dates every file of a rebuilt state before the present boot began, as
    a restart after the cut would find them."""
    with open("/proc/uptime") as f:
        booted = time.time() - float(f.read().split()[0])
    for dirpath, dirnames, filenames in os.walk(where):
        for name in filenames:
            os.utime(os.path.join(dirpath, name), (booted - 60, booted - 60), follow_symlinks=False)


class Checker:
    """Holds crash states to the rules; caches what it ran."""

    def __init__(self, work, command, grp=None):
        self.work = work
        self.command = command
        self.grp = grp
        self.check_cache = {}
        self.rerun_cache = {}
        self.count = 0

    def group_check(self, data):
        key = hashlib.sha256(data).hexdigest()
        if key not in self.check_cache:
            path = os.path.join(self.work, "check.grp")
            with open(path, "wb") as f:
                f.write(data)
            r = subprocess.run([self.grp, "check", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.check_cache[key] = r.returncode
        return self.check_cache[key]

    def next_run_keeps(self, visible, parts, key):
        if key not in self.rerun_cache:
            self.count += 1
            where = os.path.join(self.work, "rerun%d" % self.count)
            materialise(visible, where)
            restart = after_restart(self.work)
            if restart:
                written_before_this_boot(where)
            subprocess.run(restart + self.command, cwd=where, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)
            self.rerun_cache[key] = [p for p in parts if os.path.lexists(os.path.join(where, p))]
            shutil.rmtree(where, ignore_errors=True)
        return self.rerun_cache[key]

    def faults(self, visible, before, after, key):
        out = []
        parts = []
        for p in sorted(set(visible) | set(before) | set(after)):
            v = visible.get(p)
            if v is not None and is_part(p, before, after):
                parts.append(p)
                continue
            if v != before.get(p) and v != after.get(p):
                out.append("%s is %s: neither the older (%s) nor the new (%s)"
                           % (p, describe(v), describe(before.get(p)), describe(after.get(p))))
            elif self.grp and v is not None and v[0] == "file" and p.lower().endswith(".grp") and v != before.get(p):
                if self.group_check(v[1]) != 0:
                    out.append("%s: morvex-grp check fails on the new group" % p)
        if parts:
            for p in self.next_run_keeps(visible, parts, key):
                out.append("%s: a part file the next run leaves" % p)
        return out


def trace_command(folder_template, command, work, inject=None):
    """Copies the folder, traces the command there; returns (recorder, root)."""
    root = os.path.realpath(os.path.join(work, "run"))
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(folder_template, root, symlinks=True)
    rec = Recorder(root)
    rec.snapshot()
    trace = os.path.join(work, "trace")
    cmd = ["strace", "-f", "-qq", "-yy", "-s", "0", "-e", "write=all", "-e", "trace=" + TRACED, "-o", trace]
    if inject:
        cmd += ["-e", "inject=" + inject]
    r = subprocess.run(cmd + command, cwd=root, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    calls = parse_trace(trace)
    first = calls[0][0] if calls else 0
    rec.cwd[first] = root
    for pid, name, args, ret, dump in calls:
        rec.call(pid, name, args, ret, dump)
    # The model must end where the disk did.
    real = Recorder(root)
    real.snapshot()
    if real.live.visible() != rec.live.visible():
        a, b = real.live.visible(), rec.live.visible()
        diff = sorted(p for p in set(a) | set(b) if a.get(p) != b.get(p))
        raise TraceError("the trace does not explain the folder after the run: " + ", ".join(diff[:5]))
    return rec, r.returncode, r.stderr.decode(errors="replace")


def explore(name, template, command, work, limit, grp=None, inject=None, out=print, shown=3):
    """Runs one scenario; returns {model: (cuts, states, sampled cuts, broken)}."""
    rec, code, err = trace_command(template, command, work, inject)
    ops = rec.ops
    before = rec.initial.visible()
    after = rec.live.visible()
    checker = Checker(work, command, grp)
    results = {}
    for model in ("ordered", "strict"):
        seen = {}
        kept_seen = set()
        sampled_cuts = 0
        broken = 0
        for k in range(len(ops) + 1):
            states, total, sampled = cut_states(ops, k, model, limit, "%s/%s/%d" % (name, model, k))
            sampled_cuts += sampled
            for kept in states:
                if kept in kept_seen:
                    continue
                kept_seen.add(kept)
                visible = build_state(rec, ops, kept).visible()
                key = digest(visible)
                if key in seen:
                    continue
                faults = checker.faults(visible, before, after, key)
                seen[key] = faults
                if faults:
                    broken += 1
                    if broken > shown:
                        continue
                    lost = [op_text(ops[i][0], rec.root) + (" (half kept)" if (i, True) in kept else "")
                            for i in range(k) if ops[i][0][0] not in ("sync", "syncall") and (i, False) not in kept]
                    out("BROKEN %s [%s] cut after %d of %d operations; not on disk: %s"
                        % (name, model, k, len(ops), ", ".join(lost) or "none"))
                    for fault in faults:
                        out("    " + fault)
        if broken > shown:
            out("BROKEN %s [%s]: %d more states like these" % (name, model, broken - shown))
        results[model] = (len(ops) + 1, len(seen), sampled_cuts, broken)
    return results, code, err


def op_text(op, root):
    def rel(p):
        return os.path.relpath(p, root) if isinstance(p, str) else p
    kind = op[0]
    if kind == "write":
        return "write %d bytes at %d" % (len(op[3]), op[2])
    if kind == "trunc":
        return "cut to %d" % op[2]
    if kind == "link":
        return "link " + rel(op[2])
    if kind in ("rename", "exchange"):
        return "%s %s -> %s" % (kind, rel(op[1]), rel(op[2]))
    return "%s %s" % (kind, rel(op[1]))


# ---------------------------------------------------------------- scenarios


def wav(samples):
    data = bytes(samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 11025, 11025, 1, 8)
            + b"data" + struct.pack("<I", len(data)) + data)


def setup(kind, where, grp):
    os.makedirs(os.path.join(where, "in"))
    os.makedirs(os.path.join(where, "out"))
    files = {"A.DAT": b"alpha bytes", "B.DAT": b"b" * 70000, "C.DAT": b"", "D.DAT": b"D",
             "S.WAV": wav(range(0, 256, 4))}
    for n, data in files.items():
        with open(os.path.join(where, "in", n), "wb") as f:
            f.write(data)

    def run(*args):
        subprocess.run([grp] + list(args), cwd=where, check=True, stdout=subprocess.DEVNULL)

    run("create", "G.GRP", "in/A.DAT", "in/B.DAT", "in/C.DAT", "in/S.WAV")
    if kind == "older-group":
        with open(os.path.join(where, "out", "MOD.GRP"), "wb") as f:
            f.write(b"KenSilverman older group")
    elif kind == "mod-group":
        shutil.copy(os.path.join(where, "G.GRP"), os.path.join(where, "out", "MOD.GRP"))
    elif kind == "older-outputs":
        for n, data in (("A.DAT", b"older A, longer than the entry"), ("B.DAT", b"older B"), ("S.PNG", b"x")):
            with open(os.path.join(where, "out", n), "wb") as f:
                f.write(data)
    elif kind in ("many-outputs", "many-new"):
        names = []
        for i in range(1, 13):
            n = "E%02d.DAT" % i
            with open(os.path.join(where, "in", n), "wb") as f:
                f.write(b"entry %02d " % i * (i * 300))
            names.append("in/" + n)
        run("create", "M.GRP", *names)
        if kind == "many-outputs":
            with open(os.path.join(where, "out", "E05.DAT"), "wb") as f:
                f.write(b"older E05")
    elif kind == "older-export":
        with open(os.path.join(where, "out", "S.WAV"), "wb") as f:
            f.write(b"an older export")
    elif kind in ("builder", "builder-older-group"):
        # The builder packs files of the folder it shows into that folder.
        for n in ("A.DAT", "B.DAT", "C.DAT"):
            shutil.copy(os.path.join(where, "in", n), os.path.join(where, n))
        if kind == "builder-older-group":
            run("create", "MOD.GRP", "in/D.DAT", "in/S.WAV")
    elif kind == "older-batch":
        with open(os.path.join(where, "GO.BAT"), "wb") as f:
            f.write(b"duke3d /gOLDER.GRP\r\n")


# NAME, SETUP, COMMAND, strace fault to inject (None: the ordinary paths),
# and the program: morvex-grp, or the windows' driver ("windows"), which
# makes the builder's or the batch window's save offscreen in the folder.
# Refusing access() to /proc/self/fd makes the save take its named part
# files, as on a file system without unnamed files.
NAMED_PARTS = "access:error=ENOENT"
SCENARIOS = [
    ("create-new", "base", "create out/MOD.GRP in/A.DAT in/B.DAT in/C.DAT", None),
    ("create-replace", "older-group", "create out/MOD.GRP in/A.DAT in/B.DAT in/C.DAT", None),
    ("add", "mod-group", "add out/MOD.GRP in/D.DAT", None),
    ("remove", "mod-group", "remove out/MOD.GRP B.DAT", None),
    ("rename", "mod-group", "rename out/MOD.GRP B.DAT E.DAT", None),
    ("extract-new", "base", "extract G.GRP -C out", None),
    ("extract-overwrite", "older-outputs", "extract G.GRP -C out --overwrite", None),
    ("extract-many", "many-outputs", "extract M.GRP -C out --overwrite -j 3", None),
    ("extract-many-new", "many-new", "extract M.GRP -C out -j 2", None),
    ("export", "older-export", "export G.GRP S.WAV out/S.WAV", None),
    ("create-replace-named-part", "older-group", "create out/MOD.GRP in/A.DAT in/B.DAT in/C.DAT", NAMED_PARTS),
    ("add-named-part", "mod-group", "add out/MOD.GRP in/D.DAT", NAMED_PARTS),
    ("extract-overwrite-named-part", "older-outputs", "extract G.GRP -C out --overwrite", NAMED_PARTS),
    ("builder-new", "builder", "build MOD.GRP A.DAT B.DAT C.DAT", None, "windows"),
    ("builder-replace", "builder-older-group", "build MOD.GRP A.DAT B.DAT C.DAT", None, "windows"),
    ("batch-new", "base", "batch GO.BAT 'duke3d /gG.GRP'", None, "windows"),
    ("batch-replace", "older-batch", "batch GO.BAT 'duke3d /gG.GRP'", None, "windows"),
]
QUICK = ("create-replace", "extract-overwrite", "builder-replace")


def can_trace():
    if shutil.which("strace") is None:
        return False
    return subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], stderr=subprocess.DEVNULL).returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only")
    ap.add_argument("--limit", type=int, default=256, help="states built per cut point before sampling")
    ap.add_argument("--windows", help="the windows' driver (crash_windows); without it the window scenarios are left out")
    ap.add_argument("--folder")
    ap.add_argument("rest", nargs="*")
    a = ap.parse_args()
    if not can_trace():
        print("strace is missing or cannot trace here", file=sys.stderr)
        return 77
    work = tempfile.mkdtemp(prefix="morvex-crash-")
    totals = {}
    broken_total = 0
    try:
        if a.folder:
            if not a.rest:
                ap.error("a command is needed after --")
            results, code, err = explore("command", a.folder, a.rest, work, a.limit)
            if code != 0:
                print("the traced run failed (%d): %s" % (code, err.strip()), file=sys.stderr)
                return 2
            rows = [("command", results)]
        else:
            here = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
            grp = os.path.realpath(a.rest[0] if a.rest else os.path.join(here, "build", "bin", "morvex-grp"))
            if not os.access(grp, os.X_OK):
                print("no morvex-grp at " + grp, file=sys.stderr)
                return 2
            only = set(a.only.split(",")) if a.only else set(QUICK) if a.quick else None
            windows = a.windows or os.path.join(os.path.dirname(grp), "crash_windows")
            windows = os.path.realpath(windows) if os.access(windows, os.X_OK) else None
            if a.windows and windows is None:
                print("no windows' driver at " + a.windows, file=sys.stderr)
                return 2
            rows = []
            for name, kind, cmd, inject, *program in SCENARIOS:
                if only is not None and name not in only:
                    continue
                prog = grp
                if program == ["windows"]:
                    if windows is None:
                        print("%s: left out, no windows' driver (crash_windows) beside morvex-grp" % name,
                              file=sys.stderr)
                        continue
                    prog = windows
                template = os.path.join(work, "template-" + name)
                setup(kind, template, grp)
                args = shlex.split(cmd)
                results, code, err = explore(name, template, [prog] + args, work, a.limit, grp, inject)
                if code != 0:
                    print("%s: the traced run failed (%d): %s" % (name, code, err.strip()), file=sys.stderr)
                    return 2
                rows.append((name, results))
        print("%-30s %-8s %6s %8s %8s %7s" % ("scenario", "model", "cuts", "states", "sampled", "broken"))
        for name, results in rows:
            for model, (cuts, states, sampled, broken) in results.items():
                print("%-30s %-8s %6d %8d %8d %7d" % (name, model, cuts, states, sampled, broken))
                t = totals.setdefault(model, [0, 0, 0])
                t[0] += states
                t[1] += broken
                t[2] += sampled
                broken_total += broken
        for model, (states, broken, sampled) in totals.items():
            print("%s: %d scenarios, %d crash states built (%d cut points sampled), %d broke a rule"
                  % (model, len(rows), states, sampled, broken))
    except TraceError as e:
        print("trace: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if broken_total else 0


if __name__ == "__main__":
    sys.exit(main())
