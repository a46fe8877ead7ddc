/* Writes N bytes to standard output and N bytes to standard error at the same
   time (a forked writer per stream), as a chatty child would. Usage: spew N */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static int write_all(int fd, unsigned long long total) {
    static char chunk[65536];
    memset(chunk, 'x', sizeof chunk);
    while (total > 0) {
        size_t n = total < sizeof chunk ? (size_t)total : sizeof chunk;
        ssize_t w = write(fd, chunk, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        total -= (unsigned long long)w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    unsigned long long total = strtoull(argv[1], NULL, 10);
    pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0)
        _exit(write_all(STDOUT_FILENO, total));
    int failed = write_all(STDERR_FILENO, total);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failed = 1;
    return failed;
}
