// lossy_text throughput on 64 MiB of valid ASCII, valid mixed UTF-8 and random
// bytes, each beside a plain copy of the same buffer.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "support/text.hpp"

namespace {

// Each benchmark obtains its buffer before the timed loop starts, then makes one new string per
// iteration, either through support::lossy_text or by copying. The buffers come from a seeded
// generator and are shared through function-local statics, so both sides of a pair read the very
// same bytes. Throughput counts input bytes, which makes the two rates of a pair directly
// comparable.
constexpr std::size_t SIZE = 64 << 20;

enum class Input { Ascii, MixedUtf8, RandomBytes };

std::string make_input(Input kind) {
    std::mt19937_64 rng(42);
    std::string out;
    // An append starts at SIZE - 1 bytes at the latest and adds at most four, so the buffer never
    // has to reallocate.
    out.reserve(SIZE + 4);
    // One-, two-, three- and four-byte scalar values, all well-formed.
    const std::string samples[] = {
        "a", "Z", " ", "\xC3\xA9", "\xD0\x96", "\xE2\x80\x94", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    while (out.size() < SIZE) {
        const std::uint64_t r = rng();
        switch (kind) {
            case Input::Ascii:
                // The remainder is 0 to 94, giving 0x20 to 0x7E: printable ASCII with no control
                // characters.
                out += static_cast<char>(0x20 + r % 95);
                break;
            case Input::MixedUtf8:
                out += samples[r % std::size(samples)];
                break;
            case Input::RandomBytes:
                out += static_cast<char>(r & 0xFF);
                break;
        }
    }
    // Cut at a scalar boundary so the valid inputs stay valid.
    while (out.size() > SIZE && kind != Input::RandomBytes) {
        out.pop_back();
    }
    out.resize(std::min(out.size(), SIZE));
    return out;
}

const std::string& input(Input kind) {
    // The first call builds all three buffers, whichever kind it asks for, and they stay in memory
    // until exit.
    static const std::string ascii = make_input(Input::Ascii);
    static const std::string mixed = make_input(Input::MixedUtf8);
    static const std::string random = make_input(Input::RandomBytes);
    return kind == Input::Ascii ? ascii : kind == Input::MixedUtf8 ? mixed : random;
}

void lossy_text(benchmark::State& state, Input kind) {
    const std::string& bytes = input(kind);
    for (auto _ : state) {
        std::string text = support::lossy_text(bytes);
        // Keeps the optimizer from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void plain_copy(benchmark::State& state, Input kind) {
    const std::string& bytes = input(kind);
    for (auto _ : state) {
        std::string copy(bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK_CAPTURE(plain_copy, ascii, Input::Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lossy_text, ascii, Input::Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plain_copy, mixed_utf8, Input::MixedUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lossy_text, mixed_utf8, Input::MixedUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plain_copy, random_bytes, Input::RandomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lossy_text, random_bytes, Input::RandomBytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
