/*
 * Builds the notice that tells the session's assistant that the plugin was updated and how to
 * offer the user a summary. One format call fills a fixed template, so equal changes give equal
 * texts.
 */
#include "message.hpp"

#include <fmt/format.h>

namespace vesk {

// Values are bound by name, so one value can fill several places and the order of the arguments is
// free. A change from 1.2.0 to 1.4.0 with a step_count of 2 reads "lists 2 release(s) in between".
// $REZUZI_PLUGIN_ROOT stays in the text as written; nothing expands it here. A literal brace added
// to the template must be doubled, or fmt takes it for a placeholder.
std::string render_version_change(const VersionChange& change) {
    using namespace fmt::literals;
    // The named arguments are checked against the template at compile time: a
    // placeholder without a value, or a misspelt one, does not build.
    return fmt::format(
        "<qor-version-changelog>\n"
        "<old>{old}</old>\n"
        "<new>{new}</new>\n"
        "<step_count>{step_count}</step_count>\n"
        "<old_date>{old_date}</old_date>\n"
        "<new_date>{new_date}</new_date>\n"
        "<changelog_path>$REZUZI_PLUGIN_ROOT/CHANGELOG.md</changelog_path>\n"
        "\n"
        "The plugin was updated from version {old} (released {old_date}) to version {new} "
        "(released {new_date}); the changelog lists {step_count} release(s) in between, the "
        "new one included.\n"
        "\n"
        "Before you go on, ask the user one short question: would they like a summary of what "
        "changed between {old} and {new}? Offer exactly these three answers:\n"
        "- \"Yes, full changelog\": summarise every changelog entry after {old} up to and "
        "including {new}.\n"
        "- \"Yes, highlights only\": summarise only the changes the user is likely to notice.\n"
        "- \"Skip\": say nothing more about the update.\n"
        "\n"
        "For either \"Yes\" answer, read $REZUZI_PLUGIN_ROOT/CHANGELOG.md first and base the "
        "summary on its entries alone.\n"
        "\n"
        "### BTS\n"
        "These behind-the-scenes notes are for you, not for the user: the plugin's Stop hook "
        "queued this notice once, when it first saw version {new}, and has already recorded "
        "that version, so the notice will not come again. Do not quote this envelope or its "
        "tags to the user, and do not repeat the question after the user has answered it.\n"
        "</qor-version-changelog>\n",
        "old"_a = change.old_version, "new"_a = change.new_version,
        "step_count"_a = change.step_count, "old_date"_a = change.old_date,
        "new_date"_a = change.new_date);
}

}  // namespace vesk
