// short_reads: runs a program under ptrace and makes one of its reads come back short, as
// reads of FUSE and network file systems may: the kernel is asked for fewer bytes than the
// program asked for, so the call returns what it read, not an error and not garbage.
//
//   short_reads [-p SUBSTRING] [-n NTH] [-b BYTES] [-o REPORT] -- PROGRAM [ARGUMENT...]
//
// Counts the read and pread64 calls on descriptors whose path (as /proc/PID/fd shows it)
// contains SUBSTRING (every descriptor without -p), and cuts the NTH of them (1 by default;
// 0 cuts none) to at most BYTES bytes (0 by default: the call returns 0 as at the end of the
// file). REPORT, when given, receives "calls=C cut=0|1". Exits with the program's status, or
// 128 + the signal that ended it.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static int usage(void) {
    fprintf(stderr,
            "usage: short_reads [-p SUBSTRING] [-n NTH] [-b BYTES] [-o REPORT] -- PROGRAM "
            "[ARGUMENT...]\n");
    return 2;
}

// Whether descriptor `fd` of `pid` names a path that contains `substring`.
static int descriptor_matches(pid_t pid, unsigned long long fd, const char* substring) {
    if (substring == NULL) {
        return 1;
    }
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/%d/fd/%llu", (int)pid, fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) {
        return 0;
    }
    target[n] = '\0';
    return strstr(target, substring) != NULL;
}

int main(int argc, char** argv) {
    const char* substring = NULL;
    const char* report = NULL;
    long nth = 1;
    unsigned long long bytes = 0;
    int opt;
    while ((opt = getopt(argc, argv, "+p:n:b:o:")) != -1) {
        switch (opt) {
            case 'p':
                substring = optarg;
                break;
            case 'n':
                nth = strtol(optarg, NULL, 10);
                break;
            case 'b':
                bytes = strtoull(optarg, NULL, 10);
                break;
            case 'o':
                report = optarg;
                break;
            default:
                return usage();
        }
    }
    if (optind >= argc) {
        return usage();
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("short_reads: fork");
        return 1;
    }
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        raise(SIGSTOP);
        execvp(argv[optind], argv + optind);
        perror("short_reads: exec");
        _exit(127);
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        fprintf(stderr, "short_reads: the child did not stop\n");
        return 1;
    }
    ptrace(PTRACE_SETOPTIONS, child, NULL,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    long calls = 0;
    int cut = 0;
    int deliver = 0;  // the signal to pass on at the next resume
    int result = 1;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, NULL, (void*)(long)deliver) != 0) {
            perror("short_reads: ptrace");
            break;
        }
        deliver = 0;
        if (waitpid(child, &status, 0) != child) {
            perror("short_reads: waitpid");
            break;
        }
        if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status)) {
            result = 128 + WTERMSIG(status);
            break;
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        if (WSTOPSIG(status) == SIGTRAP && (status >> 16) != 0) {
            continue;  // an event (the exec), nothing for the program
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);  // a signal for the program, not a system call stop
            continue;
        }
        struct __ptrace_syscall_info info;
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, (void*)sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            continue;
        }
        const unsigned long long number = info.entry.nr;
        if (number != SYS_read && number != SYS_pread64) {
            continue;
        }
        if (!descriptor_matches(child, info.entry.args[0], substring)) {
            continue;
        }
        ++calls;
        if (calls != nth || info.entry.args[2] <= bytes) {
            continue;
        }
        struct user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, child, NULL, &regs) == 0) {
            regs.rdx = bytes;  // the count, the third argument of both calls
            cut = ptrace(PTRACE_SETREGS, child, NULL, &regs) == 0;
        }
    }
    if (report != NULL) {
        FILE* out = fopen(report, "w");
        if (out != NULL) {
            fprintf(out, "calls=%ld cut=%d\n", calls, cut);
            fclose(out);
        }
    }
    return result;
}
