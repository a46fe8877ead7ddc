/*
 * Registers a thin layer over SQLite's unix VFS. spool_vfs() copies that VFS once and swaps in its
 * own open and path functions; shim_open then puts the unix VFS's file behind a ShimFile and
 * installs SHIM_METHODS, so each later call by SQLite passes through real_of() to the unix file.
 * Of the file methods only shim_read changes a result, the others forward. The shared unix_vfs
 * pointer is set before registration and only read afterwards.
 */
#include "spool_vfs.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

namespace vesk {
namespace {

constexpr const char* VFS_NAME = "vesk";

// Set by spool_vfs() before the shim is registered. SQLite reaches shim_open and
// full_pathname_as_given only through the registered VFS, so they use it without a null check.
sqlite3_vfs* unix_vfs = nullptr;

// A file of this VFS: the unix VFS's file follows it in the same allocation.
struct ShimFile {
    // Must stay the first member: SQLite passes back a sqlite3_file*, which real_of() casts to
    // ShimFile*.
    sqlite3_file base;
    // Points REAL_OFFSET bytes into the same allocation, which SQLite owns; nothing here frees it.
    sqlite3_file* real;
};

// Rounded up to a multiple of 16 so that the unix file behind is aligned: a ShimFile of 16 bytes
// gives 16, one of 24 would give 32.
constexpr std::size_t REAL_OFFSET = (sizeof(ShimFile) + 15) & ~std::size_t{15};

sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<ShimFile*>(file)->real;  // NOLINT: SQLite's C subclassing
}

// Closes the unix file only; SQLite releases the memory that holds both.
int shim_close(sqlite3_file* file) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xClose(real);
}

// How many times a read that came back short inside the file is made again.
constexpr int SHORT_READ_RETRIES = 2;

// Reads at most three times. In a file of 8192 bytes, a short read of 4096 at offset 4096 is made
// again, since 8192 is not past the end; one at offset 8192 would reach 12288 and is returned as
// short.
int shim_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = real_of(file);
    int rc = real->pMethods->xRead(real, buffer, amount, offset);
    for (int retry = 0; rc == SQLITE_IOERR_SHORT_READ; ++retry) {
        sqlite3_int64 size = 0;
        // The size is asked again on each turn, as the file may grow or shrink between reads. When
        // it cannot be had, the short result stands.
        if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || offset + amount > size) {
            return rc;  // past the end of the file: short, as it should be
        }
        if (retry == SHORT_READ_RETRIES) {
            return SQLITE_IOERR_READ;  // the bytes are there and do not come: no end, an error
        }
        rc = real->pMethods->xRead(real, buffer, amount, offset);
    }
    return rc;
}

// This and the methods below pass their arguments and the result code through unchanged; they
// exist because the unix methods must be given the unix file, not the ShimFile around it.
int shim_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xWrite(real, data, amount, offset);
}
int shim_truncate(sqlite3_file* file, sqlite3_int64 size) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xTruncate(real, size);
}
int shim_sync(sqlite3_file* file, int flags) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xSync(real, flags);
}
int shim_file_size(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xFileSize(real, size);
}
int shim_lock(sqlite3_file* file, int level) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xLock(real, level);
}
int shim_unlock(sqlite3_file* file, int level) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xUnlock(real, level);
}
int shim_check_reserved_lock(sqlite3_file* file, int* out) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xCheckReservedLock(real, out);
}
int shim_file_control(sqlite3_file* file, int op, void* arg) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xFileControl(real, op, arg);
}
int shim_sector_size(sqlite3_file* file) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xSectorSize(real);
}
int shim_device_characteristics(sqlite3_file* file) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xDeviceCharacteristics(real);
}
int shim_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xShmMap(real, region, size, extend, out);
}
int shim_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* file) {
    sqlite3_file* real = real_of(file);
    real->pMethods->xShmBarrier(real);
}
int shim_shm_unmap(sqlite3_file* file, int delete_flag) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xShmUnmap(real, delete_flag);
}
int shim_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xFetch(real, offset, amount, out);
}
int shim_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* real = real_of(file);
    return real->pMethods->xUnfetch(real, offset, page);
}

// For the files of the unix VFS, whose methods are all of version 3.
const sqlite3_io_methods SHIM_METHODS = {
    .iVersion = 3,
    .xClose = shim_close,
    .xRead = shim_read,
    .xWrite = shim_write,
    .xTruncate = shim_truncate,
    .xSync = shim_sync,
    .xFileSize = shim_file_size,
    .xLock = shim_lock,
    .xUnlock = shim_unlock,
    .xCheckReservedLock = shim_check_reserved_lock,
    .xFileControl = shim_file_control,
    .xSectorSize = shim_sector_size,
    .xDeviceCharacteristics = shim_device_characteristics,
    .xShmMap = shim_shm_map,
    .xShmLock = shim_shm_lock,
    .xShmBarrier = shim_shm_barrier,
    .xShmUnmap = shim_shm_unmap,
    .xFetch = shim_fetch,
    .xUnfetch = shim_unfetch,
};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);  // NOLINT: SQLite's C subclassing
    // SQLite calls xClose after a failed open only if pMethods is set, so null here lets the early
    // returns below leave nothing to close.
    shim->base.pMethods = nullptr;
    shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +  // NOLINT
                                                 REAL_OFFSET);
    struct stat st {};
    // SQLite gives no name for a temporary file. stat() follows symbolic links, so a link to a
    // FIFO is refused too; a name that does not exist goes on to the unix VFS.
    if (name != nullptr && ::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
        return SQLITE_CANTOPEN;  // a FIFO, a directory, a device: never a file of SQLite's
    }
    const int rc = unix_vfs->xOpen(unix_vfs, name, shim->real, flags, out_flags);
    // Tests the methods and not rc: an open that failed but set them must still be closed, and
    // SQLite does so through the shim.
    if (shim->real->pMethods != nullptr) {
        // SHIM_METHODS forwards the version 2 and 3 methods without a check, so an older table
        // cannot be served. It is closed here because SQLite, seeing null base methods, will not.
        if (shim->real->pMethods->iVersion < 3) {
            shim->real->pMethods->xClose(shim->real);
            return SQLITE_CANTOPEN;
        }
        shim->base.pMethods = &SHIM_METHODS;
    }
    return rc;
}

int full_pathname_as_given(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::string_view given = name;
    if (!given.starts_with(FD_PATH_PREFIX)) {
        return unix_vfs->xFullPathname(unix_vfs, name, size, out);
    }
    // `size` counts the terminating zero, so a name of size - 1 bytes is the longest that fits.
    if (given.size() >= static_cast<std::size_t>(size)) {
        return SQLITE_CANTOPEN;
    }
    // The extra byte copies the terminating zero.
    std::memcpy(out, given.data(), given.size() + 1);
    return SQLITE_OK;
}

}  // namespace

const char* spool_vfs() {
    // Runs once, even when threads race for it; a failure is kept as well and not tried again.
    static const bool registered = [] {
        unix_vfs = sqlite3_vfs_find("unix");
        if (unix_vfs == nullptr) {
            return false;
        }
        // Static because SQLite keeps the pointer. What is not replaced below, such as deleting or
        // checking files, stays the unix VFS's own.
        static sqlite3_vfs shim = *unix_vfs;
        shim.zName = VFS_NAME;
        shim.pNext = nullptr;
        // SQLite allocates this many bytes for each file, so it must cover the ShimFile, the
        // padding and the unix file.
        shim.szOsFile = static_cast<int>(REAL_OFFSET) + unix_vfs->szOsFile;
        shim.xOpen = shim_open;
        shim.xFullPathname = full_pathname_as_given;
        // The 0 leaves the default VFS as it is: only connections that name this one get it.
        return sqlite3_vfs_register(&shim, 0) == SQLITE_OK;
    }();
    return registered ? VFS_NAME : nullptr;
}

}  // namespace vesk
