// Reading back the path a helper program printed.
#include "files/printed_path.h"

namespace qv {

std::string printedPath(const std::string& output) {
    std::string path = output;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.empty() || path[0] != '/' || path.find_first_of("\n\r") != std::string::npos) return {};
    if (path.find('\0') != std::string::npos) return {};
    return path;
}

}  // namespace qv
