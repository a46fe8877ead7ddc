#pragma once
// The hook payload the host writes on standard input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bounded_read.hpp"

namespace vesk {

struct HookPayload {
    std::optional<std::string> session_id;
    bool stop_hook_active = false;
};

struct PayloadParse {
    HookPayload payload;
    // Problems worth a diagnostic; the payload keeps what could be used.
    std::vector<std::string> problems;
};

// Unknown members are ignored. Text that is not a JSON object counts as an empty
// payload; a member of the wrong type counts as absent. Empty or blank text is an
// empty payload without complaint.
PayloadParse parse_payload(std::string_view text);

// Tells when a whole JSON object has come in on standard input (JSON delimits itself):
// at the brace that closes the top-level object, found by following strings and nesting
// over each byte once. Text that does not start as an object is never whole; whatever
// came in is judged by parse_payload.
class PayloadEnd final : public StreamEnd {
  public:
    bool feed(std::string_view more) override;

  private:
    enum class State { Before, Inside, InString, Escaped, Whole, NotObject };
    State state_ = State::Before;
    std::size_t depth_ = 0;
};

}  // namespace vesk
