/* Runs a program with a file as its standard input, without a shell, so that
   hyperfine can time both sides of a comparison with the same small overhead.
   Usage: with_stdin FILE PROGRAM [ARGS...] */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: with_stdin FILE PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
        perror(argv[1]);
        return 127;
    }
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
