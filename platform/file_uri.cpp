// file:// URIs: percent-encoding paths for dragging out, decoding the first file of a drop.
#include "platform/file_uri.h"

#include <unistd.h>

#include <cctype>
#include <climits>

namespace qv::uri {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool sameHost(std::string_view host) {
    if (host.empty() || host == "localhost") return true;
    // The array is zero-filled and gethostname gets one byte less than its size, so the name is
    // terminated even when it is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    return gethostname(name, sizeof name - 1) == 0 && host == name;
}

}  // namespace

std::string fromPath(const std::string& absolutePath) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out = "file://";
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127: the two UTF-8 bytes of é
    // become %C3%A9.
    for (unsigned char c : absolutePath) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string toPath(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size()) return {};
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return {};
    std::string_view rest = uri.substr(scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !sameHost(rest.substr(0, slash))) return {};
    rest = rest.substr(slash);
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both hex digits must exist: in "%4" at the end, i + 2 equals the size and the whole URI
        // is refused.
        if (i + 2 >= rest.size()) return {};
        const int high = hexValue(rest[i + 1]);
        const int low = hexValue(rest[i + 2]);
        if (high < 0 || low < 0) return {};
        const char byte = char(high * 16 + low);
        if (byte == '\0') return {};
        path += byte;
        i += 2;
    }
    return path;
}

std::string firstFile(std::string_view list) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view line = list.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line[0] != '#') {
            std::string path = toPath(line);
            if (!path.empty()) return path;
        }
        // For a last line without a newline this lands past the size, which ends the loop.
        start = end + 1;
    }
    return {};
}

}  // namespace qv::uri
