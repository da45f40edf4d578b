// Platform-internal: file:// URIs and text/uri-list lists, as dragging files in and out uses them.
#pragma once

#include <string>
#include <string_view>

namespace qv::uri {

// "file://" + the absolute path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string fromPath(const std::string& absolutePath);
// The local path of a file URI ("file:///p", "file://localhost/p" or this host's name);
// empty for other schemes, other hosts, bad escapes or an encoded NUL.
std::string toPath(std::string_view uri);
// The path of the first file URI of a text/uri-list (CRLF or LF lines, '#' comments); empty if none.
std::string firstFile(std::string_view list);

}  // namespace qv::uri
