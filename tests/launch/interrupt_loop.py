#!/usr/bin/env python3
"""Interrupts the real version_changelog many times, at random moments, against tools that
leave processes behind, and counts what outlived each run.

    tests/launch/interrupt_loop.py --program build/dev/bin/version_changelog [--runs 500]
                                   [--jobs 2] [--seed N]

Each run starts the whole program (all sixteen tests) with one of these as its runner:

    writer-hang     starts a background writer into the sandbox, then hangs
    writer-exit     starts the writer, then runs the real tool, which ends
    daemon          starts the writer in a session of its own (it leaves its group), then
                    runs the real tool
    strace-writer   writer-hang under `strace -f`
    strace-tool     the real tool under `strace -f`

and sends SIGINT or SIGTERM (sometimes a second one a moment later) at a random moment
from 0 to 1.5 s after the start (0.6 s with a tool that ends, as the run may finish). Two seconds after the program has ended, a process whose
environment names the run's TMPDIR, or anything in that TMPDIR, is a leftover. Not a
CTest test: it takes minutes. Prints the seed, the counts, and every leftover; exit
status 1 when anything was left or a run did not end.
"""
import argparse
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

TOOLS = ("writer-hang", "writer-exit", "daemon", "strace-writer", "strace-tool")
HANGING = ("writer-hang", "strace-writer")
WRITER = ('while :; do mkdir -p "$QOR_HOME/veskery" 2>/dev/null && '
          'echo x >> "$QOR_HOME/veskery/late" 2>/dev/null; sleep 0.02; done')


def write_tools(scratch):
    """The runner scripts, by kind."""
    bodies = {
        "writer-hang": f"( {WRITER} ) </dev/null >/dev/null 2>&1 &\nexec sleep 120",
        "writer-exit": f'( {WRITER} ) </dev/null >/dev/null 2>&1 &\nexec "$@"',
        "daemon": f"setsid sh -c '( {WRITER} ) &' </dev/null >/dev/null 2>&1\nexec \"$@\"",
    }
    paths = {}
    for name, body in bodies.items():
        path = scratch / name
        path.write_text(f"#!/bin/sh\n{body}\n")
        path.chmod(0o755)
        paths[name] = str(path)
    strace = shutil.which("strace")
    if strace:
        paths["strace-writer"] = f"{strace} -f -o /dev/null {paths['writer-hang']}"
        paths["strace-tool"] = f"{strace} -f -o /dev/null"
    return paths


def processes_naming(tmpdir):
    """The processes whose environment names `tmpdir` (the tools and all they started)."""
    needle = os.fsencode(str(tmpdir))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            environ = Path(f"/proc/{entry}/environ").read_bytes()
            state = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[0]
            command = Path(f"/proc/{entry}/cmdline").read_bytes().replace(b"\0", b" ").strip()
        except OSError:
            continue
        if needle in environ and state not in ("Z", "X"):
            found.append(f"{entry} {command.decode(errors='replace')}")
    return found


def default_signals():
    """In the child: a loop started in the background (nohup, `&` without job control)
    ignores SIGINT and passes that on, and the program keeps an ignored SIGINT ignored."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def one_run(program, tools, work, rng, lock):
    """Runs the program once, interrupts it, and returns what happened."""
    tool = rng.choice([t for t in TOOLS if t in tools])
    first = rng.choice((signal.SIGINT, signal.SIGTERM))
    second = rng.choice((signal.SIGINT, signal.SIGTERM)) if rng.random() < 0.2 else None
    # The tools that end let the whole run finish in about a second: interrupted sooner.
    delay = rng.uniform(0, 1.5 if tool in HANGING else 0.6)
    threads = rng.choice(("1", "2", "4"))
    tmpdir = work / "tmp"
    tmpdir.mkdir(parents=True)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QOR_", "TEST_")) and k not in ("XML_OUTPUT_FILE", "BAZEL_TEST")}
    env.update(TMPDIR=str(tmpdir), QOR_TARGET_RUNNER=tools[tool])
    started = subprocess.Popen([program, "--test-threads", threads], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True, preexec_fn=default_signals)
    time.sleep(delay)
    sent = started.poll() is None
    if sent:
        started.send_signal(first)
        if second:
            time.sleep(rng.uniform(0.001, 0.05))
            if started.poll() is None:
                started.send_signal(second)
    try:
        _, stderr = started.communicate(timeout=60)
        hung = False
    except subprocess.TimeoutExpired:
        hung = True
        os.killpg(started.pid, signal.SIGKILL)
        _, stderr = started.communicate()
    time.sleep(2)
    processes = processes_naming(tmpdir)
    files = sorted(str(p.relative_to(tmpdir)) for p in tmpdir.rglob("*"))
    # Whatever was left must not outlive the loop.
    for line in processes:
        try:
            os.kill(int(line.split()[0]), signal.SIGKILL)
        except OSError:
            pass
    subprocess.run(["chmod", "-R", "u+rwx", str(tmpdir)], stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)
    interrupted = sent and started.returncode in (-signal.SIGINT, -signal.SIGTERM)
    return dict(tool=tool, signal=signal.Signals(first).name, second=second is not None,
                interrupted=interrupted, status=started.returncode, hung=hung,
                processes=processes, files=files, stderr=stderr.decode(errors="replace"),
                threads=threads, delay=delay)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(2**32)
    print(f"seed {seed}", flush=True)
    program = os.path.abspath(args.program)
    results = []
    lock = threading.Lock()
    with tempfile.TemporaryDirectory(prefix="interrupt-loop-") as scratch:
        scratch = Path(scratch)
        tools = write_tools(scratch)
        counter = iter(range(args.runs))

        def worker(index):
            rng = random.Random(f"{seed}-{index}")
            while True:
                with lock:
                    run = next(counter, None)
                if run is None:
                    return
                result = one_run(program, tools, scratch / f"run{run}", rng, lock)
                with lock:
                    results.append(result)
                    if result["processes"] or result["files"] or result["hung"]:
                        print(f"run {run}: LEFT {result}", flush=True)
                    if len(results) % 50 == 0:
                        print(f"{len(results)} runs", flush=True)

        workers = [threading.Thread(target=worker, args=(i,)) for i in range(args.jobs)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    interrupted = [r for r in results if r["interrupted"]]
    by = collections.Counter((r["tool"], r["signal"]) for r in interrupted)
    left_processes = sum(len(r["processes"]) for r in results)
    left_files = sum(1 for r in results if r["files"])
    sandboxes = sum(len([f for f in r["files"] if "/" not in f and not f.endswith(".qor-owner")])
                    for r in results)
    hung = sum(r["hung"] for r in results)
    print(f"runs: {len(results)}, ended by the signal: {len(interrupted)} "
          f"(a second signal in {sum(r['second'] for r in interrupted)}), "
          f"finished before the signal: {len(results) - len(interrupted) - hung}, hung: {hung}")
    for (tool, name), count in sorted(by.items()):
        print(f"  {tool:14} {name}: {count}")
    print(f"left 2 s after the end: {left_processes} processes, {sandboxes} sandboxes, "
          f"{left_files} runs with files in TMPDIR")
    return 1 if left_processes or left_files or hung else 0


if __name__ == "__main__":
    sys.exit(main())
