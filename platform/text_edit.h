// Platform-internal: the editing model of a one-line text field (text, caret, selection).
#pragma once

#include <string>

namespace qv {

// Positions count UTF-32 code points. The selection runs between anchor and caret.
struct TextEdit {
    std::wstring text;
    int caret = 0;
    int anchor = 0;

    void set(const std::wstring& value);  // caret at the end, nothing selected
    void selectAll();
    bool hasSelection() const { return caret != anchor; }
    int selectionStart() const { return caret < anchor ? caret : anchor; }
    int selectionEnd() const { return caret < anchor ? anchor : caret; }
    std::wstring selection() const;
    // Replaces the selection; control characters are dropped and line breaks become spaces.
    void insert(const std::wstring& typed);
    // Deletes the selection, else one character (or word) before or after the caret.
    void erase(bool forward, bool word);
    // Moves the caret one character or word left (-1) or right (+1); extend keeps the anchor.
    void move(int direction, bool word, bool extend);
    void place(int index, bool extend);
    void selectWord(int index);
};

}  // namespace qv
