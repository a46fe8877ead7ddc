/* Times programs started directly, side by side: each run is one posix_spawn of the
   program itself, its standard input opened on a file and its output on /dev/null, and
   one wait4; nothing stands between the timer and the program, and the sides share
   nothing but the machine. The sides take turns (A B, then B A, ...), so drift in the
   machine's load falls on both alike.

   Usage: bench_spawn RUNS WARMUP [--any-status] SIDE [SIDE...]
          SIDE = --side NAME STDIN PREPARE PROGRAM [ARGS...]
   STDIN is the file given as standard input; PREPARE a shell command run (untimed)
   before each run, or "-" for none. Prints one JSON object per side: the median, mean,
   standard deviation and minimum of the wall time in milliseconds, the median of the
   CPU time (user and system, as wait4 reports it), the median of the minor page faults,
   and the largest resident set in KiB. A run that does not exit 0
   stops the measurement, unless --any-status. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int any_status = 0;

struct side {
    const char* name;
    const char* stdin_path;
    const char* prepare;
    char** argv;
    double* ms;
    double* cpu_ms;
    long* minor_faults;
    long max_rss_kib;
};

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void die(const char* what) {
    perror(what);
    exit(2);
}

static void prepare(const struct side* s) {
    if (strcmp(s->prepare, "-") == 0) {
        return;
    }
    char* argv[] = {"sh", "-c", (char*)s->prepare, NULL};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", NULL, NULL, argv, environ) != 0) {
        die("spawn the prepare command");
    }
    int status;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_spawn: prepare command of %s failed: %s\n", s->name, s->prepare);
        exit(2);
    }
}

/* One timed run; records it unless `record` is negative (a warm-up). */
static void run(struct side* s, int record) {
    prepare(s);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, s->stdin_path, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const double start = now_ms();
    const int spawned = posix_spawn(&pid, s->argv[0], &actions, NULL, s->argv, environ);
    if (spawned != 0) {
        errno = spawned;
        die(s->argv[0]);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        die("wait4");
    }
    const double took = now_ms() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !any_status)) {
        fprintf(stderr, "bench_spawn: %s did not exit 0 (status %d)\n", s->name, status);
        exit(2);
    }
    if (record >= 0) {
        s->ms[record] = took;
        s->cpu_ms[record] = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                            (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        s->minor_faults[record] = usage.ru_minflt;
        if (usage.ru_maxrss > s->max_rss_kib) {
            s->max_rss_kib = usage.ru_maxrss;
        }
    }
}

static int by_double(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static int by_long(const void* a, const void* b) {
    const long x = *(const long*)a, y = *(const long*)b;
    return (x > y) - (x < y);
}

static void report(struct side* s, int runs) {
    double sum = 0, squares = 0;
    for (int i = 0; i < runs; ++i) {
        sum += s->ms[i];
    }
    const double mean = sum / runs;
    for (int i = 0; i < runs; ++i) {
        squares += (s->ms[i] - mean) * (s->ms[i] - mean);
    }
    qsort(s->ms, (size_t)runs, sizeof *s->ms, by_double);
    qsort(s->minor_faults, (size_t)runs, sizeof *s->minor_faults, by_long);
    qsort(s->cpu_ms, (size_t)runs, sizeof *s->cpu_ms, by_double);
    const double median =
        runs % 2 == 1 ? s->ms[runs / 2] : (s->ms[runs / 2 - 1] + s->ms[runs / 2]) / 2;
    printf("{\"name\":\"%s\",\"median_ms\":%.4f,\"mean_ms\":%.4f,\"sd_ms\":%.4f,\"min_ms\":%.4f,"
           "\"cpu_median_ms\":%.4f,\"minor_faults\":%ld,\"max_rss_kib\":%ld}\n",
           s->name, median, mean, runs > 1 ? sqrt(squares / (runs - 1)) : 0.0, s->ms[0],
           s->cpu_ms[runs / 2], s->minor_faults[runs / 2], s->max_rss_kib);
}

int main(int argc, char** argv) {
    const int runs = argc > 2 ? atoi(argv[1]) : 0;
    const int warmup = argc > 2 ? atoi(argv[2]) : 0;
    struct side sides[8];
    int count = 0;
    int first = 3;
    if (first < argc && strcmp(argv[first], "--any-status") == 0) {
        any_status = 1;
        ++first;
    }
    for (int i = first; i < argc;) {
        if (runs < 1 || strcmp(argv[i], "--side") != 0 || i + 4 >= argc || count == 8) {
            fputs("usage: bench_spawn RUNS WARMUP [--any-status] --side NAME STDIN PREPARE PROGRAM "
                  "[ARGS...]...\n",
                  stderr);
            return 2;
        }
        struct side* s = &sides[count++];
        s->name = argv[i + 1];
        s->stdin_path = argv[i + 2];
        s->prepare = argv[i + 3];
        int end = i + 4;
        while (end < argc && strcmp(argv[end], "--side") != 0) {
            ++end;
        }
        s->argv = calloc((size_t)(end - (i + 4) + 1), sizeof *s->argv);
        memcpy(s->argv, &argv[i + 4], (size_t)(end - (i + 4)) * sizeof *s->argv);
        s->ms = calloc((size_t)runs, sizeof *s->ms);
        s->cpu_ms = calloc((size_t)runs, sizeof *s->cpu_ms);
        s->minor_faults = calloc((size_t)runs, sizeof *s->minor_faults);
        s->max_rss_kib = 0;
        i = end;
    }
    if (count == 0) {
        fputs("usage: bench_spawn RUNS WARMUP [--any-status] --side NAME STDIN PREPARE PROGRAM "
                  "[ARGS...]...\n",
              stderr);
        return 2;
    }
    for (int w = 0; w < warmup; ++w) {
        for (int k = 0; k < count; ++k) {
            run(&sides[k], -1);
        }
    }
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < count; ++k) {
            /* Every other round backwards, so that neither side always goes first. */
            run(&sides[r % 2 == 0 ? k : count - 1 - k], r);
        }
    }
    for (int k = 0; k < count; ++k) {
        report(&sides[k], runs);
    }
    return 0;
}
