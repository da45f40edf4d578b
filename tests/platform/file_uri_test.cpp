// File URIs as dragging files in and out of the window writes and reads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "platform/file_uri.h"

using namespace qv::uri;

TEST(FileUri, PathsArePercentEncodedAndDecodedBack) {
    // The literal %20 in the second path checks that the percent sign itself is encoded; otherwise
    // it would come back as a space. The break before "drums" is needed because the d would be
    // read as part of the hex escape.
    const std::string paths[] = {"/tmp/kit one.quorvanta", "/home/a,b/%20x", "/M\xC3\xBCsik/\xE2\x80\xB9" "drums\xE2\x80\xBA.wav",
                                 "/q?#&'\"\\;|$()"};
    for (const std::string& path : paths) {
        const std::string uri = fromPath(path);
        EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
        EXPECT_EQ(uri.find_first_of(" ,?#&'\"\\;|$()"), std::string::npos) << uri;
        EXPECT_EQ(toPath(uri), path);
    }
    EXPECT_EQ(fromPath("/tmp/kit one.wav"), "file:///tmp/kit%20one.wav");
}

TEST(FileUri, OnlyLocalFileUrisGivePaths) {
    // The extra byte and the size less one keep the name terminated even if gethostname cuts it
    // short.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(toPath("file://localhost/tmp/a"), "/tmp/a");
    EXPECT_EQ(toPath(std::string("file://") + host + "/tmp/a"), "/tmp/a");
    EXPECT_EQ(toPath("FILE:///tmp/a"), "/tmp/a");
    // Refused are another scheme, another host, an encoded null byte, bad or cut-off hex digits, a
    // missing path and a bare path without a scheme.
    for (const char* bad : {"http://example.com/a", "file://elsewhere.example/tmp/a", "file:///tmp/%00evil",
                            "file:///tmp/%zz", "file:///tmp/%4", "file:", "/tmp/a"})
        EXPECT_EQ(toPath(bad), "") << bad;
}

TEST(FileUri, FirstFileOfAListSkipsCommentsAndOtherSchemes) {
    EXPECT_EQ(firstFile("# dragged from the browser\r\nhttps://example.com/x\r\nfile:///tmp/one\r\nfile:///tmp/two\r\n"),
              "/tmp/one");
    // Lines ending in a bare LF are accepted as well as CRLF.
    EXPECT_EQ(firstFile("file:///tmp/lf%20only\nfile:///tmp/b\n"), "/tmp/lf only");
    EXPECT_EQ(firstFile("file:///tmp/no-newline"), "/tmp/no-newline");
    EXPECT_EQ(firstFile("https://example.com/x\r\n"), "");
    EXPECT_EQ(firstFile(""), "");
}
