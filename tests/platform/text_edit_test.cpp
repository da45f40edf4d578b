// The one-line editor behind the text, search and file-name fields.
#include <gtest/gtest.h>

#include "platform/text_edit.h"

using qv::TextEdit;

TEST(TextEdit, TypingReplacesTheSelectionAndDropsControlCharacters) {
    TextEdit e;
    e.set(L"Old name");
    e.selectAll();
    // The tab becomes a space, while the newline, \x07 and \x9B vanish; the character above the
    // control ranges stays.
    e.insert(L"New\tkit\n\x07\x9B\u2039");
    EXPECT_EQ(e.text, L"New kit \u2039");
    EXPECT_EQ(e.caret, int(e.text.size()));
    EXPECT_FALSE(e.hasSelection());
}

TEST(TextEdit, WordsMoveAndEraseTogether) {
    TextEdit e;
    e.set(L"deep kick  drum");
    // A word step lands on a word's start: from 15 to 11, then to 5, which selects "kick" with
    // both spaces after it.
    e.move(-1, true, false);
    EXPECT_EQ(e.caret, 11);
    e.move(-1, true, true);
    EXPECT_EQ(e.selection(), L"kick  ");
    e.erase(false, false);
    EXPECT_EQ(e.text, L"deep drum");
    e.place(4, false);
    // Erasing backwards by a word from 4 removes "deep"; the forward erase then takes the space
    // and "drum" together.
    e.erase(false, true);
    EXPECT_EQ(e.text, L" drum");
    e.erase(true, true);
    EXPECT_EQ(e.text, L"");
    e.erase(false, false);  // nothing left: nothing happens
    EXPECT_EQ(e.caret, 0);
}

TEST(TextEdit, ArrowsCollapseASelectionAndStayInTheText) {
    TextEdit e;
    e.set(L"snare");
    e.place(1, false);
    e.place(4, true);
    // With 1 to 4 selected, left goes to the selection's left edge, 1, and not to 3.
    e.move(-1, false, false);
    EXPECT_EQ(e.caret, 1);
    EXPECT_FALSE(e.hasSelection());
    for (int i = 0; i < 10; ++i) e.move(1, false, false);
    EXPECT_EQ(e.caret, 5);
    e.place(99, false);
    EXPECT_EQ(e.caret, 5);
    e.selectWord(2);
    EXPECT_EQ(e.selection(), L"snare");
}
