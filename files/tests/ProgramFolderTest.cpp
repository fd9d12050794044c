// The program folder's layout, and the folder itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "files/ProgramFolder.h"
#include "tests/support/EnvironmentValue.h"
#include "tests/support/Files.h"

namespace corvane::files {
namespace {

// Each case gives a program folder and the paths built from it; the "/" case checks that no path
// starts with "//", and the third checks that non-UTF-8 folder bytes pass through unchanged.
TEST(ProgramFolderTest, EveryPathLiesBelowTheFolderAlsoForTheRoot) {
    struct Case {
        const char* folder;
        const char* settings;
        const char* library;
        // Every expected search path ends in ':', the empty last entry StartupSearchPath always
        // appends.
        const char* searchPath;
    };
    // The folder's bytes are kept as they are: "\xB3\xCC\xD0\xF2" is not UTF-8.
    const Case cases[] = {
        {"/opt/corvane", "/opt/corvane/Profiles/velmora.ini",
         "/opt/corvane/Profiles/dll/libpython.so",
         "/opt/corvane/Profiles:/opt/corvane/Profiles/dll:/opt/corvane/Profiles/lib:"
         "/opt/corvane/Profiles/packages:/opt/corvane/Profiles/packages/Velmora:"},
        {"/", "/Profiles/velmora.ini", "/Profiles/dll/libpython.so",
         "/Profiles:/Profiles/dll:/Profiles/lib:/Profiles/packages:/Profiles/packages/Velmora:"},
        {"/opt/\xB3\xCC\xD0\xF2", "/opt/\xB3\xCC\xD0\xF2/Profiles/velmora.ini",
         "/opt/\xB3\xCC\xD0\xF2/Profiles/dll/libpython.so",
         "/opt/\xB3\xCC\xD0\xF2/Profiles:/opt/\xB3\xCC\xD0\xF2/Profiles/dll:"
         "/opt/\xB3\xCC\xD0\xF2/Profiles/lib:/opt/\xB3\xCC\xD0\xF2/Profiles/packages:"
         "/opt/\xB3\xCC\xD0\xF2/Profiles/packages/Velmora:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(SettingsPathIn(c.folder), c.settings);
        EXPECT_EQ(RuntimeLibraryPathIn(c.folder, "libpython.so"), c.library);
        EXPECT_EQ(StartupSearchPath(c.folder), c.searchPath);
    }
}

TEST(ProgramFolderTest, TheSettingsFolderIsNamedByTheEnvironmentOrProfiles) {
    // Each case sets the variable through env before both calls; a null value stands for unset.
    testkit::EnvironmentValue env(kSettingsFolderVariable);
    struct Case {
        const char* value;  // nullptr: unset
        const char* folder;
        const char* settings;
    };
    // Unset and empty both fall back to Profiles below "/opt/corvane"; "/var/lib/corvane//" loses
    // both trailing slashes; "/" keeps its only slash and Below gives "/velmora.ini"; the relative
    // "state" gives an empty folder, which SettingsPath passes on as an empty path.
    const Case cases[] = {
        {nullptr, "/opt/corvane/Profiles", "/opt/corvane/Profiles/velmora.ini"},
        {"", "/opt/corvane/Profiles", "/opt/corvane/Profiles/velmora.ini"},
        {"/var/lib/corvane", "/var/lib/corvane", "/var/lib/corvane/velmora.ini"},
        {"/var/lib/corvane//", "/var/lib/corvane", "/var/lib/corvane/velmora.ini"},
        {"/", "/", "/velmora.ini"},
        // Relative to what? The program works in its own folder.
        {"state", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        env.Set(c.value);
        // The program folder "/opt/corvane" matters only in the unset and empty cases.
        EXPECT_EQ(SettingsFolder("/opt/corvane"), c.folder);
        EXPECT_EQ(SettingsPath("/opt/corvane"), c.settings);
    }
}

TEST(ProgramFolderTest, IsTheRunningExecutablesFolderAndCanBeEntered) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // The test executable's own file must lie in the folder found from /proc/self/exe.
    EXPECT_TRUE(testkit::Exists(folder + "/files_tests"));

    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    // Starting from "/" makes a successful change of directory visible in getcwd.
    ASSERT_EQ(::chdir("/"), 0);
    const bool entered = EnterProgramFolder();
    char now[PATH_MAX];
    // The working directory is read and put back before any assertion can return early, so later
    // tests keep running where they started.
    const bool known = ::getcwd(now, sizeof now) != nullptr;
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_TRUE(entered);
    ASSERT_TRUE(known);
    EXPECT_EQ(std::string(now), folder);
}

}  // namespace
}  // namespace corvane::files
