// The interpreter's search path, without starting an interpreter.

#include <gtest/gtest.h>

#include "pybridge/SearchPath.h"
#include "text/TextCodec.h"

namespace corvane::pybridge {
namespace {

TEST(SearchPathTest, ProgramFolderIsAddedUnlessPresentFollowedByAColon) {
    struct Case {
        const char* name;
        Text path;
        Text folder;
        Text expected;
    };
    // "\xB5\x2F" is one GBK character whose trail byte is '/': a match that
    // starts on a trail byte is not a match.
    const Case cases[] = {
        {"present", "/usr/lib:/app:/x", "/app", "/usr/lib:/app:/x"},
        {"present first", "/app:/x", "/app", "/app:/x"},
        {"last entry without colon", "/x:/app", "/app", "/x:/app:/app"},
        {"absent", "/x:/y", "/app", "/x:/y:/app"},
        {"prefix of a longer entry", "/apple:/x", "/app", "/apple:/x:/app"},
        {"case differs", "/APP:/x", "/app", "/APP:/x:/app"},
        {"trail byte", "/a\xB5/app:", "/app", "/a\xB5/app::/app"},
        {"empty default", "", "/app", ":/app"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddProgramFolder(c.path, c.folder), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvane::pybridge
