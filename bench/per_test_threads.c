/* The floor of a new thread per test: 10,000 threads that do nothing, each created and
   joined before the next, as the harness runs tests one at a time (row 6). */
#include <pthread.h>
#include <stdio.h>

static void* does_nothing(void* argument) {
    return argument;
}

int main(void) {
    for (int i = 0; i < 10000; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, does_nothing, NULL) != 0) {
            perror("pthread_create");
            return 1;
        }
        pthread_join(thread, NULL);
    }
    return 0;
}
