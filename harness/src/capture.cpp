#include "capture.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fd_output.hpp"

namespace harness::detail {
namespace {

thread_local CaptureBuffer* thread_buffer = nullptr;

// An unbuffered streambuf: every write reaches xsputn/overflow and is dispatched on
// the writing thread's capture buffer.
class DispatchBuf : public std::streambuf {
  public:
    explicit DispatchBuf(int fd) : fd_(fd) {}

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        const std::string_view text(data, static_cast<std::size_t>(size));
        if (thread_buffer != nullptr && thread_buffer->append(text)) {
            return size;
        }
        // One writer at a time keeps each piece whole on the console. A failed console
        // write is not passed on: it would put the shared stream into a bad state and
        // silence the captured output of every other test; the report notices a broken
        // stdout on its own.
        const std::lock_guard lock(console_mutex());
        (void)write_all(fd_, text);
        return size;
    }

    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) {
            return traits_type::not_eof(ch);
        }
        const char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }

  private:
    static std::mutex& console_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    int fd_;
};

// The standard streams, each with the buffer the harness gives it and its bit in a set.
struct Standard {
    std::ostream& stream;
    const char* name;
    unsigned bit;
};

// The tests counted by SharingStreams, and what the guard found while they ran.
std::atomic<int> tests_sharing{0};
std::atomic<std::uint64_t> replacements{0};  // buffers found replaced and put back
std::atomic<unsigned> replaced_streams{0};   // which streams, as bits

// What the guard does with a stream whose buffer is not the harness's.
enum class Found {
    Kept,        // a test running alone may replace it
    PutBack,     // a test ended and left it replaced
    SideBySide,  // every test's writes would go into it: put back, and counted
};

// The tests sharing the streams now: a replacing buffer on one's stack blames that one.
// Held while a guard looks at the buffers, so that the test that replaced one cannot end
// (and leave its stack) between the look and the blame.
std::mutex sharing_mutex;
std::vector<SharingStreams*> sharing;  // under sharing_mutex

// Blames the running test on whose thread's stack `buffer` lies (an ostringstream of its
// own, the common case) for replacing `stream` (its bit); false when none is known.
// Under sharing_mutex.
bool blame_owner(const void* buffer, unsigned stream);

// Whether the calling thread's test has run beside another at any time. Such a test may
// not replace a buffer even once the others have ended: their last write may have gone
// into it unseen.
bool writer_met_others();

// Returns whether the stream's buffer was not `own`. Under sharing_mutex.
bool put_back(const Standard& standard, std::streambuf* own, Found found) {
    std::streambuf* const buffer = standard.stream.rdbuf();
    if (buffer == own) {
        return false;
    }
    if (found != Found::Kept) {
        standard.stream.rdbuf(own);
    }
    // A test that cannot be told fails them all: one of them replaced it.
    if (found == Found::SideBySide && !blame_owner(buffer, standard.bit)) {
        replaced_streams.fetch_or(standard.bit);
        replacements.fetch_add(1);
    }
    return true;
}

// "std::cout and std::cerr".
std::string names_of(unsigned streams);

}  // namespace

struct CaptureScope::Installed {
    // Flushed by every write to a standard stream, whose tie it is: it checks that the
    // streams still hold the harness's buffers before the write goes on.
    class Guard : public std::streambuf {
      public:
        explicit Guard(Installed& installed) : installed_(installed) {}

      protected:
        int sync() override {
            if (tests_sharing.load(std::memory_order_relaxed) > 1 || writer_met_others()) {
                installed_.guard(Found::SideBySide);
            }
            return 0;
        }

      private:
        Installed& installed_;
    };

    DispatchBuf out{STDOUT_FILENO};
    DispatchBuf err{STDERR_FILENO};
    Guard guard_buf{*this};
    std::ostream guard_stream{&guard_buf};
    std::streambuf* saved_cout = nullptr;
    std::streambuf* saved_cerr = nullptr;
    std::streambuf* saved_clog = nullptr;
    std::ostream* saved_ties[3] = {};

    // Does `found` with each stream whose buffer is not the harness's; returns those
    // streams, as bits.
    unsigned guard(Found found) {
        DispatchBuf* const own[] = {&out, &err, &err};
        // The common case, every buffer the harness's, takes no lock.
        bool all_own = true;
        for (std::size_t i = 0; i < 3; ++i) {
            all_own = all_own && STANDARD[i].stream.rdbuf() == own[i];
        }
        if (all_own) {
            return 0;
        }
        const std::lock_guard lock(sharing_mutex);
        unsigned replaced = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            replaced |= put_back(STANDARD[i], own[i], found) ? STANDARD[i].bit : 0;
        }
        return replaced;
    }

    static inline const Standard STANDARD[] = {
        {std::cout, "std::cout", 1}, {std::cerr, "std::cerr", 2}, {std::clog, "std::clog", 4}};
};

namespace {

std::mutex scope_mutex;
int scope_depth = 0;
CaptureScope::Installed* installed = nullptr;  // the outermost scope's, under scope_mutex

std::string names_of(unsigned streams) {
    std::string names;
    for (const auto& standard : CaptureScope::Installed::STANDARD) {
        if ((streams & standard.bit) != 0) {
            names += names.empty() ? "" : " and ";
            names += standard.name;
        }
    }
    return names;
}

}  // namespace

CaptureScope::CaptureScope() {
    const std::lock_guard lock(scope_mutex);
    if (scope_depth++ > 0) {
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    state_ = std::make_unique<Installed>();
    state_->saved_cout = std::cout.rdbuf(&state_->out);
    state_->saved_cerr = std::cerr.rdbuf(&state_->err);
    state_->saved_clog = std::clog.rdbuf(&state_->err);
    for (std::size_t i = 0; i < 3; ++i) {
        state_->saved_ties[i] = Installed::STANDARD[i].stream.tie(&state_->guard_stream);
    }
    installed = state_.get();
}

CaptureScope::~CaptureScope() {
    const std::lock_guard lock(scope_mutex);
    --scope_depth;
    if (!state_) {
        return;
    }
    installed = nullptr;
    for (std::size_t i = 0; i < 3; ++i) {
        Installed::STANDARD[i].stream.tie(state_->saved_ties[i]);
    }
    std::cout.rdbuf(state_->saved_cout);
    std::cerr.rdbuf(state_->saved_cerr);
    std::clog.rdbuf(state_->saved_clog);
}

namespace {

thread_local SharingStreams* this_thread_sharing = nullptr;

bool writer_met_others() {
    const SharingStreams* const test = this_thread_sharing;
    return test != nullptr && test->met_others();
}

}  // namespace

SharingStreams::SharingStreams()
    : outer_(std::exchange(this_thread_sharing, this)),
      thread_(::pthread_self()),
      replacements_before_(replacements.load()) {
    tests_sharing.fetch_add(1);
    const std::lock_guard lock(sharing_mutex);
    // A test suspended for a nested run meets nothing: it writes nothing meanwhile.
    for (SharingStreams* test : sharing) {
        if (!test->suspended_) {
            test->met_others_.store(true);
            met_others_.store(true);
        }
    }
    sharing.push_back(this);
}

SharingStreams::~SharingStreams() {
    {
        const std::lock_guard lock(sharing_mutex);
        std::erase(sharing, this);
    }
    tests_sharing.fetch_sub(1);
    this_thread_sharing = outer_;
}

bool SharingStreams::stack_holds(const void* address) const {
    pthread_attr_t attributes;
    if (::pthread_getattr_np(thread_, &attributes) != 0) {
        return false;
    }
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = ::pthread_attr_getstack(&attributes, &low, &size) == 0;
    ::pthread_attr_destroy(&attributes);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto begin = reinterpret_cast<std::uintptr_t>(low);
    return known && at >= begin && at - begin < size;
}

namespace {

bool blame_owner(const void* buffer, unsigned stream) {
    for (SharingStreams* test : sharing) {
        if (test->blame_if_owner(buffer, stream)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SharingStreams::blame_if_owner(const void* buffer, unsigned stream) {
    if (suspended_ || !stack_holds(buffer)) {
        return false;
    }
    blamed_.fetch_or(stream);
    return true;
}

NestedRun::NestedRun() : test_(this_thread_sharing) {
    if (test_ != nullptr) {
        const std::lock_guard lock(sharing_mutex);
        test_->suspended_ = true;
        tests_sharing.fetch_sub(1);
    }
}

NestedRun::~NestedRun() {
    if (test_ != nullptr) {
        const std::lock_guard lock(sharing_mutex);
        test_->suspended_ = false;
        test_->replacements_before_ = replacements.load();
        tests_sharing.fetch_add(1);
    }
}

std::optional<std::string> SharingStreams::check_at_end() const {
    unsigned left = 0;
    {
        const std::lock_guard lock(scope_mutex);
        if (installed != nullptr) {
            // Alone all along, the test replaced the buffer itself, which may be gone with
            // the test. Beside others, the buffer found is blamed on the test whose stack
            // holds it (this one or another), or on all: no one "left" it.
            if (tests_sharing.load() > 1 || met_others()) {
                installed->guard(Found::SideBySide);
            } else {
                left = installed->guard(Found::PutBack);
            }
        }
    }
    if (const unsigned blamed = blamed_.load(); blamed != 0) {
        return fmt::format(
            "the test replaced the buffer of {} while other tests were running, so their output "
            "could go into it: the harness put its own back. A test that replaces the buffer of "
            "a standard stream must run alone: give it `.exclusive = true`",
            names_of(blamed));
    }
    if (replacements.load() != replacements_before_) {
        return fmt::format(
            "the buffer of {} was replaced while tests ran side by side, so their output could "
            "go into it: the harness put its own back. A test that replaces the buffer of a "
            "standard stream must run alone: give it `.exclusive = true`",
            names_of(replaced_streams.load()));
    }
    if (left != 0) {
        return fmt::format(
            "the test left the buffer of {} replaced when it ended: the harness put its own back",
            names_of(left));
    }
    return std::nullopt;
}

CaptureBuffer* set_thread_capture(CaptureBuffer* buffer) {
    return std::exchange(thread_buffer, buffer);
}

namespace {

void free_block(void* block) {
    ::operator delete(block);
}

}  // namespace

CaptureBuffer::~CaptureBuffer() {
    replace_block(nullptr);
    while (retired_ != nullptr) {
        free_block(std::exchange(retired_, retired_->retired_next));
    }
}

void CaptureBuffer::replace_block(Block* next) {
    Block* const previous = block_.exchange(next);
    if (previous == nullptr) {
        return;
    }
    // Read after the exchange (both sequentially consistent): a reader not counted yet
    // loads the new block.
    if (readers_.load() == 0) {
        free_block(previous);
    } else {
        previous->retired_next = retired_;
        retired_ = previous;
    }
}

bool CaptureBuffer::append(std::string_view text) {
    const std::lock_guard lock(writer_);
    if (taken_) {
        return false;
    }
    Block* block = block_.load(std::memory_order_relaxed);
    const std::size_t size = block == nullptr ? 0 : block->size.load(std::memory_order_relaxed);
    if (block == nullptr || block->capacity - size < text.size()) {
        const std::size_t capacity = std::max(
            {std::size_t{256}, size + text.size(), block == nullptr ? 0 : 2 * block->capacity});
        auto* const grown = new (::operator new(sizeof(Block) + capacity)) Block;
        grown->capacity = capacity;
        if (size > 0) {
            std::memcpy(grown->data(), block->data(), size);
        }
        grown->size.store(size, std::memory_order_relaxed);
        replace_block(grown);
        block = grown;
    }
    std::memcpy(block->data() + size, text.data(), text.size());
    block->size.store(size + text.size(), std::memory_order_release);
    return true;
}

std::string CaptureBuffer::take() {
    const std::lock_guard lock(writer_);
    taken_ = true;
    std::string text;
    visit_so_far([&](std::string_view so_far) { text.assign(so_far); });
    replace_block(nullptr);
    return text;
}

}  // namespace harness::detail
