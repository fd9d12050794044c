#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "http/CookieStore.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace corvane::http {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempFolder;

TEST(CookieStoreTest, ValuesOfAnyByteComeBackAsStored) {
    TempFolder folder("cookie-store");
    ASSERT_FALSE(folder.Path().empty());
    CookieStore store(folder / "sub/cookies");  // the folder is made on the first write
    const std::string values[] = {"plain", "tab\there", "line\r\nend", "100%25",
                                  std::string("a\0b", 3)};
    for (const auto& v : values) {
        ASSERT_TRUE(store.SetCookie("http://Host.Example:81/x", "n", v));
        EXPECT_EQ(store.GetCookies("https://host.example/"), "n=" + v);
    }
    ASSERT_TRUE(store.SetCookie("http://host.example/", "n", ""));  // removes
    EXPECT_EQ(store.GetCookies("http://host.example/"), "");
}

TEST(CookieStoreTest, EveryWriteReplacesTheFileWhole) {
    TempFolder folder("cookie-store");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path file = folder / "cookies";
    CookieStore store(file);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(store.SetCookie("http://h/", "c" + std::to_string(i), "v"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the store itself is left in the folder: no temporary.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.Path())) ++entries;
    EXPECT_EQ(entries, 1);

    if (::geteuid() == 0) return;  // the superuser writes into any folder
    // A folder that refuses the temporary: the write fails and the old file stays.
    const std::string before = ReadFile(file);
    fs::permissions(folder.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(store.SetCookie("http://h/", "late", "v"));
    fs::permissions(folder.Path(), fs::perms::owner_all);
    EXPECT_EQ(ReadFile(file), before);
}

}  // namespace
}  // namespace corvane::http
