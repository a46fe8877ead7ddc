#!/usr/bin/env python3
"""Launches the built version_changelog the ways CI systems and wrappers really do,
and checks that its report tells the truth each time: a failure never reads as a
pass, and the run never quietly covers fewer tests than it says.

    launch.py --program PATH --shim PATH CASE   run one case (exit status 0: it held)
    launch.py --list                            print the case names

Run from the repository root: the program reads its reference text there.
"""
import argparse
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ALL_TESTS = 16
REFERENCE = "tests/fixtures/version_changelog_block_reference.txt"
SUMMARY = re.compile(r"^test result: (ok|FAILED)\. (\d+) passed; (\d+) failed; (\d+) ignored; "
                     r"(\d+) measured; (\d+) filtered out; finished in \d+\.\d\ds$", re.M)


class CaseFailed(Exception):
    pass


class CaseSkipped(Exception):
    """The case cannot run here; main() exits with SKIP_STATUS and says why."""


SKIP_STATUS = 77  # the tests' SKIP_RETURN_CODE


def check(condition, message, *details):
    if not condition:
        raise CaseFailed("\n".join([message, *[str(d) for d in details]]))


def clean_env(**changes):
    """The environment less every variable that steers the program or its tool."""
    steering = ("QOR_TEST_", "QOR_BIN_EXE_", "TEST_")
    names = {"QOR_TARGET_RUNNER", "XML_OUTPUT_FILE", "BAZEL_TEST", "NO_COLOR", "LD_PRELOAD"}
    env = {k: v for k, v in os.environ.items() if not k.startswith(steering) and k not in names}
    env.update(changes)
    return env


def text(data):
    return data.decode("utf-8", errors="surrogateescape")


class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr

    def __str__(self):
        return f"exit status {self.status}\n--- stdout ---\n{self.stdout}--- stderr ---\n{self.stderr}"

    def results(self):
        """{test name: result word} from the "test NAME ... WORD" lines."""
        return dict(re.findall(r"^test (\S+) \.\.\. (\S+)$", self.stdout, re.M))

    def summary(self):
        found = SUMMARY.findall(self.stdout)
        check(len(found) == 1, "expected one summary line", self)
        word, *counts = found[0]
        return (word, *map(int, counts))

    def section(self, name):
        """The captured output of one test as the report shows it."""
        head = f"\n---- {name} stdout ----\n"
        check(head in self.stdout, f"no output section for {name}", self)
        rest = self.stdout.split(head, 1)[1]
        return re.split(r"\n\n(?:---- \S+ stdout ----|successes:|failures:)\n", rest, 1)[0]

    def expect(self, status, passed, failed):
        """The exit status, and a report whose counts add up to every registered test."""
        check(self.status == status, f"expected exit status {status}", self)
        word = "ok" if failed == 0 else "FAILED"
        ran = passed + failed
        filtered = ALL_TESTS - ran
        check(self.summary() == (word, passed, failed, 0, 0, filtered),
              f"expected {passed} passed, {failed} failed, {filtered} filtered out", self)
        check(f"\nrunning {ran} {'test' if ran == 1 else 'tests'}\n" in self.stdout,
              f"expected the start line for {ran}", self)
        check(len(self.results()) == ran, f"expected {ran} result lines", self)


class Context:
    def __init__(self, program, shim, scratch):
        self.program, self.shim, self.scratch = program, shim, Path(scratch)

    def run(self, args=(), env=None, launcher=(), cwd=None, program=None, **popen):
        done = subprocess.run([*launcher, program or self.program, *args], env=env or clean_env(),
                              cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=240, **popen)
        return Run(done.returncode, text(done.stdout), text(done.stderr))

    def script(self, name, body):
        """An executable shell script; as QOR_TARGET_RUNNER it gets the tool and its arguments."""
        path = self.scratch / name
        path.write_text(f"#!/bin/sh\n{body}\n")
        path.chmod(0o755)
        return str(path)

    def preloaded(self, **changes):
        """The environment with the failing-setenv shim preloaded."""
        # The sanitizer runtimes want to come first; the shim only wraps two calls.
        asan = os.environ.get("ASAN_OPTIONS", "")
        asan = f"{asan}:verify_asan_link_order=0" if asan else "verify_asan_link_order=0"
        return clean_env(LD_PRELOAD=self.shim, ASAN_OPTIONS=asan, **changes)


# ---- the cases -----------------------------------------------------------------------

def sigchld_ignored(ctx):
    """An ignored SIGCHLD survives exec; the children's exit statuses must still count."""
    refusing = ctx.script("refusing_tool", 'echo "this tool refuses" >&2\nexit 3')
    done = ctx.run(env=clean_env(QOR_TARGET_RUNNER=refusing),
                   preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    # Only the test that wants a non-zero exit and some stderr passes.
    done.expect(101, passed=1, failed=ALL_TESTS - 1)
    check(done.results().get("version_remind_missing_arg_exits_nonzero") == "ok",
          "the missing-argument test should pass against a refusing tool", done)


def extra_descriptors(ctx):
    """Descriptors the launcher left open never reach the tool."""
    checker = ctx.script("descriptor_checker", """for fd in 7 9; do
    if [ -e /proc/$$/fd/$fd ]; then echo "descriptor $fd reached the tool" >&2; exit 3; fi
done
exec "$@\"""")
    launcher = ("sh", "-c", 'exec "$@" 7</etc/hostname 9>"$LAUNCH_SCRATCH/nine"', "sh")
    done = ctx.run(launcher=launcher, env=clean_env(QOR_TARGET_RUNNER=checker,
                                                    LAUNCH_SCRATCH=str(ctx.scratch)))
    done.expect(0, passed=ALL_TESTS, failed=0)


def logfile_on_a_full_device(ctx):
    """A log that cannot be written is reported once; every test still runs and counts."""
    done = ctx.run(["--logfile", "/dev/full"])
    done.expect(101, passed=ALL_TESTS, failed=0)
    check(done.stderr == "warning: `--logfile` is deprecated\n"
                        'error: cannot write the log file "/dev/full": '
                        "No space left on device (os error 28)\n",
          "expected the warning and one error on stderr", done)


def env_restore_fails(ctx):
    """A variable the guard cannot put back fails the test, beside a failure it has already."""
    original = "/launch/original/home"
    set_failure = (f'failed to set environment variable `"QOR_HOME"` to `"{original}"`:'
                   " Cannot allocate memory (os error 12)")
    cannot_restore = ctx.preloaded(QOR_HOME=original, LAUNCH_FAIL_SETENV_VALUE=original)
    done = ctx.run(["--exact", "single_step_mismatch_emits_block"], env=cannot_restore)
    done.expect(101, passed=0, failed=1)
    check(re.search(r"\nthread 'single_step_mismatch_emits_block' \(\d+\) failed at "
                    r"tests/version_changelog\.cpp:\d+:\d+:\n" + re.escape(set_failure) + "$",
                    done.section("single_step_mismatch_emits_block")),
          "a test that passed its checks must fail with the restore failure", done)

    refuses = ctx.script("refusing_tool", 'echo "refused" >&2\nexit 3')
    done = ctx.run(["--exact", "version_remind_non_semver_exits_1"],
                   env={**cannot_restore, "QOR_TARGET_RUNNER": refuses})
    done.expect(101, passed=0, failed=1)
    # The restore's failure is one of its own, at the set's position, beside the test's.
    check(re.fullmatch(r"\nthread 'version_remind_non_semver_exits_1' \(\d+\) failed at "
                       r"tests/version_changelog\.cpp:\d+:\d+:\n" + re.escape(set_failure) +
                       r"\n\nthread 'version_remind_non_semver_exits_1' "
                       r"\(\d+\) failed at [^\n]+:\nassertion `left == right` failed: "
                       r"non-semver arg must exit 1; stderr=refused\n\n  left: 3\n right: 1\n",
                       done.section("version_remind_non_semver_exits_1")),
          "a failing test keeps its own failure and reports the restore beside it", done)

    remove_failure = ("failed to remove environment variable `\"QOR_HOME\"`:"
                      " Cannot allocate memory (os error 12)")
    env = ctx.preloaded(LAUNCH_FAIL_UNSETENV_NAME="QOR_HOME")
    env.pop("QOR_HOME", None)
    done = ctx.run(["--exact", "single_step_mismatch_emits_block"], env=env)
    done.expect(101, passed=0, failed=1)
    check(done.section("single_step_mismatch_emits_block").endswith(":\n" + remove_failure + "\n"),
          "the failed removal must fail the test", done)


def one_processor_by_affinity(ctx):
    """The default thread count is that of the processors the process may use."""
    # Colour on a terminal is for one test at a time: it shows the count the program chose.
    controller, terminal = pty.openpty()
    with subprocess.Popen(["taskset", "-c", "0", ctx.program, "--exact",
                           "single_step_mismatch_emits_block"], env=clean_env(),
                          stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal) as child:
        os.close(terminal)
        seen = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # EIO: every writer has gone
                break
            if not chunk:
                break
            seen += chunk
        status = child.wait(timeout=240)
    os.close(controller)
    report = text(seen)
    check(status == 0, f"expected exit status 0, got {status}", report)
    check("test single_step_mismatch_emits_block ... \x1b[32mok\x1b[0m" in report,
          "expected the coloured result of a one-thread run", repr(report))


def sharding_needs_bazel_test(ctx):
    """The sharding variables act only when the build system that sets them runs the test."""
    status, xml = ctx.scratch / "shard-status", ctx.scratch / "report.xml"
    shard = dict(TEST_TOTAL_SHARDS="4", TEST_SHARD_INDEX="1", TEST_SHARD_STATUS_FILE=str(status),
                 XML_OUTPUT_FILE=str(xml))
    alone = ctx.run(env=clean_env(**shard))
    alone.expect(0, passed=ALL_TESTS, failed=0)
    check(not status.exists() and not xml.exists(), "files written outside the build system", alone)

    under_bazel = ctx.run(env=clean_env(BAZEL_TEST="1", **shard))
    under_bazel.expect(0, passed=4, failed=0)
    check(status.exists() and xml.exists(), "the build system's files must be written", under_bazel)


def empty_target_runner(ctx):
    """An empty runner variable counts as unset."""
    ctx.run(env=clean_env(QOR_TARGET_RUNNER="")).expect(0, passed=ALL_TESTS, failed=0)


def target_runner_not_utf8(ctx):
    """A runner that cannot be read as text fails every test and names it, rather than
    running the tool without it: a wrapper meant to fail the runs (valgrind with
    --error-exitcode) would otherwise give a pass."""
    runner = str(ctx.scratch).encode() + b"/refuse\xff --error-exitcode=99"
    env = clean_env()
    env["QOR_TARGET_RUNNER"] = runner
    done = ctx.run(env=env)
    done.expect(101, passed=0, failed=ALL_TESTS)
    message = ("the runner of `QOR_TARGET_RUNNER` must be UTF-8 text: InvalidData: "
               f'"{ctx.scratch}/refuse')
    for name in done.results():
        check(message in done.section(name), f"{name}: the failure must name the runner", done)


def vesk_missing_beside_the_program(ctx):
    """The lookup failure names the path it tried."""
    alone = ctx.scratch / "bin" / "version_changelog"
    alone.parent.mkdir()
    shutil.copy2(ctx.program, alone)
    done = ctx.run(["--exact", "single_step_mismatch_emits_block"], program=str(alone))
    done.expect(101, passed=0, failed=1)
    tried = f'"{alone.parent / "vesk"}"'
    check(tried in done.section("single_step_mismatch_emits_block"),
          f"the failure must name {tried}", done)


def reference_path_is_a_directory(ctx):
    """A reference that is not a file cannot be read, and the note says so."""
    work = ctx.scratch / "work"
    (work / REFERENCE).mkdir(parents=True)
    done = ctx.run(["--show-output", "--exact", "block_reason_matches_reference_invariants"],
                   cwd=work)
    done.expect(0, passed=1, failed=0)
    note = done.section("block_reason_matches_reference_invariants")
    check(note.startswith(f"NOTE: reference file at {REFERENCE} missing. Regenerate via `"),
          "expected the missing-reference note", done)


def ended_by_an_interrupt(ctx):
    """SIGINT to the process group (a terminal's ^C) and SIGTERM to the program alone (a CI
    system's cancel), each while a test waits on its tool and another may be starting: the
    run names the tests it interrupted, ends every tool, removes every sandbox and ends by the signal itself."""
    for signal_number, whole_group in ((signal.SIGINT, True), (signal.SIGTERM, False)):
        name = signal.Signals(signal_number).name
        work = ctx.scratch / name
        tmpdir = work / "tmp"
        tmpdir.mkdir(parents=True)
        pids = work / "tools"
        # Every tool the tests start records its pid and waits, as a hung tool would.
        runner = ctx.script(f"hang-{name}", f'echo $$ >> "{pids}"; exec sleep 120')
        program = subprocess.Popen(
            [ctx.program, "--test-threads", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=clean_env(TMPDIR=str(tmpdir), QOR_TARGET_RUNNER=runner), start_new_session=True)
        try:
            for _ in range(600):
                if pids.exists() and pids.read_text().split():
                    break
                time.sleep(0.05)
            check(pids.exists(), f"{name}: no tool started within 30 s")
            if whole_group:
                os.killpg(program.pid, signal_number)
            else:
                program.send_signal(signal_number)
            stdout, stderr = program.communicate(timeout=60)
        finally:
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
        done = Run(program.returncode, text(stdout), text(stderr))
        check(done.status == -signal_number, f"{name}: expected the run to end by {name}", done)
        check(re.search(rf"^error: the run was interrupted by {name} during test\(s\) \S",
                        done.stderr, re.M), f"{name}: expected the tests interrupted named", done)
        check(not any(tmpdir.iterdir()), f"{name}: sandboxes left behind: "
              f"{sorted(str(p.relative_to(tmpdir)) for p in tmpdir.rglob('*'))}", done)
        for pid in map(int, pids.read_text().split()):
            check(not tool_alive(pid), f"{name}: the tool {pid} outlived the run", done)


def tool_alive(pid):
    """Whether a process runs (an unreaped zombie does not)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state != "Z"


def recorded_pids(path):
    return [int(p) for p in path.read_text().split()] if path.exists() else []


def wait_for(condition, seconds, step=0.01):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def leftovers(tmpdir, pids_file):
    """What outlived a run: live processes among those recorded, and whatever is in TMPDIR."""
    alive = [pid for pid in recorded_pids(pids_file) if tool_alive(pid)]
    left = sorted(str(p.relative_to(tmpdir)) for p in tmpdir.rglob("*"))
    return alive, left


def kill_left(tmpdir, keep=lambda pid: False):
    """Kills what still runs of a case's tools: every process whose environment names
    `tmpdir` (never a process that merely took over a recorded pid), but those `keep` spares."""
    needle = os.fsencode(str(tmpdir))
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if needle in Path(f"/proc/{entry}/environ").read_bytes() and not keep(int(entry)):
                os.kill(int(entry), signal.SIGKILL)
        except OSError:
            pass


def forking_tool(ctx, name, pids, *, hang):
    """A tool that starts a background writer, which keeps writing into the sandbox (and
    makes it again when it is gone), then hangs or runs the real tool. Every process it
    starts records its pid. The writer lets go of the tool's streams, as a process meant
    to outlive its parent does: the test reads them to their end."""
    writer = (f'( echo $(sh -c \'echo $PPID\') >> "{pids}"; '
              'while :; do mkdir -p "$QOR_HOME/veskery" 2>/dev/null && '
              'echo x >> "$QOR_HOME/veskery/late" 2>/dev/null; sleep 0.05; done ) '
              '</dev/null >/dev/null 2>&1 &')
    end = "exec sleep 120" if hang else 'exec "$@"'
    # $PPID: the program, or the strace that runs the tool.
    return ctx.script(name, f'echo $$ $PPID >> "{pids}"\n{writer}\n{end}')


def interrupted_tools_that_fork(ctx):
    """A tool that leaves a background writer, interrupted by SIGTERM, or under `strace -f`
    by SIGINT, while it runs, or finishing while its writer goes on: within 2 s of the end
    no process it started runs and no sandbox is left."""
    strace = shutil.which("strace")
    check(strace, "strace is needed for this case")
    for label, signal_number, wrapped, hang in (
            ("sigterm", signal.SIGTERM, False, True),
            ("sigint-strace", signal.SIGINT, True, True),
            # Under `strace -f` a run whose writer goes on never finishes: strace waits
            # for every process it follows.
            ("finished", None, False, False)):
        work = ctx.scratch / label
        tmpdir = work / "tmp"
        tmpdir.mkdir(parents=True)
        pids = work / "pids"
        tool = forking_tool(ctx, f"tool-{label}", pids, hang=hang)
        runner = f"{strace} -f -o {work / 'trace'} {tool}" if wrapped else tool
        args = ["--exact", "single_step_mismatch_emits_block"]
        program = subprocess.Popen([ctx.program, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True,
                                   env=clean_env(TMPDIR=str(tmpdir), QOR_TARGET_RUNNER=runner))
        try:
            if signal_number:
                check(wait_for(lambda: len(recorded_pids(pids)) >= 3, 30),
                      f"{label}: the tool and its writer did not start within 30 s")
                program.send_signal(signal_number)
            stdout, stderr = program.communicate(timeout=120)
            done = Run(program.returncode, text(stdout), text(stderr))
            if signal_number:
                check(done.status == -signal_number, f"{label}: expected the end by the signal",
                      done)
            else:
                done.expect(0, passed=1, failed=0)
            time.sleep(2)
            alive, left = leftovers(tmpdir, pids)
            check(not alive and not left,
                  f"{label}: 2 s after the end, processes {alive} and files {left} are left",
                  done)
        finally:
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
            kill_left(tmpdir)


def interrupt_while_a_tool_or_a_sandbox_is_made(ctx):
    """The interrupt meets a tool that has started, or a sandbox that exists, while the
    call that made it has not yet returned (its return held back 1.5 s by strace): both
    are ended all the same, within 2 s of the end."""
    strace = shutil.which("strace")
    check(strace, "strace is needed for this case")
    for held, signal_number in (("clone3", signal.SIGTERM), ("clone3", signal.SIGINT),
                                ("mkdir", signal.SIGTERM)):
        name = f"{held}-{signal.Signals(signal_number).name}"
        work = ctx.scratch / name
        tmpdir = work / "tmp"
        tmpdir.mkdir(parents=True)
        pids = work / "pids"
        tool = ctx.script(f"hang-{name}", f'echo $$ >> "{pids}"\nexec sleep 120')
        # strace follows the tool too, and lasts as long as it: the program's end is
        # watched instead, and the report read from files.
        out, err = work / "stdout", work / "stderr"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            traced = subprocess.Popen(
                [strace, "-f", "-qq", "-o", "/dev/null", "-e", f"trace={held}",
                 "-e", f"inject={held}:delay_exit=1500000", ctx.program,
                 "--exact", "single_step_mismatch_emits_block"],
                stdout=stdout, stderr=stderr, start_new_session=True,
                env=clean_env(TMPDIR=str(tmpdir), QOR_TARGET_RUNNER=tool))
        try:
            if held == "clone3":
                check(wait_for(lambda: recorded_pids(pids), 60), f"{name}: no tool started")
                program_pid = parent_of(recorded_pids(pids)[0])
            else:
                check(wait_for(lambda: any(p.is_dir() for p in tmpdir.iterdir()), 60),
                      f"{name}: no sandbox made")
                program_pid = child_of(traced.pid)
            check(program_pid and program_pid != traced.pid, f"{name}: the program not found")
            os.kill(program_pid, signal_number)
            ended = wait_for(lambda: not tool_alive(program_pid), 60)
            done = Run(None, out.read_text(errors="replace"), err.read_text(errors="replace"))
            check(ended, f"{name}: the program did not end within 60 s", done)
            time.sleep(2)
            alive, left = leftovers(tmpdir, pids)
            check(not alive and not left,
                  f"{name}: 2 s after the end, processes {alive} and files {left} are left",
                  done)
        finally:
            if traced.poll() is None:
                os.killpg(traced.pid, signal.SIGKILL)
                traced.wait()
            kill_left(tmpdir)


def child_of(pid):
    """The first process found whose parent is `pid`."""
    for entry in os.listdir("/proc"):
        if entry.isdigit() and parent_of(int(entry)) == pid:
            return int(entry)
    return None


def parent_of(pid):
    try:
        return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    except (FileNotFoundError, ProcessLookupError):
        return None


def leftovers_after_sigkill(ctx):
    """A run ended by SIGKILL cannot clean up: its sandbox stays, with a record beside it
    that names it as the sandbox of a process now gone. The cleaner in scripts/ removes it,
    and so does the next run; neither touches the sandbox of a run still going."""
    cleaner = Path("scripts/clean-sandboxes").resolve()
    for remover in ("script", "next run"):
        work = ctx.scratch / remover.replace(" ", "-")
        tmpdir = work / "tmp"
        tmpdir.mkdir(parents=True)
        pids = work / "pids"
        tool = ctx.script(f"hang-{work.name}", f'echo $$ >> "{pids}"\nexec sleep 120')
        env = clean_env(TMPDIR=str(tmpdir), QOR_TARGET_RUNNER=tool)
        killed = subprocess.Popen([ctx.program, "--exact", "single_step_mismatch_emits_block"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        live = subprocess.Popen([ctx.program, "--exact", "sentinel_equal_no_emit"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        try:
            check(wait_for(lambda: len(recorded_pids(pids)) >= 2, 30), "the tools did not start")
            killed.kill()
            killed.wait()
            kill_left(tmpdir, keep=lambda pid: live.pid in (pid, parent_of(pid)))
            sandboxes = sorted(p.name for p in tmpdir.iterdir() if p.is_dir())
            check(len(sandboxes) == 2, f"expected two sandboxes, found {sandboxes}")
            if remover == "script":
                cleaned = subprocess.run([str(cleaner)], env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, timeout=60)
                check(cleaned.returncode == 0, "the cleaner failed", text(cleaned.stderr))
                said = text(cleaned.stdout)
            else:
                later = ctx.run(["--exact", "version_remind_missing_arg_exits_nonzero"],
                                env=clean_env(TMPDIR=str(tmpdir)))
                later.expect(0, passed=1, failed=0)
                said = later.stderr
            remaining = sorted(p.name for p in tmpdir.iterdir() if p.is_dir())
            check(len(remaining) == 1, f"{remover}: expected only the live run's sandbox, "
                  f"found {remaining}", said)
            check(remaining[0] in sandboxes, f"{remover}: the live sandbox is gone")
            gone = [s for s in sandboxes if s not in remaining][0]
            check(gone in said, f"{remover}: the removed sandbox {gone} is not named", said)
        finally:
            for process in (killed, live):
                if process.poll() is None:
                    process.kill()
                    process.wait()
            kill_left(tmpdir)


UNPRIVILEGED_USER = "qor-sandbox-test"


def as_unprivileged_user():
    """The command prefix that runs a program as a user without root's power over file
    modes: none when this is such a user already; as root, setpriv to a system user made
    for the tests when missing. Skipped, with the reason, where there is no such user."""
    if os.geteuid() != 0:
        return [], os.getuid(), os.getgid()
    import pwd
    try:
        user = pwd.getpwnam(UNPRIVILEGED_USER)
    except KeyError:
        made = subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                               "/usr/sbin/nologin", UNPRIVILEGED_USER],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            user = pwd.getpwnam(UNPRIVILEGED_USER)
        except KeyError:
            raise CaseSkipped(f"no user {UNPRIVILEGED_USER} could be made: useradd said "
                              f"{text(made.stdout).strip() or made.returncode}") from None
    setpriv = shutil.which("setpriv")
    if not setpriv:
        raise CaseSkipped("setpriv is missing")
    return ([setpriv, f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
             "--"], user.pw_uid, user.pw_gid)


def absence_checks_as_a_user(ctx):
    """As a user that modes bind (not root), a tool that hides what it must not have made
    in a folder nobody may read fails the check that expects it absent: the folder is
    unreadable, not empty."""
    prefix, uid, gid = as_unprivileged_user()
    # Everything the user runs or reads, where the user reaches it.
    home = ctx.scratch / "as-user"
    home.mkdir()
    ctx.scratch.chmod(0o755)
    program = home / "version_changelog"
    shutil.copy2(ctx.program, program)
    vesk = home / "vesk"
    shutil.copy2(Path(ctx.program).parent / "vesk", vesk)
    faults = Path(__file__).resolve().parent.parent / "faults"
    shutil.copy2(faults / "lib.sh", home / "lib.sh")
    tmpdir = home / "tmp"
    tmpdir.mkdir()
    os.chown(tmpdir, uid, gid)
    for fault, scenario, message in (
            ("hides_the_echo_commune_marker",
             "echo_commune_does_not_spawn_when_version_block_fires",
             "veskery/test-live-psyche/.more-done — version-block emission should have "
             "early-returned"),
            ("hides_a_row_in_an_unreadable_veskery", "no_perch_skips_emission",
             "/veskery must be listable: a perch the tool made there may hold a version-change "
             "row")):
        tool = home / f"{fault}.sh"
        shutil.copy2(faults / f"{fault}.sh", tool)
        done = ctx.run(["--exact", scenario], launcher=prefix, program=str(program),
                       env=clean_env(TMPDIR=str(tmpdir), QOR_BIN_EXE_vesk=str(tool),
                                     VESK_REAL=str(vesk)))
        done.expect(101, passed=0, failed=1)
        section = done.section(scenario)
        check(message in section and "\nunreadable: PermissionDenied (os error 13): " in section,
              f"{fault}: expected the check to fail on the folder it cannot read", done)
        check(not any(tmpdir.iterdir()), f"{fault}: sandboxes left in {tmpdir}", done)


# Run by CTest apart from the listed cases: it may be skipped (SKIP_STATUS).
UNLISTED_CASES = {case.__name__: case for case in (absence_checks_as_a_user,)}

CASES = {case.__name__: case for case in (
    sigchld_ignored,
    extra_descriptors,
    logfile_on_a_full_device,
    env_restore_fails,
    one_processor_by_affinity,
    sharding_needs_bazel_test,
    empty_target_runner,
    target_runner_not_utf8,
    vesk_missing_beside_the_program,
    reference_path_is_a_directory,
    ended_by_an_interrupt,
    interrupted_tools_that_fork,
    interrupt_while_a_tool_or_a_sandbox_is_made,
    leftovers_after_sigkill,
)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--shim")
    parser.add_argument("case", nargs="?", choices=sorted({**CASES, **UNLISTED_CASES}))
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if not (args.program and args.shim and args.case):
        parser.error("--program, --shim and a case are required")
    with tempfile.TemporaryDirectory(prefix="launch-") as scratch:
        try:
            {**CASES, **UNLISTED_CASES}[args.case](
                Context(os.path.abspath(args.program), os.path.abspath(args.shim), scratch))
        except CaseFailed as failure:
            print(f"{args.case}: FAILED\n{failure}", file=sys.stderr)
            return 1
        except CaseSkipped as reason:
            print(f"{args.case}: skipped: {reason}")
            return SKIP_STATUS
    print(f"{args.case}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
