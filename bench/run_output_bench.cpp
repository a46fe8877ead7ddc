// run_output against a plain pipe: a child writes N bytes to stdout and N to stderr
// at once; run_output collects both. The baseline moves N bytes through one
// `dd | cat` pipe. Prints one JSON object: median wall times, throughputs, the
// ratio, and the peak resident set against the bytes kept.
//
// Usage: run_output_bench <spew> [bytes per stream] [repetitions]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/command.hpp"
#include "support/runner.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: run_output_bench <spew> [bytes per stream] [repetitions]\n";
        return 2;
    }
    const std::string spew = argv[1];
    const std::uint64_t bytes = argc > 2 ? std::stoull(argv[2]) : 256ULL << 20;
    const int repetitions = argc > 3 ? std::stoi(argv[3]) : 3;
    constexpr std::uint64_t BLOCK = 65536;

    const std::string pipe = fmt::format(
        "dd if=/dev/zero bs={} count={} status=none | cat > /dev/null", BLOCK, bytes / BLOCK);
    const long rss_before = peak_rss_kib();

    std::vector<double> pipe_times;
    std::vector<double> run_times;
    for (int i = 0; i < repetitions; ++i) {
        auto start = Clock::now();
        if (std::system(pipe.c_str()) != 0) {
            std::cerr << "the baseline pipe failed: " << pipe << '\n';
            return 1;
        }
        pipe_times.push_back(seconds_since(start));

        support::VeskCommand command;
        command.program = spew;
        command.args = {std::to_string(bytes)};
        start = Clock::now();
        auto output = support::run_output(command);
        run_times.push_back(seconds_since(start));
        if (!output || !output.value().status.success() ||
            output.value().stdout_bytes.size() != bytes ||
            output.value().stderr_bytes.size() != bytes) {
            std::cerr << "run_output did not collect " << bytes << " bytes per stream\n";
            return 1;
        }
    }

    const double pipe_s = median(pipe_times);
    const double run_s = median(run_times);
    const double mib = static_cast<double>(bytes) / (1 << 20);
    const double pipe_mib_s = mib / pipe_s;
    const double run_mib_s = 2 * mib / run_s;
    std::cout << fmt::format(
        "{{\"bytes_per_stream\":{},\"repetitions\":{},\"pipe_seconds\":{:.4f},"
        "\"run_output_seconds\":{:.4f},\"pipe_mib_per_s\":{:.1f},"
        "\"run_output_mib_per_s\":{:.1f},\"throughput_ratio\":{:.3f},"
        "\"kept_mib\":{:.1f},\"rss_before_mib\":{:.1f},\"peak_rss_mib\":{:.1f}}}\n",
        bytes, repetitions, pipe_s, run_s, pipe_mib_s, run_mib_s, run_mib_s / pipe_mib_s, 2 * mib,
        rss_before / 1024.0, peak_rss_kib() / 1024.0);
    return 0;
}
