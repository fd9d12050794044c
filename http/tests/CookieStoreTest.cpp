#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http/CookieStore.h"

namespace corvane::http {
namespace {

namespace fs = std::filesystem;

struct StoreFolder {
    fs::path dir;
    StoreFolder() {
        char tmpl[] = "/tmp/corvane-cookie-store-XXXXXX";
        if (::mkdtemp(tmpl)) dir = tmpl;
    }
    ~StoreFolder() {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    std::string Read(const fs::path& file) const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

TEST(CookieStore, ValuesOfAnyByteComeBackAsStored) {
    StoreFolder folder;
    ASSERT_FALSE(folder.dir.empty());
    CookieStore store(folder.dir / "sub" / "cookies");  // the folder is made on the first write
    const std::string values[] = {"plain", "tab\there", "line\r\nend", "100%25",
                                  std::string("a\0b", 3)};
    for (const auto& v : values) {
        ASSERT_TRUE(store.SetCookie("http://Host.Example:81/x", "n", v));
        EXPECT_EQ(store.GetCookies("https://host.example/"), "n=" + v);
    }
    ASSERT_TRUE(store.SetCookie("http://host.example/", "n", ""));  // removes
    EXPECT_EQ(store.GetCookies("http://host.example/"), "");
}

TEST(CookieStore, EveryWriteReplacesTheFileWhole) {
    StoreFolder folder;
    ASSERT_FALSE(folder.dir.empty());
    const fs::path file = folder.dir / "cookies";
    CookieStore store(file);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(store.SetCookie("http://h/", "c" + std::to_string(i), "v"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the store itself is left in the folder: no temporary.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.dir)) ++entries;
    EXPECT_EQ(entries, 1);

    if (::geteuid() == 0) return;  // the superuser writes into any folder
    // A folder that refuses the temporary: the write fails and the old file stays.
    const std::string before = folder.Read(file);
    fs::permissions(folder.dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(store.SetCookie("http://h/", "late", "v"));
    fs::permissions(folder.dir, fs::perms::owner_all);
    EXPECT_EQ(folder.Read(file), before);
}

}  // namespace
}  // namespace corvane::http
