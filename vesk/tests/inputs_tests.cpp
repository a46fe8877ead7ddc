// What the hook reads: the payload, the perch descriptor and the sentinel.

#include <string>
#include <string_view>
#include <utility>

#include "descriptor.hpp"
#include "harness/test.hpp"
#include "json_members.hpp"
#include "payload.hpp"
#include "sentinel.hpp"

namespace {

// Builds an object whose "x" member holds depth arrays, one inside the other, so the whole text is
// depth + 1 levels deep counting the outer object. That is why MAX_JSON_DEPTH - 1 arrays still
// pass in the payload cases while MAX_JSON_DEPTH arrays are refused.
std::string nested(std::size_t depth) {
    return "{\"session_id\":\"s\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Each row pins one of three outcomes. Empty or blank text counts as no payload and reports no
// problem. A known member of the wrong type costs one problem and only its own value, so the other
// member is still read. Text that breaks JSON, nests too deeply or is not an object costs one
// problem and leaves both members at their defaults, even if a good session id came first, as in
// the truncated row.
QOR_TEST(reads_the_payload_and_survives_bad_ones, .module = "payload::tests",
         .kind = harness::TestKind::Unit) {
    // One payload and what parse_payload must make of it. An absent session id and one of the
    // wrong type both give nullopt; only the problem count tells them apart.
    struct Case {
        std::string what;
        std::string text;
        std::optional<std::string> session_id;
        bool stop_hook_active;
        std::size_t problems;
    };
    const Case cases[] = {
        {"no payload", "", std::nullopt, false, 0},
        {"blank payload", " \n", std::nullopt, false, 0},
        {"empty object", "{}", std::nullopt, false, 0},
        {"session", R"({"session_id":"test-session"})", "test-session", false, 0},
        {"stop flag", R"({"session_id":"test-session","stop_hook_active":true})", "test-session",
         true, 0},
        {"stop flag false", R"({"stop_hook_active":false})", std::nullopt, false, 0},
        {"unknown members", R"({"a":[1,{"b":null}],"session_id":"s","c":1.5e3})", "s", false, 0},
        {"nested session id is not the session", R"({"x":{"session_id":"inner"}})", std::nullopt,
         false, 0},
        {"last duplicate wins", R"({"session_id":"a","session_id":"b"})", "b", false, 0},
        {"escaped text", R"({"session_id":"a\"b\u00e9"})", "a\"b\xc3\xa9", false, 0},
        {"session id of the wrong type", R"({"session_id":42,"stop_hook_active":true})",
         std::nullopt, true, 1},
        {"flag of the wrong type", R"({"session_id":"s","stop_hook_active":"true"})", "s", false,
         1},
        {"array", "[1,2]", std::nullopt, false, 1},
        {"string", R"("session_id")", std::nullopt, false, 1},
        {"null", "null", std::nullopt, false, 1},
        {"truncated", R"({"session_id":"s")", std::nullopt, false, 1},
        {"trailing data", R"({"session_id":"s"} {})", std::nullopt, false, 1},
        {"not json", "session_id=s", std::nullopt, false, 1},
        {"invalid UTF-8", "{\"session_id\":\"\xff\xfe\"}", std::nullopt, false, 1},
        {"NUL inside", std::string("{\"session_id\":\"s\"}\0", 19), std::nullopt, false, 1},
        {"nesting within the limit", nested(vesk::MAX_JSON_DEPTH - 1), "s", false, 0},
        {"nesting beyond the limit", nested(vesk::MAX_JSON_DEPTH), std::nullopt, false, 1},
        {"very deep nesting", nested(1'000'000), std::nullopt, false, 1},
        // Members the tool does not read only have to be valid JSON.
        {"number beyond double range", R"({"x":1e400,"session_id":"s","stop_hook_active":true})",
         "s", true, 0},
        {"tiny and long numbers",
         R"({"x":[-0.0e-999,123456789012345678901234567890],"session_id":"s"})", "s", false, 0},
        {"lone surrogate escapes", R"({"x":"\ud83d","y":"\udc00\ud800","session_id":"s"})", "s",
         false, 0},
        {"surrogate pair", R"({"session_id":"\ud83d\ude00"})", "\xf0\x9f\x98\x80", false, 0},
        {"lone surrogate in the session", R"({"session_id":"\ud83dx"})", "\xed\xa0\xbdx", false, 0},
        {"byte-order mark", "\xef\xbb\xbf{\"session_id\":\"s\"}", "s", false, 0},
        {"leading zero", R"({"x":01,"session_id":"s"})", std::nullopt, false, 1},
        {"bare fraction", R"({"x":.5,"session_id":"s"})", std::nullopt, false, 1},
        {"empty exponent", R"({"x":1e,"session_id":"s"})", std::nullopt, false, 1},
        {"plus sign", R"({"x":+1,"session_id":"s"})", std::nullopt, false, 1},
        {"short escape", R"({"x":"\u12","session_id":"s"})", std::nullopt, false, 1},
        {"unknown escape", R"({"x":"\q","session_id":"s"})", std::nullopt, false, 1},
        {"raw control character", "{\"x\":\"a\tb\",\"session_id\":\"s\"}", std::nullopt, false, 1},
        {"trailing comma", R"({"session_id":"s",})", std::nullopt, false, 1},
        {"single quotes", R"({'session_id':'s'})", std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        const vesk::PayloadParse parsed = vesk::parse_payload(c.text);
        QOR_CHECK_EQ(parsed.payload.session_id, c.session_id, "{}", c.what);
        QOR_CHECK_EQ(parsed.payload.stop_hook_active, c.stop_hook_active, "{}", c.what);
        // Only the number of problems is pinned, so their wording can change without touching
        // these rows.
        QOR_CHECK_EQ(parsed.problems.size(), c.problems, "{}", c.what);
    }
}

// Feeds each text to PayloadEnd in two pieces, at every possible cut, and expects the same answer
// wherever the cut falls. The detector therefore has to carry its nesting depth, its in-string
// state and a pending backslash from one feed to the next. An object inside a top-level array, or
// one after stray text, does not count as a payload.
QOR_TEST(tells_a_whole_payload_from_a_part, .module = "payload::tests",
         .kind = harness::TestKind::Unit) {
    // The hook stops reading standard input at the brace that closes the object, so
    // nothing short of one may count as whole, however the bytes come in.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"session_id":"s"})", true},
        {"{\"session_id\":\"s\"}\n ", true},
        {"\xef\xbb\xbf {}", true},
        {R"({"a":{"b":[1,{}]}})", true},
        {R"({"a":"}\"}"})", true},
        {R"({"a":"\\"})", true},
        {R"({"a":1}})", true},  // whole at the first close; the parse rejects the rest
        {R"({"session_id":"s")", false},
        {R"({"a":"}")", false},
        {R"({"a":"\"}")", false},
        {R"({"a":{"b":1})", false},
        {R"([{}])", false},
        {R"(x{})", false},
        {"", false},
        {" \n", false},
    };
    for (const auto& [text, whole] : cases) {
        // The cut runs from 0 to the full size inclusive, so an empty first piece and an empty
        // second piece are both covered. For {"a":"\"}" one cut falls between the backslash and
        // the quote: if the escape were forgotten there, the quote would close the string and the
        // brace after it would wrongly count as the end.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // A new detector for each cut, since state left over from the previous cut would
            // decide the answer.
            vesk::PayloadEnd end;
            const bool first = end.feed(text.substr(0, cut));
            // Both pieces are fed before the results are combined; the closing brace may sit in
            // either one, so a true from either counts.
            const bool second = end.feed(text.substr(cut));
            QOR_CHECK_EQ(first || second, whole, "{} in two parts at {}", harness::quoted(text),
                         cut);
        }
    }
}

// Covers the two members read from a descriptor, session_id and mode, and the error for text that
// is no usable object. The other members of the sample are there to be ignored.
QOR_TEST(reads_the_perch_descriptor, .module = "descriptor::tests",
         .kind = harness::TestKind::Unit) {
    const auto written = vesk::parse_descriptor(
        R"({"vesk_id":"test-live","started":"2026-05-17 00:00:00 PDT","pid":4242,)"
        R"("parent_pid":4242,"mode":"live","session_id":"test-session-live",)"
        R"("state":"live","project_history":[]})");
    QOR_CHECK(written.ok());
    QOR_CHECK_EQ(written.value().session_id, std::optional<std::string>("test-session-live"));
    QOR_CHECK_EQ(written.value().mode, std::optional<std::string>("live"));

    // Unlike broken JSON, a member of the wrong type does not fail the descriptor: the parse
    // succeeds and the member reads as absent.
    const auto wrong_types = vesk::parse_descriptor(R"({"session_id":7,"mode":["live"]})");
    QOR_CHECK(wrong_types.ok());
    QOR_CHECK_EQ(wrong_types.value().session_id, std::optional<std::string>());
    QOR_CHECK_EQ(wrong_types.value().mode, std::optional<std::string>());

    // A broken descriptor says why, in the reader's words.
    const std::pair<std::string_view, std::string_view> broken[] = {
        {"", "not valid JSON"},
        {"{", "not valid JSON"},
        {"[]", "not a JSON object"},
        {R"({"session_id":"s",})", "not valid JSON"},
        {"\xff", "not valid JSON"},
        {R"({"a":[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]})", "nested too deeply"},
    };
    for (const auto& [text, verdict] : broken) {
        const auto parsed = vesk::parse_descriptor(text);
        // The error is looked at only when the parse failed, and its message must match the whole
        // text, not just contain it.
        QOR_CHECK_MSG(!parsed.ok() && parsed.error().message == verdict, "{} must be {}",
                      harness::quoted(text), harness::quoted(verdict));
    }
}

// A sentinel gives a version only when the text is an object whose "version" is a string in strict
// version form: a leading "v", a leading space or a bare number is refused, while extra members
// and spacing are tolerated.
QOR_TEST(reads_a_version_only_from_a_well_formed_sentinel, .module = "sentinel::tests",
         .kind = harness::TestKind::Unit) {
    // The row with the parenthesised command uses the x delimiter because its text contains )" and
    // would otherwise end the raw string early.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {R"({"version":"1.10.9"})", "1.10.9"},
        {R"({ "version" : "1.10.10-rc.1+b7", "extra": [1] })", "1.10.10-rc.1+b7"},
        {R"x({"version":"$(echo pwned)"})x", std::nullopt},
        {"not-json-at-all-just-garbage", std::nullopt},
        {R"({"version":"v1.10.9"})", std::nullopt},
        {R"({"version":" 1.10.9"})", std::nullopt},
        {R"({"version":1})", std::nullopt},
        {R"({"other":"1.10.9"})", std::nullopt},
        {R"(["1.10.9"])", std::nullopt},
        {"", std::nullopt},
    };
    // No longer than the tool records: a longer one is no record it wrote.
    const std::string longest = "1.0.0-" + std::string(vesk::MAX_RECORDED_VERSION - 6, 'a');
    // The prefix "1.0.0-" is six characters, so longest is exactly MAX_RECORDED_VERSION long and
    // must be accepted; the next check adds one more "a" and must be refused.
    QOR_CHECK(vesk::parse_sentinel(R"({"version":")" + longest + R"("})").has_value());
    QOR_CHECK(!vesk::parse_sentinel(R"({"version":")" + longest + R"(a"})").has_value());
    for (const auto& [text, expected] : cases) {
        const auto parsed = vesk::parse_sentinel(text);
        QOR_CHECK_EQ(parsed.has_value(), expected.has_value(), "{}", harness::quoted(text));
        // Rows that expect no version have no text to compare.
        if (parsed) {
            QOR_CHECK_EQ(parsed->text, *expected);
        }
    }
}

// Pins the exact bytes written when nothing is pending, such as {"version":"1.10.10"} with no
// spaces, then reads them back so that writer and reader cannot drift apart. Pre-release and build
// parts must survive the trip.
QOR_TEST(writes_the_compact_sentinel, .module = "sentinel::tests",
         .kind = harness::TestKind::Unit) {
    for (const std::string_view text : {"1.10.10", "1.10.9", "2.0.0-rc.1+build.5"}) {
        const auto version = vesk::parse_semver(text);
        QOR_CHECK(version.has_value());
        const std::string written = vesk::render_sentinel(*version);
        QOR_CHECK_EQ(written, "{\"version\":\"" + std::string(text) + "\"}");
        const auto reread = vesk::parse_sentinel(written);
        QOR_CHECK(reread.has_value());
        QOR_CHECK_EQ(reread->text, text);
    }
}

// Checks that a pending announcement survives writing and reading beside the old version, and that
// a bad pending part is dropped without losing that version.
QOR_TEST(names_the_announcement_under_way, .module = "sentinel::tests",
         .kind = harness::TestKind::Unit) {
    const auto old_version = vesk::parse_semver("1.10.9");
    QOR_CHECK(old_version.has_value());
    // Perch names are directory names: any bytes but '/' and NUL.
    for (const std::string_view perch : {"test-vesk", "a \"quoted\" name", "back\\slash", "100%",
                                         "line\nbreak", "not utf-8 \xff\xfe", "caf\xc3\xa9"}) {
        // The same bytes serve as perch and session, so both fields go through the encoding.
        // "100%" matters because the percent sign introduces an escape: written as it stands, it
        // would read back as a broken one.
        const vesk::PendingAnnouncement pending{"1.10.10", "18f1a059c626041d0000abcd",
                                                std::string(perch), std::string(perch)};
        const std::string text = vesk::render_sentinel(*old_version, pending);
        const auto record = vesk::parse_sentinel_record(text);
        QOR_CHECK_MSG(record.has_value(), "{} must read back", harness::quoted(text));
        QOR_CHECK_EQ(record->version.text, "1.10.9", "{}", harness::quoted(text));
        QOR_CHECK_MSG(record->pending == std::optional(pending), "{} names {}",
                      harness::quoted(text), harness::quoted(perch));
    }
    // The largest record the tool writes reads back: the longest versions, a perch name and
    // a session id whose every byte is encoded, the longest token.
    const std::string longest = "1.0.0-" + std::string(vesk::MAX_RECORDED_VERSION - 6, 'a');
    // The perch is 255 bytes of 0xff, and with three characters to each encoded byte it takes 765
    // in the record. The session is all quotation marks, which need encoding too.
    const vesk::PendingAnnouncement largest{longest, std::string(vesk::MAX_TOKEN, 'f'),
                                            std::string(255, '\xff'),
                                            std::string(vesk::MAX_RECORDED_SESSION, '"')};
    const std::string text = vesk::render_sentinel(*vesk::parse_semver(longest), largest);
    // Raising any of the length limits used here makes the largest record grow, so
    // MAX_SENTINEL_BYTES has to keep pace.
    QOR_CHECK_MSG(text.size() <= vesk::MAX_SENTINEL_BYTES, "{} bytes", text.size());
    const auto record = vesk::parse_sentinel_record(text);
    QOR_CHECK(record.has_value() && record->pending == std::optional(largest));
    // Records of earlier versions name no session; a longer session id is not recorded.
    const auto without_session = vesk::parse_sentinel_record(
        R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"p"})");
    // A missing session leaves the announcement standing with an empty session, whereas a missing
    // perch, in the malformed rows below, voids it.
    QOR_CHECK(without_session.has_value() && without_session->pending.has_value() &&
              without_session->pending->session.empty());
    // At 256 bytes the session is too long to record. It must be left out whole, not cut short,
    // and the announcement itself must still come back.
    const vesk::PendingAnnouncement long_session{"1.10.10", "ab", "p", std::string(256, 's')};
    const auto unrecorded = vesk::parse_sentinel_record(
        vesk::render_sentinel(*vesk::parse_semver("1.10.9"), long_session));
    QOR_CHECK(unrecorded.has_value() && unrecorded->pending.has_value() &&
              unrecorded->pending->session.empty());

    // A pending part that is incomplete or malformed is no announcement; the version stays.
    // The sentinel is outside input: a perch that is not one name under veskery/, or an
    // announced version that is none, is not one the tool wrote.
    for (
        const std::string_view malformed :
        {R"({"version":"1.10.9","announcing":"1.10.10","token":"ab"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"..%2F..%2Foutside"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"a%2Fb"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"%2E%2E"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"."})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"a%00b"})",
         R"({"version":"1.10.9","announcing":"v1.10.10","token":"ab","perch":"p"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"AB!","perch":"p"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"%zz"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":""})",
         R"({"version":"1.10.9","announcing":1,"token":"ab","perch":"p"})",
         R"({"version":"1.10.9","announcing":"1.10.10","token":"ab","perch":"p","session":"%zz"})"}) {
        // The perch has to be judged after decoding: "%2E%2E" looks harmless as written but
        // decodes to "..", and "a%2Fb" to a path of two names. The last row shows that a session
        // which is present but undecodable voids the announcement, although an absent one does
        // not.
        const auto parsed = vesk::parse_sentinel_record(malformed);
        QOR_CHECK(parsed.has_value());
        QOR_CHECK_MSG(!parsed->pending.has_value(), "{} names no announcement",
                      harness::quoted(malformed));
    }
}

}  // namespace
