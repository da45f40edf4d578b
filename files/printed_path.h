// A path another program printed as one line (a file dialog's answer): taken whole, or refused.
#pragma once

#include <string>

namespace qv {

// Any thread: the absolute path `output` holds, without the one line feed the program ends its
// line with. Empty when there is no absolute path, or when the rest still holds a line break:
// such an answer cannot be told apart from a name cut short, so no file is chosen by it.
std::string printedPath(const std::string& output);

}  // namespace qv
