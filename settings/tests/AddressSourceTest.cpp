#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/AddressSource.h"

using namespace corvane::settings;

namespace {

TEST(AddressSourceListTest, TakesPagesAndInterfacesInTheirOrder) {
    struct Case {
        const char* text;
        std::vector<std::string> sources;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"https://ip.example.net/", {"https://ip.example.net/"}},
        {"interface:eth0", {"interface:eth0"}},
        {" http://a.example/ip , interface:wlp2s0,HTTPS://B.example:8443/x?y=1#z ",
         {"http://a.example/ip", "interface:wlp2s0", "HTTPS://B.example:8443/x?y=1#z"}},
        {"Interface:enp0s31f6", {"Interface:enp0s31f6"}},
        {"http://[2001:db8::1]:8080/", {"http://[2001:db8::1]:8080/"}},
        {"http://user:secret@ip.example.net/", {"http://user:secret@ip.example.net/"}},
        {"interface:veth-x_1.100", {"interface:veth-x_1.100"}},
        {"interface:abcdefghijklmno", {"interface:abcdefghijklmno"}},  // 15 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SourceList list = ParseSourceList(c.text);
        EXPECT_EQ(list.problem, "");
        EXPECT_EQ(list.sources, c.sources);
    }
}

TEST(AddressSourceListTest, RefusesAWholeListForOneBadSourceAndSaysWhich) {
    struct Case {
        const char* text;
        const char* problem;
    } cases[] = {
        {"ftp://ip.example.net/",
         "'ftp://ip.example.net/' is neither an http:// or https:// URL "
         "nor interface:NAME"},
        {"https://ip.example.net/, ip.example.net",
         "'ip.example.net' is neither an http:// or https:// URL nor interface:NAME"},
        {"eth0", "'eth0' is neither an http:// or https:// URL nor interface:NAME"},
        {"https://ip.example.net/,", "an empty source (two commas, or a comma at an end)"},
        {"interface:eth0,,interface:eth1", "an empty source (two commas, or a comma at an end)"},
        {",interface:eth0", "an empty source (two commas, or a comma at an end)"},
        {"interface:",
         "'interface:' names no interface (a name is 1 to 15 characters, without "
         "blanks, '/' or ':')"},
        {"interface:abcdefghijklmnop",
         "'interface:abcdefghijklmnop' names no interface (a name "
         "is 1 to 15 characters, without blanks, '/' or ':')"},
        {"interface:eth0:1",
         "'interface:eth0:1' names no interface (a name is 1 to 15 "
         "characters, without blanks, '/' or ':')"},
        {"interface:a/b",
         "'interface:a/b' names no interface (a name is 1 to 15 characters, "
         "without blanks, '/' or ':')"},
        {"interface:..",
         "'interface:..' names no interface (a name is 1 to 15 characters, "
         "without blanks, '/' or ':')"},
        {"interface:eth 0",
         "'interface:eth 0' names no interface (a name is 1 to 15 characters, "
         "without blanks, '/' or ':')"},
        {"http://", "'http://' names no host"},
        {"https:///ip", "'https:///ip' names no host"},
        {"http://user@/ip", "'http://user@/ip' names no host"},
        {"http://:8080/", "'http://:8080/' names no host"},
        {"http://ip.example.net/a b",
         "'http://ip.example.net/a b' holds a blank or a control "
         "character"},
        {"http://ip.example.net/\x01",
         "'http://ip.example.net/\x01' holds a blank or a control "
         "character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SourceList list = ParseSourceList(c.text);
        EXPECT_EQ(list.problem, c.problem);
        EXPECT_TRUE(list.sources.empty());
    }
}

TEST(AddressSourceTest, InterfaceSourcesAreToldFromPages) {
    EXPECT_EQ(InterfaceOf("interface:eth0"), "eth0");
    EXPECT_EQ(InterfaceOf("INTERFACE:eth0"), "eth0");
    EXPECT_EQ(InterfaceOf("interface:"), "");
    EXPECT_EQ(InterfaceOf("http://interface:80/"), std::nullopt);
    EXPECT_EQ(InterfaceOf("eth0"), std::nullopt);
}

TEST(AddressSourceTest, TheHostOfAPage) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
    } cases[] = {
        {"http://ip.example.net/x", "ip.example.net"},
        {"HTTPS://u:p@203.0.113.5:8443?q", "203.0.113.5"},
        {"http://[2001:db8::1]:81/", "2001:db8::1"},
        {"http://[::1]", "::1"},
        {"http://[::1/", std::nullopt},
        {"interface:eth0", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(HostOf(c.url), c.host) << c.url;
}

TEST(AddressSourceTest, ALoggedSourceShowsNoPassword) {
    struct Case {
        const char* source;
        const char* logged;
    } cases[] = {
        {"https://user:secret@ip.example.net/x", "https://ip.example.net/x"},
        {"http://token@ip.example.net", "http://ip.example.net"},
        {"http://a:b@c@ip.example.net:81/?q=1", "http://ip.example.net:81/?q=1"},
        {"https://ip.example.net/who@where", "https://ip.example.net/who@where"},
        {"https://ip.example.net/?mail=a@b", "https://ip.example.net/?mail=a@b"},
        {"interface:eth0", "interface:eth0"},
        {"mailto:a@b", "mailto:a@b"},
    };
    for (const Case& c : cases) EXPECT_EQ(SourceForLog(c.source), c.logged) << c.source;
}

TEST(AddressSourceTest, TheCredentialsAUrlCarriesPercentDecoded) {
    struct Case {
        const char* url;
        std::optional<std::pair<std::string, std::string>> credentials;
    } cases[] = {
        {"https://user:secret@hook.example.net/x", std::pair{"user", "secret"}},
        {"http://token@hook.example.net", std::pair{"token", ""}},
        {"http://user:@hook.example.net", std::pair{"user", ""}},
        // The last "@" before the host ends them; ":" and "@" may be encoded.
        {"http://a:b@c@hook.example.net:81/?q=1", std::pair{"a", "b@c"}},
        {"http://us%40er:p%3Ass%2fw%zz%4@hook.example.net", std::pair{"us@er", "p:ss/w%zz%4"}},
        {"https://[::1]:8443/hook", std::nullopt},
        {"https://hook.example.net/who@where", std::nullopt},
        {"https://hook.example.net/?mail=a@b", std::nullopt},
        {"mailto:a@b", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = CredentialsOf(c.url);
        ASSERT_EQ(got.has_value(), c.credentials.has_value()) << c.url;
        if (got) {
            EXPECT_EQ(got->user, c.credentials->first) << c.url;
            EXPECT_EQ(got->password, c.credentials->second) << c.url;
        }
    }
}

TEST(AddressSourceTest, AnEchoedValueHidesEachUrlsPassword) {
    struct Case {
        const char* value;
        const char* shown;
    } cases[] = {
        {"https://user:secret@hook.example.net/x", "https://user:***@hook.example.net/x"},
        {"http://token@hook.example.net", "http://token@hook.example.net"},
        {"http://a:b@c@hook.example.net:81/?q=1", "http://a:***@hook.example.net:81/?q=1"},
        {"interface:eth0, http://u:p@ip.example.net/,https://ip.example.org/?a=b,c",
         "interface:eth0, http://u:***@ip.example.net/,https://ip.example.org/?a=b,c"},
        {"https://ip.example.net/?mail=a:b@c", "https://ip.example.net/?mail=a:b@c"},
        {"https://[::1]:8443/hook", "https://[::1]:8443/hook"},
        {"cn-hangzhou", "cn-hangzhou"},
        {"", ""},
        {",", ","},
    };
    for (const Case& c : cases) EXPECT_EQ(WithPasswordsHidden(c.value), c.shown) << c.value;
}

}  // namespace
