// Safe file names and category splitting.
#include "library/names.h"

#include <cstring>

namespace qv {

// Makes typed or stored text usable as library names: one function yields a single safe file name,
// the other splits text into category and name without making either one safe.
std::string safeName(const char* text) {
    std::string name;
    if (text != nullptr) {
        for (const char* p = text; *p != 0; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            const bool unsafe = byte < 0x20 || std::strchr("\\/:*?\"<>|", *p) != nullptr;
            name.push_back(unsafe ? '_' : *p);
        }
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // Checked after the trimming, since text such as ".." only becomes empty there and then turns
    // into "Kit".
    return name.empty() ? std::string("Kit") : name;
}

namespace {
std::string trimSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
}  // namespace

void splitCategory(const std::string& text, std::string& category, std::string& name) {
    const size_t split = text.find_last_of("/\\");
    if (split == std::string::npos) {
        category.clear();
        name = trimSpaces(text);
        return;
    }
    category = trimSpaces(text.substr(0, split));
    name = trimSpaces(text.substr(split + 1));
    for (char& c : category)
        if (c == '/' || c == '\\') c = ' ';
}

}  // namespace qv
