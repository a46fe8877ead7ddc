#!/usr/bin/env python3
"""Black-box tests of the harness: run the demo test programs as a user does and
compare whole reports (times and thread ids normalised) with harness/tests/expected/.

    blackbox.py --demo PATH --many PATH [unittest arguments, e.g. a TestCase name]
    blackbox.py --list      print the groups (the TestCase classes), one per line
"""
import argparse
import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

EXPECTED = Path(__file__).resolve().parent / "expected"
DEMO = ""
MANY = ""

# Everything the demo registers, in registry order.
DEMO_NAMES = [
    "demo::checks::compares_text",
    "demo::checks::fails_absent_value",
    "demo::checks::fails_plain_check",
    "demo::checks::fails_required_step",
    "demo::ignored_test",
    "demo::ignored_with_reason",
    "passes",
    "prints_and_passes",
    "prints_raw_bytes",
    "throws_runtime_error",
    "throws_unknown",
]
DEMO_FAILING = [
    "demo::checks::compares_text",
    "demo::checks::fails_absent_value",
    "demo::checks::fails_plain_check",
    "demo::checks::fails_required_step",
    "prints_raw_bytes",
    "throws_runtime_error",
    "throws_unknown",
]

# What a dashboard shows of each failure: the failed check's message, whole.
DEMO_FAILURE_MESSAGES = {
    "demo::checks::compares_text":
        "assertion `left == right` failed: text differs for case 1\n"
        "  left: \"two\\tlines\\n\"\n right: \"one\""
        # What the fixed form of the console report has no room for.
        "\n left expression: got\nright expression: std::string(\"one\")",
    "demo::checks::fails_absent_value": "required value is absent",
    "demo::checks::fails_plain_check": "assertion failed: answer == 42\n  left: 41\n right: 42",
    "demo::checks::fails_required_step":
        "config file must exist: NotFound (os error 2): open \"/nowhere/file\": "
        "No such file or directory",
    "prints_raw_bytes": "after raw bytes",
    "throws_runtime_error": "the test threw an exception of type std::runtime_error: \"disk on fire\"",
    "throws_unknown": "the test threw an exception of type int",
}


def sibling(name):
    """A program built beside the demo."""
    path = Path(DEMO).parent / name
    if not path.exists():
        raise AssertionError(f"{path} is not built: build the target {name}")
    return str(path)


def clean_env(**changes):
    """The environment without any of the harness's own variables, plus `changes`."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QOR_TEST_") and not k.startswith("TEST_")
           and k not in ("XML_OUTPUT_FILE", "BAZEL_TEST", "NO_COLOR")}
    env.update(changes)
    return env


def run(program, *args, env=None, stdout=subprocess.PIPE, limits=()):
    """Runs `program`; `limits` are (resource, soft and hard value) pairs it starts under."""
    def set_limits():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
    return subprocess.run([program, *args], stdout=stdout, stderr=subprocess.PIPE,
                          env=env if env is not None else clean_env(), timeout=120,
                          preexec_fn=set_limits if limits else None)


def sanitizer_of(program):
    """"asan" or "tsan" when `program` is built with that sanitizer, whose runtime handles
    heap and signals; None otherwise."""
    linked = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    found = re.search(r"lib([at]san)", linked)
    return found.group(1) if found else None


def sanitized(program):
    """Whether `program` is built with a sanitizer."""
    return sanitizer_of(program) is not None


def run_on_terminal(program, *args, env):
    """The program's stdout when it is a terminal (a pseudo-terminal read to its end)."""
    import pty
    leader, follower = pty.openpty()
    with subprocess.Popen([program, *args], stdout=follower, stderr=subprocess.DEVNULL,
                          env=env) as child:
        os.close(follower)
        chunks = []
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # EIO once the child has closed its side
                break
            if not chunk:
                break
            chunks.append(chunk)
        child.wait(timeout=120)
    os.close(leader)
    return text(b"".join(chunks))


def text(data):
    # Reports pass captured bytes on as they are: keep ill-formed UTF-8 comparable.
    return data.decode("utf-8", errors="surrogateescape")


def normalise(report):
    report = re.sub(r"finished in \d+\.\d\ds", "finished in {TIME}s", report)
    return re.sub(r"' \(\d+\) failed at", "' ({TID}) failed at", report)


def expected(name):
    return (EXPECTED / name).read_text(encoding="utf-8", errors="surrogateescape")


def result_lines(report):
    return [line for line in report.splitlines() if line.startswith("test ") and " ... " in line]


class PrettyReport(unittest.TestCase):
    def test_whole_report_one_thread_at_a_time(self):
        done = run(DEMO, "--test-threads", "1")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr), "")
        self.assertEqual(normalise(text(done.stdout)), expected("pretty_one_thread.txt"))

    def test_parallel_run_reports_the_same_results(self):
        serial = text(run(DEMO, "--test-threads", "1").stdout)
        for threads in ("4", None):
            args = ("--test-threads", threads) if threads else ()
            done = run(DEMO, *args)
            report = text(done.stdout)
            self.assertEqual(done.returncode, 101)
            self.assertEqual(sorted(result_lines(report)), sorted(result_lines(serial)))
            # The sorted name list and the summary do not depend on the order of finishing.
            tail = lambda r: normalise(r[r.rindex("\nfailures:\n"):])
            self.assertEqual(tail(report), tail(serial))
            self.assertTrue(report.startswith("\nrunning 11 tests\n"), report)

    def test_show_output_adds_a_successes_section(self):
        done = run(DEMO, "--test-threads", "1", "--show-output", "--exact", "passes",
                   "prints_and_passes")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(normalise(text(done.stdout)), expected("pretty_show_output.txt"))

    def test_colour_always_colours_the_result_words(self):
        done = run(DEMO, "--color", "always", "--exact", "passes", "demo::ignored_test",
                   "throws_unknown")
        report = text(done.stdout)
        for coloured in ("\x1b[32mok\x1b[0m", "\x1b[33mignored\x1b[0m", "\x1b[31mFAILED\x1b[0m"):
            self.assertIn(coloured, report)
        plain = text(run(DEMO, "--exact", "passes").stdout)
        self.assertNotIn("\x1b[", plain)

    def test_colour_auto_follows_the_terminal_and_no_color(self):
        coloured = "\x1b[32mok\x1b[0m"
        cases = [  # (arguments, NO_COLOR or None, coloured?)
            (["--test-threads", "1"], None, True),
            (["--test-threads", "1"], "1", False),
            (["--test-threads", "1"], "", True),  # empty counts as unset
            (["--test-threads", "1", "--color", "always"], "1", True),  # asked for explicitly
            (["--test-threads", "2"], None, False),  # several tests at once
        ]
        for args, no_color, expect in cases:
            env = clean_env() if no_color is None else clean_env(NO_COLOR=no_color)
            report = run_on_terminal(DEMO, *args, "--exact", "passes", env=env)
            self.assertEqual(coloured in report, expect, (args, no_color, report))


class TerseReport(unittest.TestCase):
    def test_wraps_after_87_results_and_lists_failures(self):
        for args in (("-q", "--test-threads", "1"), ("--format", "terse", "--test-threads", "1")):
            done = run(MANY, *args)
            self.assertEqual(done.returncode, 101)
            self.assertEqual(normalise(text(done.stdout)), expected("terse_many.txt"))


def json_lines(done):
    return [json.loads(line) for line in text(done.stdout).splitlines()]


class JsonReport(unittest.TestCase):
    def test_every_line_is_an_event_object(self):
        done = run(DEMO, "--experimental", "--format", "json", "--test-threads", "1")
        self.assertEqual(done.returncode, 101)
        events = json_lines(done)
        self.assertEqual(events[0], {"type": "suite", "event": "started", "test_count": 11})
        finished = {e["name"]: e for e in events if e["type"] == "test" and e["event"] != "started"}
        started = [e["name"] for e in events if e["type"] == "test" and e["event"] == "started"]
        self.assertEqual(started, DEMO_NAMES)
        self.assertEqual(sorted(n for n, e in finished.items() if e["event"] == "failed"),
                         DEMO_FAILING)
        self.assertEqual(finished["passes"], {"type": "test", "name": "passes", "event": "ok"})
        self.assertEqual(finished["demo::ignored_with_reason"]["message"], "needs a network")
        raw = finished["prints_raw_bytes"]["stdout"]
        self.assertTrue(raw.startswith("raw \ufffd\ufffd ctl\x01 <a href=\"x\">&amp; ]]>\n"), raw)
        self.assertRegex(raw, r"\nthread 'prints_raw_bytes' \(\d+\) failed at "
                              r"harness/tests/demo\.cpp:\d+:\d+:\nafter raw bytes\n$")
        summary = events[-1]
        self.assertIsInstance(summary.pop("exec_time"), float)
        self.assertEqual(summary, {"type": "suite", "event": "failed", "passed": 2, "failed": 7,
                                   "ignored": 2, "measured": 0, "filtered_out": 0})

    def test_passing_run_and_report_time(self):
        done = run(DEMO, "--experimental", "--format=json", "--report-time", "--exact", "passes")
        self.assertEqual(done.returncode, 0)
        events = json_lines(done)
        self.assertEqual([e["event"] for e in events], ["started", "started", "ok", "ok"])
        self.assertIsInstance(events[2]["exec_time"], float)
        self.assertEqual(events[-1]["filtered_out"], 10)


class JunitReport(unittest.TestCase):
    def check_document(self, path):
        lint = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True)
        self.assertEqual(lint.returncode, 0, text(lint.stderr))
        from junitparser import JUnitXml, Failure, Skipped
        xml = JUnitXml.fromfile(str(path))
        suites = list(xml)
        self.assertEqual(len(suites), 1)
        suite = suites[0]
        self.assertEqual((suite.name, suite.tests, suite.failures, suite.skipped, suite.errors),
                         ("test", 11, 7, 2, 0))
        cases = {case.name: case for case in suite}
        self.assertEqual(sorted(cases), sorted(DEMO_NAMES))
        for name, case in cases.items():
            self.assertEqual(case.classname, "integration")
            kinds = [type(r) for r in case.result]
            if name in DEMO_FAILING:
                self.assertEqual(kinds, [Failure], name)
                self.assertEqual(case.result[0].type, "assert")
                self.assertEqual(case.result[0].message, DEMO_FAILURE_MESSAGES[name], name)
            elif name.startswith("demo::ignored"):
                self.assertEqual(kinds, [Skipped], name)
            else:
                self.assertEqual(kinds, [], name)
        raw = cases["prints_raw_bytes"].system_out
        self.assertTrue(raw.startswith("raw \ufffd\ufffd ctl\ufffd <a href=\"x\">&amp; ]]>\n"), raw)
        self.assertIn("failed at harness/tests/demo.cpp:", raw)

    def test_junit_format_is_a_valid_document(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "report.xml"
            with open(path, "wb") as out:
                done = run(DEMO, "--experimental", "--format", "junit", stdout=out)
            self.assertEqual(done.returncode, 101)
            self.check_document(path)

    def test_xml_output_file_is_written_beside_the_console_report(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "out.xml"
            done = run(DEMO, "--test-threads", "1",
                       env=clean_env(BAZEL_TEST="1", XML_OUTPUT_FILE=str(path)))
            self.assertEqual(done.returncode, 101)
            self.assertEqual(normalise(text(done.stdout)), expected("pretty_one_thread.txt"))
            self.check_document(path)


class CommandLine(unittest.TestCase):
    def test_errors_stop_before_any_test(self):
        cases = [
            (["--frobnicate"], {}, "Unrecognized option: 'frobnicate'"),
            (["passes", "--test-threads"], {}, "Argument to option 'test-threads' missing"),
            (["--exact", "--exact"], {}, "Option 'exact' given more than once"),
            (["--list=1"], {}, "Option 'list' does not take an argument"),
            (["--test-threads", "0"], {}, "argument for --test-threads must not be 0"),
            (["--ignored", "--include-ignored"], {},
             "the options --include-ignored and --ignored are mutually exclusive"),
            (["--color", "pink"], {}, "argument for --color must be auto, always, or never (was pink)"),
            (["--format", "tap"], {},
             "argument for --format must be pretty, terse, json or junit (was tap)"),
            (["--format", "junit"], {},
             "the format `junit` is only accepted in the experimental mode (--experimental)"),
            (["--shuffle"], {},
             "the option `--shuffle` is only accepted in the experimental mode (--experimental)"),
            ([], {"QOR_TEST_THREADS": "many"},
             "QOR_TEST_THREADS is set to `many`; it should be a positive integer"),
            ([], {"QOR_TEST_THREADS": "0"},
             "QOR_TEST_THREADS is set to `0`; it should be a positive integer"),
            # Outside text that would set the window title or clear the screen is escaped.
            (["--\x1b]0;OWNED\x07"], {}, "Unrecognized option: '\\x1b]0;OWNED\\x07'"),
            ([], {"QOR_TEST_THREADS": "\x1b[2J\u202e"},
             "QOR_TEST_THREADS is set to `\\x1b[2J\\u202e`; it should be a positive integer"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args, env=env):
                done = run(DEMO, *args, env=clean_env(**env))
                self.assertEqual(done.returncode, 101)
                self.assertEqual(text(done.stderr), f"error: {message}\n")
                self.assertEqual(text(done.stdout), "")

    def test_selection_and_summary(self):
        cases = [
            (["pass"], 0, ["passes", "prints_and_passes"], 9),
            (["--exact", "pass"], 0, [], 11),
            (["--exact", "passes", "throws_unknown"], 101, ["passes", "throws_unknown"], 9),
            (["--skip", "demo", "--skip", "throws", "--skip", "raw"], 0,
             ["passes", "prints_and_passes"], 9),
            (["--ignored"], 0, ["demo::ignored_test", "demo::ignored_with_reason"], 9),
            (["--include-ignored", "demo::ignored"], 0,
             ["demo::ignored_test", "demo::ignored_with_reason"], 9),
        ]
        for args, status, ran, filtered in cases:
            with self.subTest(args=args):
                done = run(DEMO, "--test-threads", "1", *args)
                report = text(done.stdout)
                self.assertEqual(done.returncode, status, report)
                lines = result_lines(report)
                self.assertEqual([l.split(" ")[1] for l in lines], ran)
                self.assertTrue(all(not l.endswith("ignored") for l in lines), report)
                count = len(ran)
                self.assertIn(f"\nrunning {count} {'test' if count == 1 else 'tests'}\n", report)
                self.assertIn(f"; {filtered} filtered out; ", report)

    def test_bench_reports_every_test_as_ignored(self):
        done = run(DEMO, "--bench")
        self.assertEqual(done.returncode, 0)
        lines = result_lines(text(done.stdout))
        self.assertEqual(len(lines), 11)
        self.assertTrue(all(" ... ignored" in l for l in lines), lines)
        self.assertIn("0 passed; 0 failed; 11 ignored;", text(done.stdout))

    def test_list_prints_names_in_registry_order(self):
        done = run(DEMO, "--list")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(text(done.stdout), expected("list.txt"))
        one = run(DEMO, "--list", "--exact", "passes")
        self.assertEqual(text(one.stdout), "passes: test\n\n1 test, 0 benchmarks\n")
        none = run(DEMO, "--list", "nothing-matches")
        self.assertEqual(text(none.stdout), "0 tests, 0 benchmarks\n")

    def test_help_prints_usage_and_runs_nothing(self):
        for flag in ("-h", "--help"):
            done = run(DEMO, flag, "--test-threads", "0")
            self.assertEqual(done.returncode, 0)
            self.assertTrue(text(done.stdout).startswith(f"Usage: {DEMO} [OPTIONS] [FILTERS...]\n"))
            self.assertNotIn("\nrunning ", text(done.stdout))


class Experimental(unittest.TestCase):
    def test_ensure_time_fails_tests_over_their_critical_time(self):
        done = run(DEMO, "--experimental", "--ensure-time", "--exact", "passes",
                   env=clean_env(QOR_TEST_TIME_INTEGRATION="0,0"))
        self.assertEqual(done.returncode, 101)
        self.assertIn("\ntest passes ... FAILED (time limit exceeded)\n", text(done.stdout))

    def test_shuffle_seed_fixes_a_shown_order(self):
        orders = []
        for args, env in ((["--shuffle-seed", "3"], {}), ([], {"QOR_TEST_SHUFFLE_SEED": "3"})):
            done = run(MANY, "--experimental", "--test-threads", "1", *args, env=clean_env(**env))
            report = text(done.stdout)
            self.assertTrue(report.startswith("\nrunning 100 tests (shuffle seed: 3)\n"), report)
            orders.append([l.split(" ")[1] for l in result_lines(report)])
        self.assertEqual(orders[0], orders[1])
        self.assertNotEqual(orders[0], sorted(orders[0]))
        self.assertEqual(sorted(orders[0]), [f"many::t{i:03}" for i in range(100)])

    def test_fail_fast_starts_nothing_after_a_failure_and_names_what_did_not_run(self):
        done = run(DEMO, "--experimental", "--fail-fast", "--test-threads", "1")
        self.assertEqual(done.returncode, 101)
        report = text(done.stdout)
        self.assertEqual([l.split(" ")[1] for l in result_lines(report)],
                         ["demo::checks::compares_text"])
        not_run = "".join(f"    {name}\n" for name in DEMO_NAMES[1:])
        self.assertIn(f"\nnot run (the run stopped early):\n{not_run}\ntest result: FAILED. "
                      "0 passed; 1 failed; 0 ignored;", report)

    def test_fail_fast_junit_counts_every_selected_test(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "report.xml"
            with open(path, "wb") as out:
                done = run(DEMO, "--experimental", "--fail-fast", "--format", "junit",
                           "--test-threads", "1", stdout=out)
            self.assertEqual(done.returncode, 101)
            from junitparser import JUnitXml, Skipped
            suite = list(JUnitXml.fromfile(str(path)))[0]
            self.assertEqual((suite.tests, suite.failures, suite.skipped), (11, 1, 10))
            cases = {case.name: case for case in suite}
            self.assertEqual(sorted(cases), sorted(DEMO_NAMES))
            skipped = [case.result[0] for case in cases.values() if case.result and
                       isinstance(case.result[0], Skipped)]
            self.assertEqual(len(skipped), 10)


class Capture(unittest.TestCase):
    def test_output_is_shown_only_for_failures_while_captured(self):
        for env in ({}, {"QOR_TEST_NOCAPTURE": "0"}):
            done = run(DEMO, "--test-threads", "1", "--exact", "prints_and_passes",
                       env=clean_env(**env))
            self.assertNotIn("printed by a passing test", text(done.stdout))
            self.assertEqual(text(done.stderr), "")

    def test_no_capture_prints_in_place_and_reports_failures_on_stderr(self):
        for args, env in ((["--no-capture"], {}), (["--nocapture"], {}),
                          ([], {"QOR_TEST_NOCAPTURE": "1"})):
            with self.subTest(args=args, env=env):
                done = run(DEMO, "--test-threads", "1", *args, "--exact", "prints_and_passes",
                           "demo::checks::fails_plain_check", env=clean_env(**env))
                self.assertEqual(done.returncode, 101)
                self.assertEqual(normalise(text(done.stdout)), expected("pretty_no_capture.txt"))
                self.assertRegex(text(done.stderr),
                                 r"^\nthread 'demo::checks::fails_plain_check' \(\d+\) failed at "
                                 r"harness/tests/demo\.cpp:\d+:\d+:\nassertion failed: answer == 42\n"
                                 r"  left: 41\n right: 42\n"
                                 r"and on stderr\n$")


class ReportDestination(unittest.TestCase):
    """A machine-readable report on stdout holds nothing else; --out puts the report in a file."""

    PREAMBLE = b"printed before the run\n"  # by the demo's main, before the report
    PAST_THE_CAPTURE = ["printf, flushed", "written to descriptor 1", "printed by a child",
                        "printf, left in the buffer"]

    def run_printing(self, *args):
        return run(sibling("harness_demo_ends"), "--include-ignored", "--test-threads", "1",
                   "--exact", "passes", "prints_past_the_capture", "--experimental", *args)

    def assert_junit(self, document):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "report.xml"
            path.write_bytes(document)
            lint = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True)
            self.assertEqual(lint.returncode, 0, text(lint.stderr) + text(document))
            from junitparser import JUnitXml
            suite = list(JUnitXml.fromfile(str(path)))[0]
            self.assertEqual((suite.tests, suite.failures), (2, 0))

    def test_output_past_the_capture_goes_to_stderr_beside_a_report_on_stdout(self):
        for fmt in ("junit", "json"):
            with self.subTest(format=fmt):
                done = self.run_printing("--format", fmt)
                self.assertEqual(done.returncode, 0, text(done.stderr))
                self.assertTrue(done.stdout.startswith(self.PREAMBLE), done.stdout)
                report = done.stdout[len(self.PREAMBLE):]
                if fmt == "junit":
                    self.assert_junit(report)
                else:
                    events = [json.loads(line) for line in text(report).splitlines()]
                    self.assertEqual(events[-1]["event"], "ok")
                self.assertEqual(text(done.stderr).splitlines(), self.PAST_THE_CAPTURE)

    def test_out_writes_the_report_to_a_file_and_leaves_stdout_to_the_tests(self):
        with tempfile.TemporaryDirectory() as tmp:
            xml = Path(tmp) / "report.xml"
            done = self.run_printing("--format", "junit", "--out", str(xml))
            self.assertEqual(done.returncode, 0, text(done.stderr))
            self.assertEqual(text(done.stdout).splitlines(),
                             ["printed before the run"] + self.PAST_THE_CAPTURE)
            self.assert_junit(xml.read_bytes())
            # Any format, the short form too: the report as stdout would have shown it.
            pretty = Path(tmp) / "report.txt"
            done = run(DEMO, "--test-threads", "1", "-o", str(pretty))
            self.assertEqual(done.returncode, 101)
            self.assertEqual(done.stdout, b"")
            self.assertEqual(normalise(text(pretty.read_bytes())), expected("pretty_one_thread.txt"))

    def test_a_report_file_that_cannot_be_made_or_written_fails_the_run(self):
        done = run(DEMO, "--out", "/nonexistent/report.xml")
        self.assertEqual((done.returncode, done.stdout), (101, b""))
        self.assertEqual(text(done.stderr), 'error: cannot create the report file '
                         '"/nonexistent/report.xml": No such file or directory (os error 2)\n')
        done = run(DEMO, "--out", "/dev/full", "passes")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr), 'error: cannot write the report file "/dev/full": '
                         'No space left on device (os error 28)\n')


class Sharding(unittest.TestCase):
    def test_shards_together_run_every_test_once(self):
        for total in (1, 3, 7):
            seen = []
            for index in range(total):
                with tempfile.TemporaryDirectory() as tmp:
                    status = Path(tmp) / "status"
                    if index == 1:
                        status.write_text("kept")  # touched, not truncated
                    env = clean_env(BAZEL_TEST="1", TEST_TOTAL_SHARDS=str(total),
                                    TEST_SHARD_INDEX=str(index), TEST_SHARD_STATUS_FILE=str(status))
                    done = run(MANY, "--test-threads", "2", env=env)
                    self.assertEqual(status.read_text(), "kept" if index == 1 else "")
                report = text(done.stdout)
                names = [l.split(" ")[1] for l in result_lines(report)]
                self.assertIn(f"; {100 - len(names)} filtered out; ", report)
                seen += names
            self.assertEqual(sorted(seen), [f"many::t{i:03}" for i in range(100)])

    def test_invalid_shard_settings_stop_the_run(self):
        done = run(MANY, env=clean_env(BAZEL_TEST="1", TEST_TOTAL_SHARDS="2", TEST_SHARD_INDEX="5"))
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr), "error: TEST_SHARD_INDEX is set to `5`; it should be "
                                            "a number below TEST_TOTAL_SHARDS (2)\n")
        self.assertEqual(text(done.stdout), "")


class Logfile(unittest.TestCase):
    def test_logfile_is_deprecated_but_written(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = Path(tmp) / "run.log"
            done = run(DEMO, "--test-threads", "1", "--logfile", str(log))
            self.assertEqual(done.returncode, 101)
            self.assertEqual(text(done.stderr), "warning: `--logfile` is deprecated\n")
            self.assertEqual(normalise(text(done.stdout)), expected("pretty_one_thread.txt"))
            self.assertEqual(log.read_text(), expected("logfile.txt"))

    def test_log_write_failure_is_reported_once_and_every_test_still_runs(self):
        done = run(DEMO, "--test-threads", "1", "--logfile", "/dev/full")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(normalise(text(done.stdout)), expected("pretty_one_thread.txt"))
        self.assertEqual(text(done.stderr), "warning: `--logfile` is deprecated\n"
                                            'error: cannot write the log file "/dev/full": '
                                            "No space left on device (os error 28)\n")

    def test_log_over_the_file_size_limit_is_a_write_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = Path(tmp) / "run.log"
            done = run(DEMO, "--test-threads", "1", "--logfile", str(log),
                       limits=[(resource.RLIMIT_FSIZE, 100)])
        self.assertEqual(done.returncode, 101, text(done.stderr))
        self.assertEqual(normalise(text(done.stdout)), expected("pretty_one_thread.txt"))
        self.assertEqual(text(done.stderr), "warning: `--logfile` is deprecated\n"
                                            f'error: cannot write the log file "{log}": '
                                            "File too large (os error 27)\n")

    def test_log_that_cannot_be_created_fails_the_run_after_every_test(self):
        done = run(DEMO, "--test-threads", "1", "--logfile", "/nonexistent-dir/run.log")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(normalise(text(done.stdout)), expected("pretty_one_thread.txt"))
        self.assertEqual(text(done.stderr), "warning: `--logfile` is deprecated\n"
                                            'error: cannot create the log file '
                                            '"/nonexistent-dir/run.log": '
                                            "No such file or directory (os error 2)\n")


class Registration(unittest.TestCase):
    def test_a_test_left_out_of_the_registry_stops_the_program(self):
        program = sibling("harness_demo_unregistered")
        for args in ([], ["--list"], ["--exact", "kept"], ["--test-threads", "1"]):
            with self.subTest(args=args):
                done = run(program, *args)
                self.assertEqual(done.returncode, 101)
                self.assertEqual(text(done.stdout), "")
                self.assertRegex(text(done.stderr),
                                 r"^error: the test `left_out` \(harness/tests/demo_unregistered"
                                 r"\.cpp:10:10\) is defined but missing from the registry\n$")


def alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


EXITED = "error: the process exited during test(s) {}\n"
RECEIVED = "error: the process received {} during test(s) {}\n"
ABORTED = RECEIVED.replace("{}", "SIGABRT (Aborted)", 1)
SEGFAULT = RECEIVED.replace("{}", "SIGSEGV (Segmentation fault)", 1)


class UnexpectedEnd(unittest.TestCase):
    """Tests that end the process their own way: the run fails and names them."""

    def test_the_run_fails_and_names_the_test_with_its_output(self):
        cases = [  # (test, more arguments, status, error line, what the test printed)
            ("exits_with_0", [], 101, EXITED, "about to exit"),
            ("exits_with_0", ["--test-threads", "1"], 101, EXITED, "about to exit"),
            ("exits_with_3", [], 101, EXITED, "about to exit"),
            ("quick_exits", [], 101, EXITED, "about to exit"),
            ("aborts", [], -signal.SIGABRT, ABORTED, "about to abort"),
            ("terminates", [], -signal.SIGABRT, ABORTED, "about to terminate"),
            ("throws_during_unwinding", [], -signal.SIGABRT, ABORTED, "about to throw twice"),
            ("throws_on_a_helper_thread", [], -signal.SIGABRT, ABORTED,
             "about to throw on a helper thread"),
            ("overflows_the_stack", [], -signal.SIGSEGV, SEGFAULT, "about to recurse"),
            ("overflows_the_stack", ["--experimental", "--run-in-main-thread"], -signal.SIGSEGV,
             SEGFAULT, "about to recurse"),
        ]
        for name, args, status, error, printed in cases:
            with self.subTest(name=name, args=args):
                done = run(sibling("harness_demo_ends"), "--include-ignored", "--exact", name,
                           *args)
                err = text(done.stderr)
                line = error.format(name)
                self.assertIn(line, err)
                self.assertIn(f"\n---- {name} stdout ----\n{printed}\n", err[err.index(line):])
                if error == ABORTED:  # then the handler the program had before the run
                    self.assertIn("\nthe program's own SIGABRT handler ran\n",
                                  err[err.index(line):])
                if "Sanitizer:" in err:  # its handler takes the signal after the report
                    self.assertNotEqual(done.returncode, 0, err)
                else:
                    self.assertEqual(done.returncode, status, err)

    def test_an_exit_after_a_failure_does_not_pass_the_run(self):
        done = run(sibling("harness_demo_ends"), "--include-ignored", "--test-threads", "1",
                   "--exact", "a_fails", "exits_with_0", "passes")
        self.assertEqual(done.returncode, 101)
        self.assertIn("\ntest a_fails ... FAILED\ntest exits_with_0 ... ", text(done.stdout))
        self.assertIn(EXITED.format("exits_with_0"), text(done.stderr))

    def test_an_exit_handler_a_test_registered_does_not_pass_a_failed_run(self):
        done = run(sibling("harness_demo_ends"), "--include-ignored", "--test-threads", "1",
                   "--exact", "a_fails", "registers_an_exit_handler")
        self.assertIn("\ntest result: FAILED. 1 passed; 1 failed;", text(done.stdout))
        self.assertEqual(done.returncode, 101)

    def test_the_report_names_the_test_whose_thread_ended_the_process(self):
        cases = [  # (tests, status, error line, the test whose output is shown)
            (["a_waits_beside_an_end", "crashes_after_a_moment"], -signal.SIGABRT,
             RECEIVED.format("SIGABRT (Aborted)",
                             "crashes_after_a_moment, a_waits_beside_an_end"),
             "crashes_after_a_moment"),
            # The thread of a test that has finished: no running test is blamed.
            (["a_waits_beside_an_end", "leaves_a_thread_that_exits"], 101,
             'error: the process exited on thread "leaves_a_thread", not known to belong to a '
             "running test; test(s) running: a_waits_beside_an_end\n", "a_waits_beside_an_end"),
        ]
        for tests, status, error, shown in cases:
            with self.subTest(tests=tests):
                done = run(sibling("harness_demo_ends"), "--include-ignored", "--test-threads",
                           "2", "--exact", *tests)
                err = text(done.stderr)
                self.assertIn(error, err)
                self.assertIn(f"\n---- {shown} stdout ----\n", err)
                if "Sanitizer:" not in err:
                    self.assertEqual(done.returncode, status, err)

    def test_output_is_shown_when_the_heap_breaks_inside_its_capture(self):
        program = sibling("harness_demo_ends")
        if sanitized(program):
            self.skipTest("a sanitizer catches the corruption before the allocator does")
        done = run(program, "--include-ignored", "--exact", "corrupts_the_heap_while_printing")
        err = text(done.stderr)
        self.assertEqual(done.returncode, -signal.SIGABRT, err)
        self.assertIn(ABORTED.format("corrupts_the_heap_while_printing") +
                      "\n---- corrupts_the_heap_while_printing stdout ----\n"
                      "about to corrupt the heap\n", err)

    def test_a_normal_run_is_unchanged_and_follows_what_main_printed_before_it(self):
        program = sibling("harness_demo_ends")
        done = run(program, "--test-threads", "1", "--exact", "passes",
                   "forks_children_that_end_their_own_way")
        # The forked child's abort reaches the program's own handler, and nothing else.
        self.assertEqual(text(done.stderr), "the program's own SIGABRT handler ran\n")
        self.assertEqual(normalise(text(done.stdout)),
                         "printed before the run\n\nrunning 2 tests\n"
                         "test forks_children_that_end_their_own_way ... ok\n"
                         "test passes ... ok\n\n"
                         "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
                         f"{listed_count(program) - 2} filtered out; finished in {{TIME}}s\n\n")
        self.assertEqual(done.returncode, 0)


class ReplacedStreams(unittest.TestCase):
    """A test replaces std::cout's buffer while others print: it works when it runs alone,
    fails saying why otherwise, and never ends the run."""

    REPLACED = ("the test replaced the buffer of std::cout while other tests were running, so "
                "their output could go into it: the harness put its own back. A test that "
                "replaces the buffer of a standard stream must run alone: give it `.exclusive = "
                "true`")
    UNKNOWN = "the buffer of std::cout was replaced while tests ran side by side, so their"

    def run_beside_printers(self, test):
        return run(sibling("harness_demo_ends"), "--include-ignored", "--test-threads", "3",
                   "--exact", test, "then_prints_a_while", "then_prints_a_while_too")

    def test_an_exclusive_test_may_replace_it(self):
        for attempt in range(3):
            done = self.run_beside_printers("replaces_cout_alone")
            self.assertEqual(done.returncode, 0, text(done.stdout) + text(done.stderr))

    def test_beside_others_it_is_put_back_and_its_test_fails_saying_why(self):
        for attempt in range(3):
            done = self.run_beside_printers("replaces_cout_beside_others")
            out = text(done.stdout)
            # Unless the tests happened not to meet, the one that replaced it fails, saying
            # why, and the others pass. Where AddressSanitizer keeps frames on the heap, no
            # test's stack holds the buffer: every test that ran then fails.
            self.assertIn(done.returncode, (0, 101), out + text(done.stderr))
            if done.returncode == 101:
                self.assertIn("\ntest replaces_cout_beside_others ... FAILED\n", out)
            if self.UNKNOWN in out:
                self.assertTrue(sanitized(sibling("harness_demo_ends")), out)
                continue
            self.assertIn("\ntest then_prints_a_while ... ok\n", out)
            self.assertIn("\ntest then_prints_a_while_too ... ok\n", out)
            if done.returncode == 101:
                self.assertIn(self.REPLACED, out)

    def test_a_buffer_left_replaced_is_put_back(self):
        done = run(sibling("harness_demo_ends"), "--include-ignored", "--test-threads", "1",
                   "--exact", "replaces_cout_and_fails_before_putting_it_back",
                   "then_prints_a_while")
        out = text(done.stdout)
        self.assertEqual(done.returncode, 101, out + text(done.stderr))
        self.assertIn("\nfailed with the buffer replaced\n", out)
        self.assertIn(":\nthe test left the buffer of std::cout replaced when it ended: the "
                      "harness put its own back\n", out)
        self.assertIn("\ntest then_prints_a_while ... ok\n", out)


class StrayChecks(unittest.TestCase):
    """Checks that fail on a thread no test is known to own: the run ends with a report
    and status 101."""

    def assert_reported(self, name, check, err):
        source = (Path(__file__).resolve().parent / "demo_ends.cpp").read_text()
        line = source[:source.index(check, source.index(f"QOR_TEST({name}"))].count("\n") + 1
        self.assertRegex(err, rf"error: a check failed at harness/tests/demo_ends\.cpp:{line}:\d+ "
                              rf'on thread "{name[:15]}" \(\d+\), not known to belong to a '
                              r"running test:\nassertion `left == right` failed: on a plain "
                              r"thread\n  left: 1\n right: 2\n")

    def test_a_soft_check_is_reported_and_fails_the_finished_run(self):
        name = "unowned_soft_check"
        done = run(sibling("harness_demo_ends"), "--include-ignored", "--exact", name, "passes")
        err = text(done.stderr)
        self.assert_reported(name, "QOR_SOFT_CHECK_EQ", err)
        self.assertTrue(err.endswith("error: 1 check failed on threads not known to belong to "
                                     "a running test (reported above)\n"), err)
        self.assertIn("\ntest result: ok. 2 passed;", text(done.stdout))
        self.assertEqual(done.returncode, 101)

    def test_a_fatal_check_ends_the_process_naming_the_test(self):
        # ReportsAfterAnEnd checks the machine-readable reports of such an end.
        name = "unowned_fatal_check"
        done = run(sibling("harness_demo_ends"), "--include-ignored", "--exact", name)
        err = text(done.stderr)
        self.assert_reported(name, "QOR_CHECK_EQ", err)
        self.assertIn(f"error: a failed check ended the process during test(s) {name}\n\n"
                      f"---- {name} stdout ----\nabout to fail on a plain thread\n", err)
        self.assertEqual(done.returncode, 101, err)


def no_core_files():
    """In a child before exec: a signal whose default dumps core (SIGQUIT) leaves no file."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Interrupt(unittest.TestCase):
    """SIGINT to the group (a terminal's Ctrl-C), SIGTERM to the pid (a CI system's)."""

    def interrupt(self, send):
        with tempfile.TemporaryDirectory() as tmp:
            ready = Path(tmp) / "ready"
            with subprocess.Popen([sibling("harness_demo_ends"), "--include-ignored", "--exact",
                                   "waits_for_interrupt"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=clean_env(DEMO_READY_FILE=str(ready)),
                                  start_new_session=True, preexec_fn=no_core_files) as demo:
                deadline = time.monotonic() + 60
                while not ready.exists():
                    self.assertIsNone(demo.poll(), "the demo ended before it was ready")
                    self.assertLess(time.monotonic(), deadline, "the demo never got ready")
                    time.sleep(0.05)
                scratch, child = ready.read_text().split()
                send(demo)
                out, err = demo.communicate(timeout=60)
                # The test returned once cut short; it must not be reported.
                self.assertNotIn("test waits_for_interrupt ...", text(out))
                deadline = time.monotonic() + 10
                while alive(int(child)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                # Looked at before the temporary directory that holds it goes.
                left = [f"{path} is left" for path in (scratch, f"{scratch}-late")
                        if Path(path).exists()]
                return demo.returncode, text(err), left, int(child)

    def check(self, send, sig):
        status, err, left, child = self.interrupt(send)
        if alive(child):
            left.append(f"the child {child} still runs")
            os.kill(child, signal.SIGKILL)
        self.assertEqual(status, -sig, err)
        self.assertIn(f"error: the run was interrupted by {sig.name} during test(s) "
                      "waits_for_interrupt\n", err)
        self.assertEqual(left, [])

    def test_sigint_to_the_process_group(self):
        self.check(lambda demo: os.killpg(demo.pid, signal.SIGINT), signal.SIGINT)

    def test_sigterm_to_the_process(self):
        self.check(lambda demo: demo.send_signal(signal.SIGTERM), signal.SIGTERM)

    def test_other_signals_that_end_a_process_are_interrupts_too(self):
        # A closed terminal, Ctrl-\\, and a signal a launcher's time limit may send.
        for sig in (signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1):
            with self.subTest(signal=sig.name):
                self.check(lambda demo: demo.send_signal(sig), sig)

    def test_no_pipe_or_thread_for_the_watch_still_runs_the_tests(self):
        # strace fails the run's first pipe, or its first thread (the watch's).
        cases = [
            (["trace=pipe2", "inject=pipe2:error=EMFILE:when=1"], "pipe", "Too many open files"),
            (["trace=clone,clone3", "inject=clone:error=EAGAIN:when=1",
              "inject=clone3:error=EAGAIN:when=1"], "thread", "Resource temporarily unavailable"),
        ]
        try:
            usable = subprocess.run(["strace", "-o", "/dev/null", "true"],
                                    capture_output=True).returncode == 0
        except FileNotFoundError:
            usable = False
        if not usable:
            self.skipTest("strace is missing or may not trace here")
        # A sanitizer's runtime starts threads of its own before main, and its checks go
        # wrong under strace.
        linked = subprocess.run(["ldd", DEMO], capture_output=True, text=True).stdout
        if re.search(r"lib[at]san", linked):
            self.skipTest("the demo is built with a sanitizer")
        for expressions, missing, reason in cases:
            with self.subTest(missing=missing):
                strace = ["strace", "-f", "-o", "/dev/null"]
                for expression in expressions:
                    strace += ["-e", expression]
                done = subprocess.run([*strace, DEMO, "--exact", "passes"], capture_output=True,
                                      env=clean_env(), timeout=120)
                self.assertEqual(done.returncode, 0, text(done.stderr))
                self.assertIn("\ntest passes ... ok\n", text(done.stdout))
                self.assertEqual(text(done.stderr), "warning: an interrupt will not clean up "
                                                    f"after the tests: no {missing} to watch for "
                                                    f"it ({reason})\n")


class OutputErrors(unittest.TestCase):
    def check(self, stdout, args, reason):
        done = subprocess.run([DEMO, *args], stdout=stdout, stderr=subprocess.PIPE,
                              env=clean_env(), timeout=60)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr), f"error: io error when listing tests: {reason}\n")

    # The error says what was being written.
    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            self.check(full, ["--list"], "cannot write the list of tests to stdout: "
                       "No space left on device (os error 28)")
            self.check(full, ["passes"], "cannot write the pretty report to stdout: "
                       "No space left on device (os error 28)")
            self.check(full, ["-q", "passes"], "cannot write the terse report to stdout: "
                       "No space left on device (os error 28)")
            self.check(full, ["--help"], "cannot write the help to stdout: "
                       "No space left on device (os error 28)")

    def test_closed_pipe(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            self.check(write_end, ["passes"],
                       "cannot write the pretty report to stdout: Broken pipe (os error 32)")
        finally:
            os.close(write_end)

    def test_closed_stdout(self):
        done = subprocess.run(f'exec "{DEMO}" --list >&-', shell=True, stderr=subprocess.PIPE,
                              env=clean_env(), timeout=60)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr),
                         "error: io error when listing tests: cannot write the list of tests to "
                         "stdout: Bad file descriptor (os error 9)\n")


class Api(unittest.TestCase):
    """What a test author writes beyond the plain checks (demo_api.cpp)."""

    def test_whole_report_of_soft_checks_skips_and_taken_apart_values(self):
        done = run(sibling("harness_demo_api"), "--test-threads", "1")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr), "")
        self.assertEqual(normalise(text(done.stdout)), expected("api_pretty.txt"))

    def test_json_list_has_an_object_per_test_with_its_position(self):
        program = sibling("harness_demo_api")
        done = run(program, "--experimental", "--format", "json", "--list")
        self.assertEqual(done.returncode, 0, text(done.stderr))
        source = (Path(__file__).resolve().parent / "demo_api.cpp").read_text().splitlines()
        listed = json_lines(done)
        self.assertEqual([t["name"] for t in listed], sorted(t["name"] for t in listed))
        for test in listed:
            bare = test["name"].removeprefix("api::")
            line = next(i for i, l in enumerate(source, 1) if l.startswith(f"QOR_TEST({bare},"))
            self.assertEqual(test, {
                "type": "test", "event": "listed", "name": test["name"], "kind": "integration",
                "source_path": "harness/tests/demo_api.cpp", "start_line": line,
                "start_col": 10, "end_line": line, "end_col": 10 + len(bare),
                "ignored": False, "no_run": bare == "never_run", "exclusive": False})
        self.assertEqual(len(listed), 8)
        # The plain list stays as it was.
        plain = text(run(program, "--list").stdout)
        self.assertEqual(plain.splitlines()[0], "api::never_run: test")


BLOCKS_NAMES = [
    "blocks::fixture_body_fails",
    "blocks::fixture_passes",
    "blocks::parses::negative",
    "blocks::parses::wrong",
    "blocks::parses::zero",
    "blocks::set_up_fails",
    "blocks::tear_down_fails_after_the_body",
    "blocks::untagged",
]
BLOCKS_FIXTURES = [n for n in BLOCKS_NAMES if "parses" not in n and n != "blocks::untagged"]
BLOCKS_ROWS = [n for n in BLOCKS_NAMES if "::parses::" in n]


def listed_names(program, *args):
    done = run(program, "--list", *args)
    if done.returncode != 0:
        raise AssertionError(f"--list {args}: status {done.returncode}: {text(done.stderr)}")
    return [line.removesuffix(": test") for line in text(done.stdout).splitlines()
            if line.endswith(": test")]


class Blocks(unittest.TestCase):
    """Fixtures, table tests and tags (demo_blocks.cpp)."""

    def test_whole_report_of_fixtures_and_a_table(self):
        done = run(sibling("harness_demo_blocks"), "--test-threads", "1")
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr), "")
        self.assertEqual(normalise(text(done.stdout)), expected("blocks_pretty.txt"))

    def test_rows_and_tags_select_tests_by_name_and_by_tag(self):
        program = sibling("harness_demo_blocks")
        cases = [  # arguments: the tests selected
            ([], BLOCKS_NAMES),
            (["blocks::parses::"], BLOCKS_ROWS),
            (["--exact", "blocks::parses::wrong"], ["blocks::parses::wrong"]),
            (["--exact", "blocks::parses"], []),
            (["--skip", "::parses::w"], [n for n in BLOCKS_NAMES if not n.endswith("wrong")]),
            (["--tag", "table"], BLOCKS_ROWS),
            (["--tag", "slow", "--tag", "fixture"], BLOCKS_NAMES[:-1]),
            (["--tag", "fixture", "--skip", "fails"], ["blocks::fixture_passes"]),
            (["--skip-tag", "fixture", "--skip-tag", "slow"], ["blocks::untagged"]),
            (["zero", "--tag", "table"], ["blocks::parses::zero"]),
            (["--tag", "nobody"], []),
        ]
        for args, selected in cases:
            with self.subTest(args=args):
                self.assertEqual(listed_names(program, *args), selected)
        one = run(program, "--exact", "blocks::parses::wrong")
        self.assertEqual(one.returncode, 101)
        self.assertIn("test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                      "7 filtered out;", text(one.stdout))
        rows = run(program, "--tag", "table", "--skip", "wrong")
        self.assertEqual(rows.returncode, 0, text(rows.stdout))
        self.assertIn("test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
                      "6 filtered out;", text(rows.stdout))
        bad = run(program, "--tag", "a,b")
        self.assertEqual((bad.returncode, text(bad.stdout), text(bad.stderr)),
                         (101, "", "error: argument for --tag must be a tag of letters, digits, "
                                   "'_', '-' and '.' (was a,b)\n"))

    def test_json_list_and_junit_carry_each_row_and_the_tags(self):
        program = sibling("harness_demo_blocks")
        listed = json_lines(run(program, "--experimental", "--format", "json", "--list"))
        self.assertEqual([t["name"] for t in listed], BLOCKS_NAMES)
        source = (Path(__file__).resolve().parent / "demo_blocks.cpp").read_text().splitlines()
        table_line = next(i for i, l in enumerate(source, 1)
                          if l.startswith("QOR_TABLE_TEST(parses,"))
        for test in listed:
            name = test["name"]
            tags = (["table", "slow"] if name in BLOCKS_ROWS
                    else ["fixture"] if name in BLOCKS_FIXTURES else None)
            self.assertEqual(test.get("tags"), tags, name)
            if name in BLOCKS_ROWS:  # each row at the table's name
                self.assertEqual((test["start_line"], test["start_col"], test["end_col"]),
                                 (table_line, 16, 22), name)
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "report.xml"
            with open(path, "wb") as out:
                done = run(program, "--experimental", "--format", "junit", stdout=out)
            self.assertEqual(done.returncode, 101)
            lint = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True)
            self.assertEqual(lint.returncode, 0, text(lint.stderr))
            from junitparser import JUnitXml, Failure
            suite = list(JUnitXml.fromfile(str(path)))[0]
            failures = {case.name: case.result[0].message for case in suite
                        if case.result and isinstance(case.result[0], Failure)}
        self.assertEqual(sorted(case.name for case in suite), BLOCKS_NAMES)
        self.assertEqual(failures, {
            "blocks::fixture_body_fails": "assertion `left == right` failed\n  left: 0\n right: 1\n"
                " left expression: fixture.files\nright expression: 1",
            "blocks::parses::wrong":
                "assertion `left == right` failed: parsing 12\n  left: 12\n right: 13\n"
                " left expression: value\nright expression: row.value",
            "blocks::set_up_fails": "no room for the workspace",
            # The body's failure and then the tear-down's, both.
            "blocks::tear_down_fails_after_the_body":
                "the body failed first\n\nassertion `left == right` failed: files left behind\n"
                "  left: 2\n right: 0\n left expression: files\nright expression: 0",
        })

    def test_a_row_that_cannot_be_named_stops_the_program(self):
        program = sibling("harness_demo_bad_rows")
        fault = ("error: row {} of the table test `named_rows` (harness/tests/demo_bad_rows.cpp:"
                 "16:16) is named {}: a row's name is one or more letters, digits, '_', '-' and "
                 "'.'\n")
        for args in ([], ["--list"], ["--exact", "plain"]):
            with self.subTest(args=args):
                done = run(program, *args)
                self.assertEqual((done.returncode, text(done.stdout)), (101, ""))
                self.assertEqual(text(done.stderr),
                                 fault.format(1, '"two words"') + fault.format(2, '""'))


def listed_count(program):
    return sum(line.endswith(": test") for line in text(run(program, "--list").stdout).splitlines())


class ReportsAfterAnEnd(unittest.TestCase):
    """A test ends the process: the machine-readable reports still hold what finished."""

    PREAMBLE = b"printed before the run\n"  # by the demo's main, before the report

    CAUSES = {"quick_exits": "the process exited",
              "terminates": "the process received SIGABRT (Aborted)",
              "unowned_fatal_check": "a failed check ended the process"}

    def check_junit(self, path, ender):
        lint = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True)
        self.assertEqual(lint.returncode, 0, text(lint.stderr) + path.read_text())
        from junitparser import JUnitXml, Failure
        suite = list(JUnitXml.fromfile(str(path)))[0]
        self.assertEqual((suite.tests, suite.failures, suite.errors, suite.skipped), (3, 2, 0, 0))
        cases = {case.name: case for case in suite}
        self.assertEqual([type(r) for r in cases["a_fails"].result], [Failure])
        self.assertEqual(cases["passes"].result, [])
        ended = cases[ender]
        self.assertEqual([type(r) for r in ended.result], [Failure])
        self.assertEqual(ended.result[0].type, "assert")
        self.assertEqual(ended.result[0].message, self.CAUSES[ender])
        self.assertIn("about to ", ended.system_out)

    def test_json_junit_and_log_hold_the_finished_tests_and_the_one_that_ended(self):
        for ender in self.CAUSES:
            with self.subTest(ender=ender), tempfile.TemporaryDirectory() as tmp:
                xml, log = Path(tmp) / "out.xml", Path(tmp) / "run.log"
                program = sibling("harness_demo_ends")
                done = run(program, "--experimental", "--format", "json",
                           "--include-ignored", "--test-threads", "1", "--logfile", str(log),
                           "--exact", "a_fails", "passes", ender,
                           env=clean_env(BAZEL_TEST="1", XML_OUTPUT_FILE=str(xml)))
                self.assertNotEqual(done.returncode, 0)
                self.assertTrue(done.stdout.startswith(self.PREAMBLE), done.stdout)
                events = [json.loads(line) for line in
                          text(done.stdout[len(self.PREAMBLE):]).splitlines()]
                results = {e["name"]: e for e in events
                           if e["type"] == "test" and e["event"] != "started"}
                self.assertEqual(results["passes"]["event"], "ok")
                self.assertEqual(results["a_fails"]["event"], "failed")
                self.assertEqual(results[ender]["event"], "failed")
                self.assertEqual(results[ender]["reason"], self.CAUSES[ender])
                self.assertIn("about to ", results[ender]["stdout"])
                summary = events[-1]
                self.assertIsInstance(summary.pop("exec_time"), float)
                self.assertEqual(summary, {"type": "suite", "event": "failed", "passed": 1,
                                           "failed": 2, "ignored": 0, "measured": 0,
                                           "filtered_out": listed_count(program) - 3})
                self.check_junit(xml, ender)
                self.assertEqual(log.read_text(),
                                 f"failed a_fails\nok passes\nfailed {ender}\n")

    def test_junit_on_the_console(self):
        with tempfile.TemporaryDirectory() as tmp:
            done = run(sibling("harness_demo_ends"), "--experimental", "--format", "junit",
                       "--include-ignored", "--test-threads", "1", "--exact", "a_fails",
                       "passes", "terminates")
            self.assertTrue(done.stdout.startswith(self.PREAMBLE), done.stdout)
            path = Path(tmp) / "report.xml"
            path.write_bytes(done.stdout[len(self.PREAMBLE):])
            self.check_junit(path, "terminates")


class CompletionMarker(unittest.TestCase):
    """TEST_PREMATURE_EXIT_FILE: created when the run starts, removed as its last act."""

    def test_a_killed_run_leaves_its_marker_naming_the_running_tests(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = Path(tmp) / "marker"
            with subprocess.Popen([sibling("harness_demo_ends"), "--include-ignored",
                                   "--test-threads", "2", "--exact", "passes",
                                   "a_waits_beside_an_end"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  env=clean_env(TEST_PREMATURE_EXIT_FILE=str(marker))) as demo:
                deadline = time.monotonic() + 30
                while not (marker.exists() and marker.read_text() == "a_waits_beside_an_end\n"):
                    self.assertIsNone(demo.poll(), "the demo ended before the test ran alone")
                    self.assertLess(time.monotonic(), deadline, "the marker never named the test")
                    time.sleep(0.02)
                demo.kill()
            self.assertEqual(marker.read_text(), "a_waits_beside_an_end\n")

    def test_a_finished_run_removes_its_marker_whatever_its_status(self):
        for test, status in (("passes", 0), ("a_fails", 101)):
            with self.subTest(test=test), tempfile.TemporaryDirectory() as tmp:
                marker = Path(tmp) / "marker"
                done = run(sibling("harness_demo_ends"), "--exact", test,
                           env=clean_env(TEST_PREMATURE_EXIT_FILE=str(marker)))
                self.assertEqual(done.returncode, status, text(done.stderr))
                self.assertFalse(marker.exists())

    def test_a_marker_that_cannot_be_made_fails_the_run_before_any_test(self):
        done = run(sibling("harness_demo_ends"), "--exact", "passes",
                   env=clean_env(TEST_PREMATURE_EXIT_FILE="/nonexistent-dir/marker"))
        self.assertEqual(done.returncode, 101)
        self.assertEqual(text(done.stderr),
                         'error: cannot create the marker of an unfinished run '
                         '"/nonexistent-dir/marker" (TEST_PREMATURE_EXIT_FILE): '
                         "No such file or directory (os error 2)\n")
        self.assertEqual(text(done.stdout), "printed before the run\n")


class CTestRegistration(unittest.TestCase):
    """The tests file qor_discover_tests writes, run by CTest: a run proves that it finished."""

    def write_tests_file(self, program, extra_args, tmp):
        """The tests file of `program` in `tmp`, included by a CTestTestfile there; ctest."""
        import shutil
        cmake, ctest = shutil.which("cmake"), shutil.which("ctest")
        if not cmake or not ctest:
            self.skipTest("cmake and ctest are not on PATH")
        script = Path(__file__).resolve().parent.parent / "cmake" / "QorDiscoverTestsScript.cmake"
        tests_file = Path(tmp) / "tests.cmake"
        separator = "\x1f"
        listed = subprocess.run(
            [cmake, "-DTEST_TARGET=t", f"-DTEST_EXECUTABLE={Path(program).resolve()}",
             f"-DTEST_WORKING_DIR={tmp}", "-DTEST_PREFIX=", f"-DCTEST_FILE={tests_file}",
             "-DTEST_SKIP_STATUS=77",
             f"-DTEST_EXTRA_ARGS={separator.join(extra_args)}", "-P", str(script)],
            capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        (Path(tmp) / "CTestTestfile.cmake").write_text(f'include("{tests_file}")\n')
        return ctest

    def ctest_verdicts(self, program, extra_args, tests, ctest_args=()):
        with tempfile.TemporaryDirectory() as tmp:
            ctest = self.write_tests_file(program, extra_args, tmp)
            pattern = "^(" + "|".join(re.escape(t) for t in tests) + ")$"
            done = subprocess.run([ctest, "--test-dir", tmp, "--no-tests=error", "-R", pattern,
                                   "--output-on-failure", *ctest_args],
                                  capture_output=True, text=True, env=clean_env(), timeout=120)
        verdicts = dict(re.findall(r"Test +#\d+: (\S+) \.+\s*(?:\*+)?(\w+)", done.stdout))
        return verdicts, done.stdout

    def test_an_exclusive_test_runs_serially(self):
        program = sibling("harness_demo_ends")
        with tempfile.TemporaryDirectory() as tmp:
            ctest = self.write_tests_file(program, [], tmp)
            shown = subprocess.run([ctest, "--test-dir", tmp, "--show-only=json-v1"],
                                   capture_output=True, text=True, check=True)
        serial = {test["name"] for test in json.loads(shown.stdout)["tests"]
                  for prop in test.get("properties", [])
                  if prop["name"] == "RUN_SERIAL" and prop["value"]}
        self.assertEqual(serial, {"replaces_cout_alone"})
        self.assertEqual(len(json.loads(shown.stdout)["tests"]), listed_count(program))

    def test_ctest_reports_ignored_and_skipped_tests_as_skipped(self):
        names = ["api::never_run", "api::skips_at_run_time", "api::skip_after_a_soft_failure_fails",
                 "api::soft_checks_report_every_bad_case", "api::soft_failure_then_fatal",
                 "api::taken_apart_comparison", "api::throws_and_approximate_checks_pass",
                 "api::values_without_a_formatter"]
        verdicts, report = self.ctest_verdicts(sibling("harness_demo_api"), [], names)
        self.assertEqual(verdicts, {
            "api::never_run": "Skipped",
            "api::skips_at_run_time": "Skipped",
            "api::skip_after_a_soft_failure_fails": "Failed",
            "api::soft_checks_report_every_bad_case": "Failed",
            "api::soft_failure_then_fatal": "Failed",
            "api::taken_apart_comparison": "Failed",
            "api::throws_and_approximate_checks_pass": "Passed",
            "api::values_without_a_formatter": "Failed",
        }, report)

    def test_each_row_is_a_ctest_test_and_each_tag_a_label(self):
        program = sibling("harness_demo_blocks")
        verdicts, report = self.ctest_verdicts(program, [], BLOCKS_NAMES)
        failing = {"blocks::fixture_body_fails", "blocks::parses::wrong", "blocks::set_up_fails",
                   "blocks::tear_down_fails_after_the_body"}
        self.assertEqual(verdicts, {name: "Failed" if name in failing else "Passed"
                                    for name in BLOCKS_NAMES}, report)
        labelled, _ = self.ctest_verdicts(program, [], BLOCKS_NAMES, ["-L", "^slow$"])
        self.assertEqual(sorted(labelled), BLOCKS_ROWS)
        others, _ = self.ctest_verdicts(program, [], BLOCKS_NAMES, ["-LE", "^(table|fixture)$"])
        self.assertEqual(sorted(others), ["blocks::untagged"])

    def test_only_a_run_that_finished_passes(self):
        cases = {  # test: (CTest's verdict, what its output must hold)
            "passes": ("Passed", ""),
            "prints_the_skip_summary_then_fails": ("Failed", "failed after printing a skip"),
            "exits_quietly": ("Failed", "error: the run did not finish (status 0); test(s) "
                                        "running at its end: exits_quietly"),
            "execs_true": ("Failed", "error: the run did not finish (status 0); test(s) "
                                     "running at its end: execs_true"),
            # The signal's status is passed on: CTest names it.
            "overflows_a_helper_threads_stack": (
                "Exception", "error: the run did not finish (status 139); test(s) running at its "
                          "end: overflows_a_helper_threads_stack"),
        }
        program = sibling("harness_demo_ends")
        if sanitizer_of(program) == "asan":  # its handler ends a stack overflow with a status
            cases["overflows_a_helper_threads_stack"] = (  # of its own, which is no signal's
                "Failed", "error: the run did not finish (status ")
        verdicts, report = self.ctest_verdicts(program, ["--include-ignored"], list(cases))
        self.assertEqual(verdicts, {test: verdict for test, (verdict, _) in cases.items()}, report)
        for test, (_, said) in cases.items():
            self.assertIn(said, report, test)


def groups():
    """The TestCase classes of this file, in the order they are written."""
    return [name for name, value in globals().items()
            if isinstance(value, type) and issubclass(value, unittest.TestCase)
            and value.__module__ == __name__]


def main():
    global DEMO, MANY
    if sys.argv[1:] == ["--list"]:
        print("\n".join(groups()))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--many", required=True)
    args, rest = parser.parse_known_args()
    DEMO, MANY = args.demo, args.many
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
