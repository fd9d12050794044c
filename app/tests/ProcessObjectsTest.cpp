/*
 * Checks ProcessObjectsOf with a parts type whose members log their making and ending to one
 * shared list. The three fixed parts are made when the object is made. On destruction, the three
 * values start-up sets end between the fixed parts in a fixed order, not in the order they were
 * set. The file also checks that each start-up value takes only its first Set, and that moving a
 * WipedText zeroes the bytes left in the source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ProcessObjects.h"

using corvane::app::ProcessObjectsOf;
using corvane::app::WipedText;

namespace {

// A function-local static, so every Recorder instantiation and every RecordedValue logs to the
// same list; tests clear it before comparing.
std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}

// A part that says when it is made and when it ends.
template <const char* kName>
struct Recorder {
    Recorder() { Events().push_back(std::string("made ") + kName); }
    ~Recorder() { Events().push_back(std::string("ended ") + kName); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
};

// A value start-up sets, named by what it holds.
struct RecordedValue {
    explicit RecordedValue(std::string name) : name(std::move(name)) {}
    // The move empties the source, so only the last holder of a name logs its ending.
    RecordedValue(RecordedValue&& other) noexcept : name(std::move(other.name)) {
        other.name.clear();
    }
    ~RecordedValue() {
        if (!name.empty()) Events().push_back("ended " + name);
    }
    std::string name;
};

constexpr char kHttpClient[] = "HTTP client";
constexpr char kModule[] = "module object";
constexpr char kPythonHost[] = "interpreter host";

struct RecordedParts {
    using HttpClient = Recorder<kHttpClient>;
    using Module = Recorder<kModule>;
    using PythonHost = Recorder<kPythonHost>;
    using Path = RecordedValue;
    using Key = RecordedValue;
};

TEST(ProcessObjectsTest, ObjectsAreMadeAndEndInTheProcessOrder) {
    Events().clear();
    {
        ProcessObjectsOf<RecordedParts> objects;
        // Set in start-up's order, which is not the order they end in.
        ASSERT_TRUE(objects.SettingsPath().Set(RecordedValue("settings path")));
        ASSERT_TRUE(objects.ProtectionKey().Set(RecordedValue("protection key")));
        ASSERT_TRUE(objects.PythonSearchPath().Set(RecordedValue("search path")));
    }
    const std::vector<std::string> expected = {
        "made HTTP client",    "made module object",     "made interpreter host",
        "ended settings path", "ended HTTP client",      "ended protection key",
        "ended module object", "ended interpreter host", "ended search path",
    };
    EXPECT_EQ(Events(), expected);
}

TEST(ProcessObjectsTest, StartUpsValuesAreSetOnce) {
    ProcessObjectsOf<RecordedParts> objects;
    ASSERT_TRUE(objects.SettingsPath().Set(RecordedValue("first")));
    // A second Set returns false and the first value stays; the refused temporary still logs its
    // ending when it is destroyed.
    EXPECT_FALSE(objects.SettingsPath().Set(RecordedValue("second")));
    EXPECT_EQ(objects.SettingsPath().Get()->name, "first");
    Events().clear();
}

// A short text lives inside the string object; a plain move leaves its
// bytes there.
TEST(WipedTextTest, AMoveLeavesNoBytesBehind) {
    WipedText key(std::string("q4-key"));
    const char* left = key.Text().data();
    WipedText moved(std::move(key));
    EXPECT_EQ(moved.Text(), "q4-key");
    // left still points into the moved-from object, where a six-byte text sits inline. Six zero
    // bytes there show that the move wiped them.
    EXPECT_EQ(std::string(left, 6), std::string(6, '\0'));
}

}  // namespace
