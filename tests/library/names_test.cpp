// Safe file names and category splitting.
#include <gtest/gtest.h>

#include "library/names.h"

namespace qv {
namespace {

TEST(SafeName, ReplacesUnsafeBytesAndTrimsTheEnd) {
    // Separators, reserved characters and control bytes each become one underscore, then dots and
    // spaces are trimmed from the end alone: "Kick. " gives Kick, while " .hidden" keeps its
    // start. UTF-8 bytes pass through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Kit"},
        {"A/B: C?", "A_B_ C_"},
        {"Kick. ", "Kick"},
        {"...", "Kit"},
        {"..", "Kit"},
        {" .hidden", " .hidden"},
        {"a\\b*c\"d<e>f|g", "a_b_c_d_e_f_g"},
        {"tab\there\n", "tab_here_"},
        {"Caf\xC3\xA9 \xE2\x99\xAA", "Caf\xC3\xA9 \xE2\x99\xAA"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(safeName(text), expected) << text;
    EXPECT_EQ(safeName(nullptr), "Kit");
}

TEST(SplitCategory, SplitsAtTheLastSeparator) {
    struct Case {
        const char* text;
        const char* category;
        const char* name;
    };
    // What follows the last separator is the name; earlier separators become spaces, so
    // Techno/Dark/Kick 1 gives the category "Techno Dark". Either slash separates, and blanks
    // around both parts are trimmed.
    const Case cases[] = {
        {"Kick", "", "Kick"},
        {"Dark/", "Dark", ""},
        {" Dark / Kick ", "Dark", "Kick"},
        {"Techno/Dark/Kick 1", "Techno Dark", "Kick 1"},
        {"Techno\\Dark/Kick", "Techno Dark", "Kick"},
        {"/Kick", "", "Kick"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // Both strings start as "old", so a result that should be empty must be cleared by the
        // call.
        std::string category = "old", name = "old";
        splitCategory(c.text, category, name);
        EXPECT_EQ(category, c.category) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
    }
}

}  // namespace
}  // namespace qv
