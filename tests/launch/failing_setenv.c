// Preloaded into the test program by the launch cases: setenv() fails with ENOMEM
// for the value named by LAUNCH_FAIL_SETENV_VALUE, and unsetenv() for the name
// named by LAUNCH_FAIL_UNSETENV_NAME, as a system out of memory would. Everything
// else goes to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

static int matches(const char* variable, const char* text) {
    const char* wanted = getenv(variable);
    return wanted != NULL && text != NULL && strcmp(wanted, text) == 0;
}

int setenv(const char* name, const char* value, int overwrite) {
    if (matches("LAUNCH_FAIL_SETENV_VALUE", value)) {
        errno = ENOMEM;
        return -1;
    }
    int (*real)(const char*, const char*, int) = NULL;
    void* const symbol = dlsym(RTLD_NEXT, "setenv");
    memcpy(&real, &symbol, sizeof real);  // the POSIX way from object to function pointer
    return real(name, value, overwrite);
}

int unsetenv(const char* name) {
    if (matches("LAUNCH_FAIL_UNSETENV_NAME", name)) {
        errno = ENOMEM;
        return -1;
    }
    int (*real)(const char*) = NULL;
    void* const symbol = dlsym(RTLD_NEXT, "unsetenv");
    memcpy(&real, &symbol, sizeof real);
    return real(name);
}
