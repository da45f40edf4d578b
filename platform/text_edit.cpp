// Editing a one-line field: inserting, deleting and moving by characters and words.
#include "platform/text_edit.h"

#include <algorithm>
#include <cwctype>

namespace qv {

namespace {

// Letters, digits and the underscore make up a word; which other characters count as letters
// follows the current C locale, because iswalnum does.
bool wordChar(wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) || c == L'_'; }

// Skips the gap before the position first, then the word itself: in "ab  cd", going left from 4
// lands on 0.
int wordLeft(const std::wstring& text, int from) {
    int i = from;
    while (i > 0 && !wordChar(text[size_t(i - 1)])) --i;
    while (i > 0 && wordChar(text[size_t(i - 1)])) --i;
    return i;
}

// The mirror of wordLeft: it stops behind the next word, so in "ab  cd" going right from 2 gives
// 6.
int wordRight(const std::wstring& text, int from) {
    const int n = int(text.size());
    int i = from;
    while (i < n && !wordChar(text[size_t(i)])) ++i;
    while (i < n && wordChar(text[size_t(i)])) ++i;
    return i;
}

}  // namespace

void TextEdit::set(const std::wstring& value) {
    text.clear();
    // Both positions must be 0 before insert, which replaces the range between them and would
    // otherwise use offsets into the old text.
    caret = anchor = 0;
    insert(value);
}

void TextEdit::selectAll() {
    anchor = 0;
    caret = int(text.size());
}

std::wstring TextEdit::selection() const {
    return text.substr(size_t(selectionStart()), size_t(selectionEnd() - selectionStart()));
}

void TextEdit::insert(const std::wstring& typed) {
    std::wstring clean;
    for (wchar_t c : typed) {
        // As an unsigned value, a negative wchar_t turns huge and fails the upper bound below;
        // surrogates are refused there too.
        const uint32_t u = static_cast<uint32_t>(c);
        if (c == L'\n' || c == L'\r' || c == L'\t')
            clean += L' ';
        else if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u < 0xA0) && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF))
            clean += c;
    }
    // Taken before the text changes: with 1 to 3 of "abcd" selected, inserting "X" gives "aXd" and
    // the caret at 2.
    const int start = selectionStart();
    text.replace(size_t(start), size_t(selectionEnd() - start), clean);
    caret = anchor = start + int(clean.size());
}

void TextEdit::erase(bool forward, bool word) {
    // With nothing selected, only the caret moves, so the span to the anchor becomes what insert
    // removes. At either end of the text that span is empty.
    if (!hasSelection()) {
        if (forward)
            caret = word ? wordRight(text, caret) : std::min(caret + 1, int(text.size()));
        else
            caret = word ? wordLeft(text, caret) : std::max(caret - 1, 0);
    }
    insert(L"");
}

void TextEdit::move(int direction, bool word, bool extend) {
    // A plain arrow key collapses a selection to its edge without a further step.
    if (!extend && hasSelection() && !word) {
        caret = anchor = direction < 0 ? selectionStart() : selectionEnd();
        return;
    }
    if (direction < 0)
        caret = word ? wordLeft(text, caret) : std::max(caret - 1, 0);
    else
        caret = word ? wordRight(text, caret) : std::min(caret + 1, int(text.size()));
    if (!extend) anchor = caret;
}

void TextEdit::place(int index, bool extend) {
    caret = std::clamp(index, 0, int(text.size()));
    if (!extend) anchor = caret;
}

void TextEdit::selectWord(int index) {
    index = std::clamp(index, 0, int(text.size()));
    int start = index, end = index;
    while (start > 0 && wordChar(text[size_t(start - 1)])) --start;
    while (end < int(text.size()) && wordChar(text[size_t(end)])) ++end;
    // No word touches the index, so everything is selected.
    if (start == end) {
        selectAll();
        return;
    }
    anchor = start;
    caret = end;
}

}  // namespace qv
