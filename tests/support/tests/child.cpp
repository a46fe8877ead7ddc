// A stand-in for the tool in the runner's tests, driven by its arguments:
//   hook-idle|version-remind ...  print the arguments, the tool's variables and the
//                                 number of stdin bytes
//   env NAME...                   print NAME=value or "NAME unset" for each name
//   flood BYTES                   write BYTES to stdout and to stderr, interleaved,
//                                 without reading stdin
//   echo                          copy stdin to stdout
//   exit CODE                     exit at once with CODE, reading nothing
//   kill                          end by SIGKILL
//   fds                           print every open descriptor above 2
//   pause PIDFILE                 write its pid to PIDFILE, then wait for a signal
//   leave PIDFILE [escape]        start a process that lets go of the streams, writes its
//                                 pid to PIDFILE and waits for a signal (in a session of
//                                 its own with "escape"), then exit once it is up

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void put(std::string_view bytes, int fd = STDOUT_FILENO) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) {
            std::_Exit(70);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string read_all_stdin() {
    std::string all;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

void print_variable(const char* name) {
    const char* value = std::getenv(name);
    put(value == nullptr ? std::string(name) + " unset\n" : std::string(name) + "=" + value + "\n");
}

// The byte at `index` of the flood on stdout (lower case) or stderr (upper case).
char flood_byte(std::size_t index, bool to_stderr) {
    return static_cast<char>((to_stderr ? 'A' : 'a') + index % 26);
}

int flood(std::size_t total) {
    constexpr std::size_t CHUNK = 65536;
    std::string chunk(CHUNK, '\0');
    for (std::size_t offset = 0; offset < total; offset += CHUNK) {
        const std::size_t size = std::min(CHUNK, total - offset);
        for (const bool to_stderr : {false, true}) {
            for (std::size_t i = 0; i < size; ++i) {
                chunk[i] = flood_byte(offset + i, to_stderr);
            }
            put(std::string_view(chunk).substr(0, size), to_stderr ? STDERR_FILENO : STDOUT_FILENO);
        }
    }
    return 0;
}

int list_descriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 71;
    }
    const int own = ::dirfd(dir);
    std::vector<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = static_cast<int>(std::strtol(entry->d_name, nullptr, 10));
        if (entry->d_name[0] != '.' && fd > 2 && fd != own) {
            fds.push_back(fd);
        }
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (const int fd : fds) {
        put(std::to_string(fd) + "\n");
    }
    return 0;
}

// Writes `text` to `path` whole, or not at all (written aside, then renamed).
bool write_whole(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    FILE* file = std::fopen(partial.c_str(), "w");
    return file != nullptr && std::fputs(text.c_str(), file) >= 0 && std::fclose(file) == 0 &&
           std::rename(partial.c_str(), path.c_str()) == 0;
}

[[noreturn]] void wait_for_a_signal() {
    for (;;) {
        ::pause();
    }
}

// The process left behind: it runs on after this one exits, as a tool's background
// writer or daemon would.
int leave(const std::string& pid_file, bool escape) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return 74;
    }
    const pid_t left = ::fork();
    if (left < 0) {
        return 74;
    }
    if (left == 0) {
        ::close(ready[0]);
        if (escape) {
            ::setsid();
        }
        const int null = ::open("/dev/null", O_RDWR);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::dup2(null, fd);
        }
        if (!write_whole(pid_file, std::to_string(::getpid()))) {
            std::_Exit(73);
        }
        ::close(ready[1]);
        wait_for_a_signal();
    }
    ::close(ready[1]);
    char byte = 0;
    return ::read(ready[0], &byte, 1) == 0 ? 0 : 75;  // end of file: it is up
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    const std::string_view mode = argv[1];
    if (mode == "hook-idle" || mode == "version-remind") {
        for (int i = 1; i < argc; ++i) {
            put(std::string("arg:") + argv[i] + "\n");
        }
        for (const char* name :
             {"QOR_HOME", "REZUZI_PLUGIN_ROOT", "HOME", "USERPROFILE", "QOR_OVERRIDE_PKG_VERSION",
              "QOR_TRAMPOLINE_GUARD", "VESK_ECHO_COMMUNE", "VESK_SESSION_ID", "VESK_HANDOFF_CHILD",
              "VESK_SKIP_RESUME"}) {
            print_variable(name);
        }
        put("stdin:" + read_all_stdin() + "\n");
        return 0;
    }
    if (mode == "env") {
        for (int i = 2; i < argc; ++i) {
            print_variable(argv[i]);
        }
        return 0;
    }
    if (mode == "flood" && argc == 3) {
        return flood(std::strtoull(argv[2], nullptr, 10));
    }
    if (mode == "echo") {
        put(read_all_stdin());
        return 0;
    }
    if (mode == "exit" && argc == 3) {
        return static_cast<int>(std::strtol(argv[2], nullptr, 10));
    }
    if (mode == "kill") {
        ::kill(::getpid(), SIGKILL);
        return 72;
    }
    if (mode == "fds") {
        return list_descriptors();
    }
    if (mode == "pause" && argc == 3) {
        if (!write_whole(argv[2], std::to_string(::getpid()))) {
            return 73;
        }
        wait_for_a_signal();
    }
    if (mode == "leave" && (argc == 3 || (argc == 4 && std::string_view(argv[3]) == "escape"))) {
        return leave(argv[2], argc == 4);
    }
    return 64;
}
