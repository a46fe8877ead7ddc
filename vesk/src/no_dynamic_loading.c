/* Stand-ins for the dynamic loader in the static vesk executable, which links SQLite's
   references to dlopen, dlsym, dlclose and dlerror here (ld --wrap). SQLite calls them only
   to load an extension, which vesk never enables; each fails as the loader does for a
   library it cannot find. Without them the link warns that a static dlopen needs the
   shared libraries of the same glibc at run time. */
#include <stddef.h>

void* __wrap_dlopen(const char* file, int mode) {
    (void)file;
    (void)mode;
    return NULL;
}

void* __wrap_dlsym(void* handle, const char* name) {
    (void)handle;
    (void)name;
    return NULL;
}

int __wrap_dlclose(void* handle) {
    (void)handle;
    return -1;
}

char* __wrap_dlerror(void) {
    static char message[] = "vesk loads no shared libraries";
    return message;
}
