#pragma once
// Diagnostics: one line each on standard error, prefixed "vesk: ".

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class Diagnostics {
  public:
    virtual ~Diagnostics() = default;
    virtual void report(std::string_view message) = 0;
};

// The line written for `message`: the prefix, the message in its one-line display form
// (qor/text/display.hpp: control characters, bidirectional controls, line separators and
// bytes that are not UTF-8 as escapes, \x1b, \u202e, \xff) and a line feed, so the line
// stays one line and reads as written.
std::string diagnostic_line(std::string_view message);

// Writes each line to standard error in a single write.
class StderrDiagnostics final : public Diagnostics {
  public:
    void report(std::string_view message) override;
};

// Keeps the messages, for tests.
class CollectedDiagnostics final : public Diagnostics {
  public:
    void report(std::string_view message) override { messages.emplace_back(message); }
    std::vector<std::string> messages;
};

// A value from outside shown in a diagnostic: in double quotes, cut to its head when long
// (whole characters kept, the full length said). Nothing is escaped here: diagnostic_line
// escapes the whole line.
std::string shortened_quote(std::string_view value);

}  // namespace vesk
