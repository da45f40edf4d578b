// File-name helpers shared by every library operation: safe names and "category/name" splitting.
#pragma once

#include <string>

namespace qv {

// Main thread: a file name made from a kit, pad or category name: control bytes and
// \ / : * ? " < > | become '_', trailing dots and spaces go, an empty result is "Kit".
// UTF-8 passes through; the result never contains a path separator.
std::string safeName(const char* text);

// Main thread: splits a typed "Category/Name" at its last '/' or '\', trims spaces from
// both parts and turns any separator left in the category into a space.
void splitCategory(const std::string& text, std::string& category, std::string& name);

}  // namespace qv
