#!/usr/bin/env python3
"""Trials of the user-bank store against another local user, run by hand as root (not part of the suites).

    race_trial.py <store_writer> [--saves N] [--exchanges N] [--racers N] [trial ...]

Trials (all by default):
  maker, group, product  the settings folder above the store's, one level each, is one all may write; another
                         user exchanges the saver's folder there with his link to a private folder of the saver's
                         (holding the same folders below), in one step, again and again, while the store writer
                         saves N times
  store                  the store's folder is one all may write; he exchanges the store with his link to a private
                         file of the saver's
  temp                   the store's folder is one all may write; he exchanges each new temporary thing there with an
                         older temporary file of the saver's (held, as a save that still runs holds it, and made
                         again when it went), again and again while it is there (exchanges count the new ones met)
  foreign                his folders in place of the saver's: (A) a root all may write, (B) a sticky root where he
                         made the maker's folder first, (C) a store of his planted in them
  umask                  a saver who is no root, under the umasks 0000 0022 0077 0222 0277 0777: the modes of the
                         folders and lock files made, and a later save under 0022
--racers other users race at once (1 by default). Each stops after --exchanges exchanges or when the writer ends,
whichever comes first. What is
told per trial: saves reported done, failed saves (those saying "stayed locked" apart), exchanges, what was made
or changed in the private folder, saves reported done that the store does not hold.
"""
import ctypes
import fcntl
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

OTHER = 4321
SAVER = 4322  # the saver of the umask trial, no root
ITEM = "banks"
RENAME_EXCHANGE = 2
SYS_RENAMEAT2 = 316  # x86-64
AT_FDCWD = -100
IN_CREATE = 0x100
RACERS = 1
LAST_DESCRIPTORS = [-1]  # what the last writer held open at its end

libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    return libc.syscall(SYS_RENAMEAT2, AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) == 0


def snapshot(folder):
    """Everything below folder: kind, mode, size, modification time and inode, by relative path."""
    seen = {}
    for at, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(at, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, folder)] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_size,
                                                  st.st_mtime_ns, st.st_ino)
    return seen


def as_user(uid):
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)


def racer(work, limit, stop_path):
    """Forks a racer as the other user: work() makes one attempt, True for an exchange made. Returns its pid and
    the end of a pipe it tells its count of exchanges on."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        count = 0
        try:
            as_user(OTHER)
            while count < limit and not os.path.exists(stop_path):
                if work():
                    count += 1
        finally:
            os.write(write_end, str(count).encode())
            os._exit(0)
    os.close(write_end)
    return pid, read_end


class Tree:
    """A data root: prefs/Ulmerin/Audio Plug-Ins/Store Test/ of the saver's, and a private folder of his."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="store-race-")
        os.chmod(self.root, 0o755)
        self.prefs = os.path.join(self.root, "prefs") + "/"
        self.levels = [self.prefs + "Ulmerin", self.prefs + "Ulmerin/Audio Plug-Ins",
                       self.prefs + "Ulmerin/Audio Plug-Ins/Store Test"]
        os.makedirs(self.levels[-1], mode=0o700)
        self.store_folder = self.levels[-1] + "/"
        self.private = os.path.join(self.root, "private") + "/"
        os.makedirs(self.private, mode=0o700)
        with open(self.private + "notes", "w") as out:
            out.write("the saver's private notes\n")
        os.chmod(self.private + "notes", 0o600)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def run_writer(writer, tree, saves, env_extra=None, user=None):
    env = dict(os.environ, STORE_REPORT="1")
    env.update(env_extra or {})
    proc = subprocess.run([writer, tree.root, ITEM, "trial", str(saves)], env=env, capture_output=True, text=True,
                          preexec_fn=(lambda: as_user(user)) if user else None)
    lines = proc.stdout.splitlines()
    done = [line[6:] for line in lines if line.startswith("saved ")]
    # An error is printed as a blank line and then its lines, the first saying what happened.
    errors = [lines[i + 1] for i in range(len(lines) - 1) if lines[i] == "" and lines[i + 1]]
    held = [int(line.split()[1]) for line in lines if line.startswith("open-descriptors ")]
    LAST_DESCRIPTORS[0] = held[0] if held else -1
    return done, errors


def listed(writer, tree, user=None):
    proc = subprocess.run([writer, tree.root, ITEM, "--list"], capture_output=True, text=True,
                          preexec_fn=(lambda: as_user(user)) if user else None)
    lines = proc.stdout.splitlines()
    if proc.returncode != 0:
        return set(), [lines[i + 1] for i in range(len(lines) - 1) if lines[i] == "" and lines[i + 1]] or ["failed"]
    return set(lines), []


def failures(errors):
    """Failed saves, and those that said "stayed locked"."""
    return len(errors), sum("stayed locked" in line for line in errors), errors


def keep_older(path, data, stop_path):
    """The saver's side of the temporary-file trial: an older temporary file of the saver's is kept at path, held
    locked as a save that still runs holds its own (so no save clears it away), made again whenever it went."""
    held = []
    while not os.path.exists(stop_path):
        if not os.path.lexists(path):
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            fcntl.flock(fd, fcntl.LOCK_EX)
            os.write(fd, data)
            held.append(fd)
        time.sleep(0.0005)
    for fd in held:
        os.close(fd)


def race_trial(writer, level, saves, limit):
    tree = Tree()
    stop = tree.root + "/stop"
    try:
        if level in ("maker", "group", "product"):
            index = ("maker", "group", "product").index(level)
            target = tree.levels[index]
            parent = os.path.dirname(target)
            # The private folder holds the same folders below, so that a path through his link leads somewhere.
            below = tree.store_folder[len(target) + 1:]
            if below:
                os.makedirs(tree.private + below, mode=0o700)
            his = parent + "/his"
            os.symlink(tree.private, his)
            os.lchown(his, OTHER, OTHER)
            os.chmod(parent, 0o777)
            work = lambda: exchange(target, his)
        elif level == "store":
            parent = tree.store_folder
            target = tree.store_folder + ITEM
            his = tree.store_folder + "his"
            os.symlink(tree.private + "notes", his)
            os.lchown(his, OTHER, OTHER)
            os.chmod(parent, 0o777)
            # The store's first save is made before he starts.
            done, _ = run_writer(writer, tree, 1)
            work = lambda: exchange(target, his)
        else:  # temp
            parent = tree.store_folder
            os.chmod(parent, 0o777)
            run_writer(writer, tree, 1)
            older = ITEM + ".0123abcd.tmp"
            with open(tree.store_folder + ITEM, "rb") as first:
                older_bytes = first.read()
            keeper = threading.Thread(target=keep_older, args=(tree.store_folder + older, older_bytes, stop))
            keeper.start()
            watch = []

            def work():
                # Told of each new name as it is made; each new one is exchanged with the older one again and
                # again, as long as the name is there: at any moment either may be under it.
                if not watch:
                    watch.append(libc.inotify_init1(os.O_NONBLOCK))
                    libc.inotify_add_watch(watch[0], tree.store_folder.encode(), IN_CREATE)
                ready, _, _ = select.select([watch[0]], [], [], 0.05)
                made = False
                events = os.read(watch[0], 65536) if ready else b""
                at = 0
                while at + 16 <= len(events):
                    length = struct.unpack_from("iIII", events, at)[3]
                    name = events[at + 16:at + 16 + length].split(b"\0")[0].decode()
                    at += 16 + length
                    if name.startswith(ITEM + ".") and name.endswith(".tmp") and name != older:
                        # Bounded: a name a failed save left behind stays there.
                        for _ in range(2000):
                            if not exchange(tree.store_folder + name, tree.store_folder + older):
                                break
                            made = True
                return made
        before = snapshot(tree.private)
        racers = [racer(work, limit, stop) for _ in range(RACERS)]
        done, errors = run_writer(writer, tree, saves)
        open(stop, "w").close()
        if level == "temp":
            keeper.join()
        exchanges = 0
        for pid, told in racers:
            exchanges += int(os.read(told, 64) or b"0")
            os.close(told)
            os.waitpid(pid, 0)
        # The saver's own in its place again.
        if level in ("maker", "group", "product", "store") and os.path.islink(target):
            exchange(target, his)
        after = snapshot(tree.private)
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        names, list_error = listed(writer, tree)
        lost = [name for name in done if name not in names]
        failed, locked, firsts = failures(errors)
        kinds = {}
        for line in firsts:
            key = re.sub(r"'[^']*'", "'...'", line)[:110]
            kinds[key] = kinds.get(key, 0) + 1
        print(f"{level}: saves {saves}, reported done {len(done)}, failed {failed} (stayed locked {locked}), "
              f"exchanges {exchanges}, made or changed in the private folder {len(changed)} {changed[:6]}, "
              f"descriptors held at the end {LAST_DESCRIPTORS[0]}, reported done and not stored {len(lost)}{' (list: ' + list_error[0] + ')' if list_error else ''}")
        for key, n in sorted(kinds.items(), key=lambda kv: -kv[1])[:4]:
            print(f"    {n} x {key}")
    finally:
        tree.remove()


def foreign_trial(writer):
    cases = [("A: his folders in place of the maker's, root 0777", 0o777, "Ulmerin", False),
             ("B: sticky root where he made the maker's folder first", 0o1777, "Ulmerin", False),
             ("C: a store he planted in his folders", 0o777, "Ulmerin", True)]
    for what, root_mode, his_top, planted in cases:
        tree = Tree()
        try:
            run_writer(writer, tree, 1)
            os.chmod(tree.prefs, root_mode)
            top = tree.prefs + his_top
            os.rename(top, tree.root + "/aside")
            os.makedirs(tree.store_folder)
            at = tree.store_folder.rstrip("/")
            while len(at) >= len(top):
                os.chown(at, OTHER, OTHER)
                os.chmod(at, 0o777)
                at = os.path.dirname(at)
            if planted:
                # His store: a copy of the saver's first one, under his name.
                shutil.copy(tree.root + "/aside/" + tree.store_folder[len(top) + 1:] + ITEM, tree.store_folder + ITEM)
                os.chown(tree.store_folder + ITEM, OTHER, OTHER)
            names, load_error = listed(writer, tree)
            done, errors = run_writer(writer, tree, 3)
            inside = sorted(os.listdir(tree.store_folder))
            print(f"{what}: load {'refused' if load_error else 'read ' + str(len(names)) + ' names'}, "
                  f"saves reported done {len(done)} of 3, in his store folder: {inside}")
            for said in (load_error or [])[:1] + errors[:1]:
                print(f"    {said[:160]}")
        finally:
            tree.remove()


def umask_trial(writer):
    for mask in (0o000, 0o022, 0o077, 0o222, 0o277, 0o777):
        tree = Tree()
        try:
            shutil.rmtree(tree.prefs + "Ulmerin")
            os.chown(tree.prefs, SAVER, SAVER)
            env = {}
            old = os.umask(mask)
            try:
                done, errors = run_writer(writer, tree, 1, env, SAVER)
            finally:
                os.umask(old)
            modes = []
            for path in tree.levels + [tree.store_folder + ITEM + ".lock", tree.store_folder + ITEM]:
                try:
                    modes.append(oct(stat.S_IMODE(os.lstat(path).st_mode)))
                except OSError:
                    modes.append("-")
            old = os.umask(0o022)
            try:
                later, later_error = run_writer(writer, tree, 1, env, SAVER)
            finally:
                os.umask(old)
            said = errors + later_error
            print(f"umask {mask:04o}: made (maker, group, product, lock, store) {modes}, first save "
                  f"{'done' if done else 'failed'}, later save {'done' if later else 'failed'}"
                  f"{'; ' + said[0][:140] if said else ''}")
        finally:
            tree.remove()


def main():
    args = sys.argv[1:]
    if not args or os.geteuid() != 0:
        print(__doc__)
        return 2
    writer = os.path.abspath(args.pop(0))
    saves, limit, trials = 3000, 10**9, []
    while args:
        arg = args.pop(0)
        if arg == "--saves":
            saves = int(args.pop(0))
        elif arg == "--exchanges":
            limit = int(args.pop(0))
        elif arg == "--racers":
            global RACERS
            RACERS = int(args.pop(0))
        else:
            trials.append(arg)
    trials = trials or ["maker", "group", "product", "store", "temp", "foreign", "umask"]
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    for trial in trials:
        if trial == "foreign":
            foreign_trial(writer)
        elif trial == "umask":
            umask_trial(writer)
        else:
            race_trial(writer, trial, saves, limit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
