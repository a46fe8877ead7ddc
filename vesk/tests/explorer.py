#!/usr/bin/python3
"""The schedule explorer: draws schedules of steps, runs them against the built vesk in
throw-away homes, and checks after each step that the tool kept its promises.

    explorer.py VESK [--short-reads TRACER] [--seed N] [--budget SECONDS] [--steps N]

The steps (the generator): hook turns of three sessions at several installed versions,
version-remind, each of them run clean or with one fault (killed, EIO or ENOSPC at one
call, a read cut short, or a power cut: the process frozen at one call while the home is
copied, then killed, and the copy put in place of the home); a consumer that reads and
deletes the messages, or creates the spool itself (rollback journal) and holds it for
300 ms during a turn; perches renamed, deleted, broken (garbage, a directory or a FIFO as
the spool or one of its files) or moved behind a symbolic link to a long path; a sentinel
of another writer (3 KB versions, garbage, a record naming a link out of the home); a
host that trickles its payload; a writer frozen holding the spool's log.

The invariants (the checker), after every step:
  - every change is announced at most once (per epoch: until a reminder or another writer
    resets the record), never to an older version, in a chain from the recorded version,
    with the step count of the changelog; an announcement in a perch since deleted or
    broken counts as lost, and may be made again;
  - after a clean turn (no fault, a usable perch of its own, nothing holding it) the
    installed version is announced or was never news;
  - the hook exits 0 with nothing on stdout, and returns within its budget;
  - every sentinel the tool writes reads back as a record;
  - nothing outside the home changes; after a clean turn no temporary file is left, and no
    spool is made in another session's perch.

Hypothesis's stateful testing draws the schedules and shrinks a failing one to the
shortest that still fails; the run prints its seed and, on a failure, the steps. The run
ends when its time budget is spent (schedules that have begun are finished). It runs
/usr/bin/python3 with Debian's python3-hypothesis.
"""

import argparse
import functools
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from dataclasses import dataclass

from hypothesis import HealthCheck, Phase, settings
from hypothesis import seed as hypothesis_seed
from hypothesis import strategies as st
from hypothesis.errors import Flaky
from hypothesis.stateful import (RuleBasedStateMachine, initialize, invariant, rule,
                                 run_state_machine_as_test)

# --- SemVer precedence -------------------------------------------------------------------


def precedence_key(version):
    core, _, _ = version.partition("+")
    main, dash, pre = core.partition("-")
    numbers = tuple(int(part) for part in main.split("."))
    if not dash:
        return numbers, (1,)
    identifiers = []
    for part in pre.split("."):
        identifiers.append((0, int(part), "") if part.isdigit() else (1, 0, part))
    return numbers, (0, tuple(identifiers))


def newer(a, b):
    return precedence_key(a) > precedence_key(b)


def same(a, b):
    return precedence_key(a) == precedence_key(b)


SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
                    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)"
                    r"(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
                    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")

# --- The world ---------------------------------------------------------------------------

SESSIONS = ("s1", "s2", "s3")
LONG = "1.10.12-" + "a" * 1000  # installed versions go up to 1024 bytes
VERSIONS = ("1.10.8", "1.10.9", "1.10.10", "1.10.10+b1", "1.10.11", "2.0.0-rc.1", LONG)
CHANGELOG_VERSIONS = ("2.0.0-rc.1", "1.10.11", "1.10.10", "1.10.9", "1.10.8", "1.10.5")
BUDGET_S = 2.0  # the hook's process budget
SLACK_S = 2.5  # process start, a tracer, a loaded machine
RUN_TIMEOUT_S = 15  # a run still going then is stuck
MAX_SQLITE_PATH = 500  # the longest path the consumer's SQLite opens (after links)
IO_CALLS = ("openat", "read", "pread64", "write", "pwrite64", "fsync", "fdatasync", "rename",
            "unlink", "flock", "getdents64", "newfstatat", "fstat", "close", "ftruncate",
            "mkdir", "poll")
SPACE_CALLS = ("openat", "write", "pwrite64", "fsync", "fdatasync", "rename", "ftruncate",
               "mkdir")


def short(version):
    """A version as messages show it: long ones cut."""
    return version if version is None or len(version) <= 24 else version[:20] + "..."


def exit_status(returncode):
    """As a shell says it: 128 + the signal for a process a signal ended."""
    return 128 - returncode if returncode < 0 else returncode


def changelog_text():
    lines = ["# Changelog", ""]
    for version in CHANGELOG_VERSIONS:
        lines += [f"## [{version}] - 2026-05-16", "", f"- Entry for {version}.", ""]
    return "\n".join(lines)


def step_count(old, new):
    count = sum(1 for v in CHANGELOG_VERSIONS if newer(v, old) and not newer(v, new))
    return max(count, 1)


def descriptor(name, session):
    return json.dumps({"vesk_id": name, "started": "2026-05-17 00:00:00 PDT", "pid": 1,
                       "parent_pid": 1, "mode": "listen", "session_id": session,
                       "state": "listener", "project_history": []}, separators=(",", ":"))


def file_kind(path):
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    if stat.S_ISREG(mode):
        return "file"
    if stat.S_ISDIR(mode):
        return "dir"
    if stat.S_ISLNK(mode):
        return "link"
    return "other"


def copy_tree(source, target):
    """Copies a tree without opening anything that is not a regular file (a FIFO in it
    would block a plain copy)."""
    os.mkdir(target)
    for entry in os.scandir(source):
        src, dst = entry.path, os.path.join(target, entry.name)
        mode = os.lstat(src).st_mode
        if stat.S_ISLNK(mode):
            os.symlink(os.readlink(src), dst)
        elif stat.S_ISDIR(mode):
            copy_tree(src, dst)
        elif stat.S_ISREG(mode):
            shutil.copy2(src, dst)
        elif stat.S_ISFIFO(mode):
            os.mkfifo(dst)


def tree_state(root):
    """Names, kinds, sizes and contents of everything under `root`."""
    state = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(directory, name)
            kind = file_kind(path)
            content = None
            if kind == "file":
                with open(path, "rb") as f:
                    content = f.read()
            state[os.path.relpath(path, root)] = (kind, content)
    return state


@dataclass
class Announcement:
    old: str
    new: str
    steps: int
    perch: str  # the perch it was made in (followed through renames)
    live: bool = True  # False once its perch is deleted or broken


@dataclass
class Run:
    rc: int
    out: bytes
    err: str
    took: float
    injected: bool = False  # the fault asked for was reached


@dataclass
class Counts:
    schedules: int = 0
    steps: int = 0
    runs: int = 0
    faults: int = 0


COUNTS = Counts()


@dataclass
class RunState:
    ends: float = 0.0  # when no new schedule begins
    failed: bool = False  # a schedule failed: the run goes on only to shrink it


RUN = RunState()


SURVEY = {}  # with --keep-going: violations by kind

KINDS = (("twice", "announced twice"), ("no news", "which is no news"),
         ("lost", "not announced after a clean turn"), ("chain", "does not start at"),
         ("steps", "steps, the changelog"), ("unreadable record", "sentinel of"),
         ("unreadable record", "reads as none"), ("outside", "outside the home"),
         ("leftover", "temporary file is left"), ("budget", "past the budget"),
         ("exit", ": exit "), ("stdout", "stdout is not empty"),
         ("spool made elsewhere", "a spool was made"), ("sqlite files", "beside no spool"),
         ("tokens", "new announcement tokens"))


def violation_kind(message):
    for kind, text in KINDS:
        if text in message:
            if kind == "lost":
                # ... told apart by what the tool said, its values left out
                said = message.partition("stderr: ")[2].split("\n")[0]
                said = re.sub(r'"[^"]*"', '"..."', said)
                return f"lost ({said[:90] or 'nothing said'})"
            return kind
    return "other"


class BudgetSpent(KeyboardInterrupt):
    """Ends the run between schedules: Hypothesis lets an interrupt through untouched."""


def calls_before_main(vesk):
    """How many calls of each name the process makes before vesk's own first call (the
    SIGPIPE handler or the check of descriptor 0): a dynamic loader's, or a sanitizer
    runtime's. strace's when= counts them too, so the n-th call of the tool's own is the
    n-th plus these."""
    with tempfile.TemporaryDirectory(prefix="vesk-explorer-calls.") as tmp:
        trace = os.path.join(tmp, "trace")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        subprocess.run(["strace", "-f", "-qq", "-o", trace, vesk, "--version"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        counts = {}
        with open(trace, errors="replace") as lines:
            for line in lines:
                call = line.split(None, 1)[-1]
                if call.startswith(("rt_sigaction(SIGPIPE", "fcntl(0, F_GETFD")):
                    return counts
                name = call.split("(", 1)[0]
                counts[name] = counts.get(name, 0) + 1
    raise RuntimeError(f"no start of main seen in a trace of {vesk} --version")


CALLS_BEFORE_MAIN = {}


class World:
    """A throw-away home with three sessions, and what the checker knows of it."""

    def __init__(self, vesk, tracer, long_home):
        self.vesk = vesk
        self.tracer = tracer
        self.root = tempfile.mkdtemp(prefix="vesk-explorer.")
        self.outside = os.path.join(self.root, "outside")
        os.mkdir(self.outside)
        with open(os.path.join(self.outside, "keep.txt"), "w") as f:
            f.write("not the tool's")
        if long_home:
            # The home behind a short link to a long path.
            real = os.path.join(self.root, *(["d" * 200] * 3), "home")
            os.makedirs(real)
            self.home = os.path.join(self.root, "home")
            os.symlink(real, self.home)
        else:
            self.home = os.path.join(self.root, "home")
            os.mkdir(self.home)
        self.perches_dir = os.path.join(self.home, "veskery")
        os.mkdir(self.perches_dir)
        with open(os.path.join(self.home, "CHANGELOG.md"), "w") as f:
            f.write(changelog_text())
        self.sentinel = os.path.join(self.home, "last-seen-version.json")
        self.perch = {}  # session -> its perch's directory name (absent: none)
        self.broken = set()  # perch names whose spool no reader can use
        self.serial = 0
        for session in SESSIONS:
            self.make_perch(session)
        self.write_sentinel('{"version":"1.10.9"}')
        # The checker's record.
        self.base = "1.10.9"  # the version recorded when the epoch began (None: none yet)
        self.announcements = []  # of this epoch
        self.seen_tokens = {}  # perch name -> tokens seen
        self.seen_rows = {}  # perch name -> {message id: body}
        self.sentinel_written = self.read_sentinel()  # the text last written by the explorer
        self.outside_state = tree_state(self.outside)
        self.violations = []

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    # -- Perches and files

    def make_perch(self, session):
        self.serial += 1
        name = f"p{self.serial}-{session}"
        path = os.path.join(self.perches_dir, name)
        os.mkdir(path)
        with open(os.path.join(path, "info.json"), "w") as f:
            f.write(descriptor(name, session))
        open(os.path.join(path, "ready"), "w").close()
        self.perch[session] = name

    def perch_path(self, name):
        return os.path.join(self.perches_dir, name)

    def perch_inode(self, name):
        try:
            return os.stat(self.perch_path(name)).st_ino
        except OSError:
            return None

    def write_sentinel(self, text):
        with open(self.sentinel, "w") as f:
            f.write(text)
        self.sentinel_written = text

    def read_sentinel(self):
        if file_kind(self.sentinel) != "file":
            return None
        with open(self.sentinel, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def usable(self, session):
        """Whether `session` has a perch whose spool the tool can queue into."""
        name = self.perch.get(session)
        return name is not None and name not in self.broken

    # -- Running vesk

    def env(self, version):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VESK_")}
        env.update(QOR_HOME=self.home, REZUZI_PLUGIN_ROOT=self.home, HOME=self.home,
                   QOR_TRAMPOLINE_GUARD="1", LC_ALL="C")
        if version is None:
            env.pop("QOR_OVERRIDE_PKG_VERSION", None)
        else:
            env["QOR_OVERRIDE_PKG_VERSION"] = version
        return env

    def run(self, arguments, version, stdin=b"", fault=None, trickle=False):
        """Runs vesk, with `fault` when given: ("kill"|"eio"|"enospc", call, n),
        ("short", n, bytes) or ("freeze", call, n). With `trickle`, `stdin` is followed by
        ",{}" every millisecond for as long as the run lasts."""
        COUNTS.runs += 1
        command = [self.vesk] + arguments
        log = os.path.join(self.root, ".trace")
        if fault is not None and fault[0] in ("kill", "eio", "enospc", "freeze"):
            kind, call, n = fault
            action = {"kill": "signal=SIGKILL", "eio": "error=EIO", "enospc": "error=ENOSPC",
                      "freeze": "signal=SIGSTOP"}[kind]
            when = n + CALLS_BEFORE_MAIN.get(call, 0)
            command = ["strace", "-f", "-qq", "-o", log, "-e", f"trace={call}", "-e",
                       f"inject={call}:{action}:when={when}"] + command
        elif fault is not None and fault[0] == "short":
            _, n, size = fault
            command = [self.tracer, "-p", self.root, "-n", str(n), "-b", str(size), "-o", log,
                       "--"] + command
        env = self.env(version)
        if fault is not None:
            # The leak checker of a sanitizer build cannot work under ptrace.
            env["ASAN_OPTIONS"] = ":".join(filter(None, (env.get("ASAN_OPTIONS"),
                                                         "detect_leaks=0")))
        started = time.monotonic()
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env, start_new_session=True)
        if fault is not None and fault[0] == "freeze":
            return self.power_cut(process, started, stdin, log)
        writer = None
        if trickle:
            writer = threading.Thread(target=self.trickle, args=(process, stdin), daemon=True)
            writer.start()
            stdin = None
        try:
            out, err = process.communicate(stdin, timeout=RUN_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
        took = time.monotonic() - started
        if writer is not None:
            writer.join()
        run = Run(exit_status(process.returncode), out, err.decode("utf-8", "replace"), took)
        if fault is not None:
            run.injected = self.fault_reached(fault, log)
            if run.injected:
                COUNTS.faults += 1
        return run

    @staticmethod
    def trickle(process, head):
        try:
            process.stdin.write(head)
            process.stdin.flush()
            while process.poll() is None:
                process.stdin.write(b",{}")
                process.stdin.flush()
                time.sleep(0.001)
        except (BrokenPipeError, ValueError, OSError):
            pass
        finally:
            try:
                process.stdin.close()
            except (BrokenPipeError, OSError):
                pass

    def fault_reached(self, fault, log):
        try:
            with open(log) as f:
                text = f.read()
        except OSError:
            return False
        if fault[0] == "short":
            return "cut=1" in text
        return "INJECTED" in text or "+++ killed by SIGKILL" in text

    def power_cut(self, process, started, stdin, log):
        """The process frozen at its call: the home copied as the disk holds it, the
        process killed, and the copy put in place of the home."""
        try:
            process.stdin.write(stdin)
            process.stdin.close()
        except BrokenPipeError:
            pass
        frozen = self.wait_frozen(process, log)
        if frozen:
            COUNTS.faults += 1
            real = os.path.realpath(self.home)
            copy = real + ".cut"
            copy_tree(real, copy)
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            shutil.rmtree(real)
            os.rename(copy, real)
        else:
            process.wait()
        out = process.stdout.read()
        err = process.stderr.read().decode("utf-8", "replace")
        rc = 137 if frozen else exit_status(process.returncode)
        return Run(rc, out, err, time.monotonic() - started, injected=frozen)

    @staticmethod
    def wait_frozen(process, log):
        """Whether the traced program stopped at the injected call before it ended: strace
        says so in its log once the stop is in effect."""
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while time.monotonic() < deadline and process.poll() is None:
            try:
                with open(log) as f:
                    if "stopped by SIGSTOP" in f.read():
                        return True
            except OSError:
                pass
            time.sleep(0.002)
        return False

    # -- Observing the spools

    def spool_rows(self, perch_dir):
        """The version-change rows and the tokens of a spool, read in a copy of its regular
        files; None when it cannot be read."""
        files = {}
        for suffix in ("", "-wal", "-journal"):
            path = os.path.join(perch_dir, "spool.db" + suffix)
            kind = file_kind(path)
            if kind is None:
                continue
            if kind != "file":
                return None
            files[suffix] = path
        if "" not in files:
            return {}, set()
        scratch = tempfile.mkdtemp(prefix="spool.", dir=self.root)
        try:
            for suffix, path in files.items():
                shutil.copyfile(path, os.path.join(scratch, "spool.db" + suffix))
            db = sqlite3.connect(os.path.join(scratch, "spool.db"), timeout=1)
            try:
                tables = {r[0] for r in db.execute("SELECT name FROM sqlite_schema")}
                rows = {}
                if "messages" in tables:
                    for ident, body in db.execute(
                            "SELECT id, body FROM messages WHERE from_id = 'version-change'"):
                        rows[ident] = body
                tokens = set()
                if "vesk_announcements" in tables:
                    tokens = {r[0] for r in db.execute("SELECT token FROM vesk_announcements")}
                return rows, tokens
            finally:
                db.close()
        except sqlite3.DatabaseError:
            return None
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def observe(self, step):
        """Takes in the announcements made since the last look."""
        for name in sorted(set(self.perch.values())):
            if name in self.broken:
                continue
            read = self.spool_rows(self.perch_path(name))
            if read is None:
                continue
            rows, tokens = read
            old_rows = self.seen_rows.get(name, {})
            fresh_rows = {i: b for i, b in rows.items() if old_rows.get(i) != b}
            fresh_tokens = tokens - self.seen_tokens.get(name, set())
            self.seen_rows[name] = rows
            self.seen_tokens.setdefault(name, set()).update(tokens)
            if len(fresh_rows) != len(fresh_tokens):
                self.fail(f"{step}: perch {name}: {len(fresh_rows)} new messages but "
                          f"{len(fresh_tokens)} new announcement tokens")
            for ident in sorted(fresh_rows):
                self.take_announcement(step, name, fresh_rows[ident])

    def take_announcement(self, step, name, body):
        old = re.search(r"<old>(.*?)</old>", body)
        new = re.search(r"<new>(.*?)</new>", body)
        steps = re.search(r"<step_count>(\d+)</step_count>", body)
        if not (old and new and steps):
            self.fail(f"{step}: perch {name}: a message without versions: {body[:200]!r}")
            return
        a = Announcement(old.group(1), new.group(1), int(steps.group(1)), name)
        chain = [self.base] + [x.new for x in self.announcements]
        if self.base is None or not any(same(a.old, v) for v in chain if v is not None):
            self.fail(f"{step}: {short(a.old)} -> {short(a.new)} does not start at a version "
                      f"recorded or announced ({short(self.base)} then "
                      f"{[short(x.new) for x in self.announcements]})")
        if not newer(a.new, a.old):
            self.fail(f"{step}: announced {short(a.old)} -> {short(a.new)}, which is no news")
        twice = [x for x in self.announcements if x.live and same(x.new, a.new)]
        if twice:
            self.fail(f"{step}: {short(a.new)} announced twice: {short(twice[0].old)} -> "
                      f"{short(twice[0].new)} earlier, {short(a.old)} -> {short(a.new)} now "
                      f"(perch {name})")
        # (A changelog that cannot be read, e.g. a read failed, gives 1 step, dates unknown.)
        unread = a.steps == 1 and "<new_date>unknown</new_date>" in body
        if a.steps != step_count(a.old, a.new) and not unread:
            self.fail(f"{step}: {short(a.old)} -> {short(a.new)} counts {a.steps} steps, the "
                      f"changelog {step_count(a.old, a.new)}")
        self.announcements.append(a)

    def newest_told(self):
        versions = [a.new for a in self.announcements]
        if self.base is not None:
            versions.append(self.base)
        if not versions:
            return None
        return max(versions, key=precedence_key)

    def lose(self, name):
        """The announcements in perch `name` can no longer be read by anyone."""
        for a in self.announcements:
            if a.perch == name:
                a.live = False

    def renamed(self, name, new_name):
        for a in self.announcements:
            if a.perch == name:
                a.perch = new_name
        for seen in (self.seen_rows, self.seen_tokens):
            if name in seen:
                seen[new_name] = seen.pop(name)

    def new_epoch(self, base):
        self.base = base
        self.announcements = []

    def fail(self, message):
        self.violations.append(message)


# --- The state machine -------------------------------------------------------------------

ARGS = None
FAULTS = st.one_of(
    st.none(), st.none(),
    st.tuples(st.sampled_from(("kill", "eio")), st.sampled_from(IO_CALLS),
              st.integers(1, 12)),
    st.tuples(st.just("enospc"), st.sampled_from(SPACE_CALLS), st.integers(1, 6)),
    st.tuples(st.just("short"), st.integers(1, 24), st.sampled_from((0, 1, 5, 64))),
    st.tuples(st.just("freeze"), st.sampled_from(("rename", "fsync", "pwrite64", "write",
                                                  "openat", "unlink")), st.integers(1, 6)),
)


def guarded(step):
    """A step that raises is a fault of the explorer, not of vesk: said at once, with its
    traceback, before Hypothesis replays it."""
    @functools.wraps(step)
    def run(self, **arguments):
        try:
            return step(self, **arguments)
        except Exception:
            if not RUN.failed:
                traceback.print_exc()
            RUN.failed = True
            raise
    return run


class Schedules(RuleBasedStateMachine):
    @initialize(long_home=st.booleans())
    def start(self, long_home):
        if not RUN.failed and time.monotonic() > RUN.ends:
            raise BudgetSpent()  # between schedules, and never while one is shrunk
        COUNTS.schedules += 1
        self.world = World(ARGS.vesk, ARGS.short_reads, long_home)
        self.last = None
        self.history = [f"a home{' behind a link to a long path' if long_home else ''}"]

    def teardown(self):
        world = getattr(self, "world", None)
        if world is not None:
            world.close()

    def step(self, what):
        COUNTS.steps += 1
        self.last = what
        self.history.append(what)

    def check_run(self, what, run, killed_ok):
        w = self.world
        if run.out.strip():
            w.fail(f"{what}: stdout is not empty: {run.out[:200]!r}")
        if run.rc != 0 and not (killed_ok and run.rc == 137):
            w.fail(f"{what}: exit {run.rc}; stderr: {run.err[:300]}")

    # -- Turns

    def turn(self, session, version, fault, holder=None, trickle=False):
        w = self.world
        what = f"turn {session} at {version[:20]} fault={fault} holder={holder}"
        self.step(what)
        before_spools = {n: file_kind(os.path.join(w.perch_path(n), "spool.db"))
                         for n in os.listdir(w.perches_dir)}
        held = self.hold(session, holder)
        try:
            if trickle:
                # 900 KB of an unfinished object, then more, every millisecond.
                stdin = b'{"session_id":"' + session.encode() + b'","x":[{}' + b",{}" * 300000
            else:
                stdin = json.dumps({"session_id": session}).encode()
            run = w.run(["hook-idle"], version, stdin, fault, trickle)
        finally:
            self.release(held)
        killed = fault is not None and fault[0] in ("kill", "freeze") and run.injected
        self.check_run(what, run, killed_ok=killed)
        limit = BUDGET_S + SLACK_S + (3 if fault is not None else 0)
        if not killed and run.took > limit:
            w.fail(f"{what}: took {run.took:.1f} s, past the budget")
        budget_spent = "budget ran out" in run.err
        clean = (fault is None or not run.injected) and not trickle and \
            holder in (None, "hold") and not budget_spent
        if w.base is None:
            self.take_first_install(what)
        w.observe(what)
        if clean:
            self.after_clean_turn(what, session, version, before_spools, run)

    def after_clean_turn(self, what, session, version, before_spools, run):
        w = self.world
        if w.usable(session):
            newest = w.newest_told()
            if newest is None or newer(version, newest):
                w.fail(f"{what}: {short(version)} not announced after a clean turn (newest "
                       f"told: {short(newest)}); stderr: {run.err[:400]}")
        if file_kind(os.path.join(w.home, ".last-seen-version.json.tmp")) is not None:
            w.fail(f"{what}: a temporary file is left after a clean turn")
        own = w.perch.get(session)
        for name in os.listdir(w.perches_dir):
            spool = os.path.join(w.perch_path(name), "spool.db")
            if name != own and before_spools.get(name) is None and file_kind(spool):
                w.fail(f"{what}: a spool was made in perch {name}, not the session's")
            if file_kind(spool) is None and (
                    file_kind(spool + "-wal") or file_kind(spool + "-shm")):
                if name not in w.broken:
                    w.fail(f"{what}: SQLite files beside no spool in perch {name}")

    def take_first_install(self, what):
        """A first install begins an epoch at the version it recorded."""
        w = self.world
        text = w.read_sentinel()
        if text is None or text == w.sentinel_written:
            return  # not written by the tool since
        try:
            version = json.loads(text)["version"]
        except (ValueError, KeyError, TypeError):
            return
        if isinstance(version, str) and SEMVER.match(version) and len(version) <= 1024:
            w.new_epoch(version)

    def hold(self, session, holder):
        """A consumer holding the session's spool during the turn: "hold" for 300 ms
        (a spool in rollback mode made first when there is none), "frozen" for a writer
        that holds the log's write lock while its index must be rebuilt."""
        w = self.world
        name = w.perch.get(session)
        if holder is None or name is None or name in w.broken:
            return None
        spool = os.path.join(w.perch_path(name), "spool.db")
        if any(file_kind(spool + s) not in (None, "file") for s in ("", "-wal", "-shm",
                                                                    "-journal")):
            return None
        if len(os.path.realpath(spool)) > MAX_SQLITE_PATH:
            return None  # (SQLite opens no such path for a consumer either)
        flag = os.path.join(w.root, ".held")
        if os.path.exists(flag):
            os.unlink(flag)
        if holder == "hold":
            if file_kind(spool) is None:
                db = sqlite3.connect(spool)
                db.execute("CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT "
                           "NOT NULL, body TEXT NOT NULL)")
                db.commit()
                db.close()
            script = ("import sqlite3, sys, time\n"
                      "db = sqlite3.connect(sys.argv[1], timeout=5, isolation_level=None)\n"
                      "db.execute('BEGIN IMMEDIATE')\n"
                      "open(sys.argv[2], 'w').close()\n"
                      "time.sleep(0.3)\n"
                      "db.execute('COMMIT')\n")
        else:
            if file_kind(spool + "-shm") is None:
                return None
            script = ("import fcntl, os, sys, time\n"
                      "fd = os.open(sys.argv[1] + '-shm', os.O_RDWR)\n"
                      "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 120)\n"
                      "open(sys.argv[2], 'w').close()\n"
                      "time.sleep(30)\n")
        process = subprocess.Popen(["/usr/bin/python3", "-c", script, spool, flag])
        deadline = time.monotonic() + 10
        while not os.path.exists(flag) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        return process

    @staticmethod
    def release(process):
        if process is None:
            return
        if process.poll() is None:
            try:
                process.wait(timeout=1)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    @rule(session=st.sampled_from(SESSIONS), version=st.sampled_from(VERSIONS), fault=FAULTS)
    @guarded
    def hook_turn(self, session, version, fault):
        self.turn(session, version, fault)

    @rule(session=st.sampled_from(SESSIONS), version=st.sampled_from(VERSIONS),
          holder=st.sampled_from(("hold", "frozen")))
    @guarded
    def held_turn(self, session, version, holder):
        self.turn(session, version, None, holder=holder)

    @rule(session=st.sampled_from(SESSIONS), version=st.sampled_from(VERSIONS))
    @guarded
    def trickling_host(self, session, version):
        # The turn gives the payload up at its deadline and goes on (with no session).
        self.turn(session, version, None, trickle=True)

    @rule(version=st.sampled_from(VERSIONS[:-1] + ("1.10.7",)), fault=FAULTS)
    @guarded
    def remind(self, version, fault):
        w = self.world
        what = f"version-remind {version} fault={fault}"
        self.step(what)
        run = w.run(["version-remind", version], None, b"", fault)
        killed = fault is not None and fault[0] in ("kill", "freeze") and run.injected
        if run.out.strip():
            w.fail(f"{what}: stdout is not empty: {run.out[:200]!r}")
        if run.rc not in (0, 1) and not (killed and run.rc == 137):
            w.fail(f"{what}: exit {run.rc}; stderr: {run.err[:300]}")
        if run.rc == 1 and not run.err:
            w.fail(f"{what}: exit 1 without a word")
        recorded = w.read_sentinel() == json.dumps({"version": version}, separators=(",", ":"))
        if run.rc == 0 and not recorded:
            w.fail(f"{what}: exit 0 but the sentinel holds {w.read_sentinel()!r}")
        if recorded:
            w.new_epoch(version)
        w.observe(what)

    # -- Perches, the consumer, other writers

    @rule(session=st.sampled_from(SESSIONS))
    @guarded
    def rename_perch(self, session):
        w = self.world
        name = w.perch.get(session)
        self.step(f"rename the perch of {session}")
        if name is None:
            return
        w.serial += 1
        renamed = f"r{w.serial}-{session}"
        os.rename(w.perch_path(name), w.perch_path(renamed))
        w.perch[session] = renamed
        w.renamed(name, renamed)
        if name in w.broken:
            w.broken.discard(name)
            w.broken.add(renamed)

    @rule(session=st.sampled_from(SESSIONS))
    @guarded
    def delete_perch(self, session):
        w = self.world
        name = w.perch.get(session)
        self.step(f"delete the perch of {session}")
        if name is None:
            return
        w.lose(name)
        real = os.path.realpath(w.perch_path(name))
        if os.path.islink(w.perch_path(name)):
            os.unlink(w.perch_path(name))
        shutil.rmtree(real, ignore_errors=True)
        w.broken.discard(name)
        del w.perch[session]
        w.seen_rows.pop(name, None)
        w.seen_tokens.pop(name, None)

    @rule(session=st.sampled_from(SESSIONS))
    @guarded
    def new_perch(self, session):
        w = self.world
        self.step(f"a new perch for {session}")
        if session not in w.perch:
            w.make_perch(session)

    @rule(session=st.sampled_from(SESSIONS),
          how=st.sampled_from(("garbage", "directory", "fifo", "wal_directory",
                               "journal_fifo", "shm_fifo")))
    @guarded
    def break_spool(self, session, how):
        w = self.world
        name = w.perch.get(session)
        self.step(f"break the spool of {session}: {how}")
        if name is None:
            return
        w.lose(name)
        w.broken.add(name)
        spool = os.path.join(w.perch_path(name), "spool.db")

        def remove(path):
            kind = file_kind(path)
            if kind == "dir":
                shutil.rmtree(path)
            elif kind is not None:
                os.unlink(path)

        if how in ("garbage", "directory", "fifo"):
            for suffix in ("", "-wal", "-shm", "-journal"):
                remove(spool + suffix)
            if how == "garbage":
                with open(spool, "wb") as f:
                    f.write(random.Random(len(name)).randbytes(8192))
            elif how == "directory":
                os.mkdir(spool)
            else:
                os.mkfifo(spool)
        else:
            target = spool + {"wal_directory": "-wal", "journal_fifo": "-journal",
                              "shm_fifo": "-shm"}[how]
            remove(target)
            if how == "wal_directory":
                os.mkdir(target)
            else:
                os.mkfifo(target)

    @rule(session=st.sampled_from(SESSIONS))
    @guarded
    def link_perch(self, session):
        """The perch moved to a path of 700 bytes inside the home, a link in its place."""
        w = self.world
        name = w.perch.get(session)
        self.step(f"move the perch of {session} behind a link to a long path")
        if name is None or os.path.islink(w.perch_path(name)):
            return
        deep = os.path.join(os.path.realpath(w.home), "deep", *(["d" * 100] * 6), name)
        os.makedirs(os.path.dirname(deep), exist_ok=True)
        os.rename(w.perch_path(name), deep)
        os.symlink(deep, w.perch_path(name))

    @rule(session=st.sampled_from(SESSIONS))
    @guarded
    def consume(self, session):
        """The consumer reads the session's messages and deletes them."""
        w = self.world
        name = w.perch.get(session)
        self.step(f"the consumer of {session} reads and deletes")
        if name is None or name in w.broken:
            return
        spool = os.path.join(w.perch_path(name), "spool.db")
        if len(os.path.realpath(spool)) > MAX_SQLITE_PATH:
            return  # (SQLite opens no such path for a consumer)
        if file_kind(spool) != "file" or any(
                file_kind(spool + s) not in (None, "file") for s in ("-wal", "-shm", "-journal")):
            return
        try:
            db = sqlite3.connect(spool, timeout=2)
            if "messages" in {r[0] for r in db.execute("SELECT name FROM sqlite_schema")}:
                db.execute("DELETE FROM messages WHERE from_id = 'version-change'")
                db.commit()
            db.close()
        except sqlite3.DatabaseError as e:
            w.fail(f"the consumer cannot read the spool of {session}: {e}")
        w.observe(self.last)

    @rule(kind=st.sampled_from(("garbage", "long_version", "forged_link")))
    @guarded
    def other_writer(self, kind):
        """The sentinel as another writer left it."""
        w = self.world
        self.step(f"another writer's sentinel: {kind}")
        if kind == "garbage":
            w.write_sentinel("not json at all")
            w.new_epoch(None)
        elif kind == "long_version":
            w.write_sentinel(json.dumps({"version": "1.0.0-" + "x" * 3000}))
            w.new_epoch(None)  # longer than the tool records: a first install
        else:
            evil = w.perch_path("evil")
            if file_kind(evil) is None:
                spool = os.path.join(w.outside, "spool.db")
                db = sqlite3.connect(spool)
                db.execute("PRAGMA journal_mode=WAL")
                db.execute("CREATE TABLE vesk_announcements (token TEXT PRIMARY KEY)")
                db.execute("INSERT INTO vesk_announcements VALUES ('ab')")
                db.commit()
                db.close()
                os.symlink(w.outside, evil)
                w.outside_state = tree_state(w.outside)
            w.write_sentinel('{"version":"1.10.9","announcing":"1.10.10","token":"ab",'
                             '"perch":"evil"}')
            w.new_epoch("1.10.9")

    # -- The checker

    @invariant()
    def promises_kept(self):
        w = getattr(self, "world", None)
        if w is None:
            return
        text = w.read_sentinel()
        if text is not None and text != w.sentinel_written:
            # Written by the tool: it must read it back as a record.
            if len(text.encode()) > 4096:
                w.fail(f"{self.last}: the tool wrote a sentinel of {len(text.encode())} bytes, "
                       f"more than it reads")
            else:
                try:
                    version = json.loads(text)["version"]
                    if not (SEMVER.match(version) and len(version) <= 1024):
                        raise ValueError(version)
                except (ValueError, KeyError, TypeError):
                    w.fail(f"{self.last}: the tool wrote a sentinel it reads as none: "
                           f"{text[:200]!r}")
        if tree_state(w.outside) != w.outside_state:
            w.fail(f"{self.last}: something outside the home changed")
            w.outside_state = tree_state(w.outside)
        if w.violations and ARGS.keep_going:
            for violation in w.violations:
                kind = violation_kind(violation)
                SURVEY[kind] = SURVEY.get(kind, 0) + 1
                if SURVEY[kind] == 1:
                    steps = "\n    ".join(h[:160] for h in self.history)
                    print(f"explorer: {kind}: {violation[:600]}\n  after:\n    {steps}",
                          flush=True)
            w.violations.clear()
        if w.violations:
            message = "; ".join(w.violations)
            w.violations.clear()
            if not RUN.failed:
                # Said at once, with the schedule as drawn: shrinking it may take minutes.
                steps = "\n    ".join(h[:160] for h in self.history)
                print(f"explorer: first violation: {message}\n  after:\n    {steps}",
                      file=sys.stderr, flush=True)
            RUN.failed = True
            raise AssertionError(message)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("vesk")
    parser.add_argument("--short-reads", required=True, help="the vesk_short_reads tracer")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--budget", type=float, default=60, help="seconds (default 60)")
    parser.add_argument("--steps", type=int, default=25, help="steps per schedule")
    parser.add_argument("--keep-going", action="store_true",
                        help="survey: report the first violation of each kind, count the "
                             "rest, never stop or shrink")
    ARGS = parser.parse_args()
    ARGS.vesk = os.path.realpath(ARGS.vesk)
    ARGS.short_reads = os.path.realpath(ARGS.short_reads)
    CALLS_BEFORE_MAIN.update(calls_before_main(ARGS.vesk))
    run_seed = ARGS.seed if ARGS.seed is not None else random.SystemRandom().randrange(2**32)
    print(f"explorer: seed {run_seed}, budget {ARGS.budget:g} s (repeat: {sys.argv[0]} "
          f"{ARGS.vesk} --short-reads {ARGS.short_reads} --seed {run_seed} "
          f"--budget {ARGS.budget:g})", flush=True)
    started = time.monotonic()
    RUN.ends = started + ARGS.budget
    try:
        run_state_machine_as_test(hypothesis_seed(run_seed)(Schedules), settings=settings(
            max_examples=10**9, stateful_step_count=ARGS.steps, deadline=None,
            database=None, phases=(Phase.generate, Phase.shrink),
            suppress_health_check=list(HealthCheck), print_blob=False))
    except BudgetSpent:
        pass
    except (AssertionError, Flaky) as failure:
        steps = "\n".join(getattr(failure, "__notes__", []))
        print(f"{steps}\nexplorer: FAILED (seed {run_seed}): {failure}", flush=True)
        print_counts(started)
        return 1
    print_counts(started)
    if SURVEY:
        print("explorer: violations by kind: " +
              ", ".join(f"{k} {n}" for k, n in sorted(SURVEY.items())), flush=True)
        return 1
    return 0


def print_counts(started):
    print(f"explorer: {COUNTS.schedules} schedules, {COUNTS.steps} steps, {COUNTS.runs} runs "
          f"of vesk, {COUNTS.faults} faults injected, {time.monotonic() - started:.0f} s",
          flush=True)


if __name__ == "__main__":
    sys.exit(main())
