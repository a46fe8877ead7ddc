"""harness_cc_test: a harness test program as a Bazel test whose run must finish.

Bazel before 8 does not read TEST_PREMATURE_EXIT_FILE: a cc_test whose program ends with
_exit(0) in the middle of its run passes, although the harness left the file behind. This
test runs the program through run_to_completion.sh, which fails it then.
"""

def harness_cc_test(name, srcs, deps = [], shard_count = None, tags = [], **kwargs):
    program = name + "_program"
    native.cc_binary(
        name = program,
        srcs = srcs,
        deps = deps,
        testonly = True,
        tags = tags,
        **kwargs
    )
    native.sh_test(
        name = name,
        srcs = ["//bazel:run_to_completion.sh"],
        args = ["$(rootpath :%s)" % program],
        data = [":" + program],
        # Bazel 4.2 does not say that it runs the test (BAZEL_TEST=1 comes with 5.3).
        env = {"BAZEL_TEST": "1"},
        shard_count = shard_count,
        tags = tags,
    )
