/*
 * Checks MayPublish for addresses read from a page and from an interface, and checks the text of
 * NotPublicReason. The table puts the first and last address of each special range against its
 * neighbours in three groups: never published, published only from an interface, and published
 * from either. It includes mixed-case and full-length IPv6 forms and IPv4 addresses written inside
 * IPv6. Texts that are not exactly one address are refused from both origins.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/PublicAddress.h"

using namespace corvane::update;

namespace {

// Each range at its edges: the first and last address inside it, and the
// neighbours just outside, which stay publishable.
TEST(PublicAddressTest, SpecialAddressesNeverPrivateOnesOnlyFromAnInterface) {
    struct Case {
        const char* address;
        // These are the expected MayPublish results for AddressOrigin::kPage and kInterface.
        bool fromPage, fromInterface;
    } cases[] = {
        // Never, from any source.
        {"0.0.0.0", false, false},
        {"127.0.0.1", false, false},
        {"127.255.255.255", false, false},
        {"169.254.0.1", false, false},
        {"169.254.255.254", false, false},
        {"224.0.0.1", false, false},
        {"239.255.255.255", false, false},
        {"255.255.255.255", false, false},
        {"::", false, false},
        {"::1", false, false},
        {"fe80::1", false, false},
        {"febf:ffff::1", false, false},
        {"ff02::1", false, false},
        {"FF0E::101", false, false},
        {"::ffff:203.0.113.7", false, false},  // IPv4-mapped
        {"::ffff:cb00:7107", false, false},
        {"::203.0.113.7", false, false},  // IPv4-compatible
        {"::cb00:7107", false, false},
        // Private and shared IPv4, unique-local IPv6: only from an interface.
        {"10.0.0.1", false, true},
        {"10.255.255.255", false, true},
        {"172.16.0.1", false, true},
        {"172.31.255.255", false, true},
        {"192.168.0.1", false, true},
        {"192.168.255.255", false, true},
        {"100.64.0.1", false, true},
        {"100.127.255.255", false, true},
        {"fc00::1", false, true},
        {"fd12:3456::1", false, true},
        // Everything else may be published: the ranges' neighbours, the
        // documentation ranges the tests use, addresses past the special ones.
        {"1.0.0.1", true, true},
        {"9.255.255.255", true, true},
        {"11.0.0.0", true, true},
        {"126.255.255.255", true, true},
        {"128.0.0.1", true, true},
        {"169.253.255.255", true, true},
        {"169.255.0.0", true, true},
        {"172.15.255.255", true, true},
        {"172.32.0.0", true, true},
        {"192.167.255.255", true, true},
        {"192.169.0.0", true, true},
        {"100.63.255.255", true, true},
        {"100.128.0.0", true, true},
        {"223.255.255.255", true, true},
        {"240.0.0.1", true, true},
        {"255.255.255.254", true, true},
        {"203.0.113.7", true, true},
        {"198.51.100.1", true, true},
        {"2001:db8::1", true, true},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", true, true},
        {"2400:cb00::1", true, true},
        {"fec0::1", true, true},
        {"fe7f::1", true, true},
        {"fbff::1", true, true},
        {"fe00::1", true, true},
        {"::1:0:0:1", true, true},           // past ::/96
        {"::fffe:203.0.113.7", true, true},  // neither mapped nor compatible
        {"64:ff9b::203.0.113.7", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Each address is checked for both origins, so a case fails on whichever one differs.
        EXPECT_EQ(MayPublish(c.address, AddressOrigin::kPage), c.fromPage);
        EXPECT_EQ(MayPublish(c.address, AddressOrigin::kInterface), c.fromInterface);
    }
}

TEST(PublicAddressTest, ATextThatIsNoAddressIsNeverPublished) {
    // The other texts are empty, are a name, lack an octet, have a leading space or carry a prefix
    // length. The length 12 on the last one keeps the '\0' in the string, making it the address
    // plus one byte.
    for (const std::string& text :
         std::initializer_list<std::string>{"", "example.com", "203.0.113", " 203.0.113.7",
                                            "2001:db8::1/64", std::string("203.0.113.7\0", 12)}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(MayPublish(text, AddressOrigin::kPage));
        EXPECT_FALSE(MayPublish(text, AddressOrigin::kInterface));
    }
    // The reason is the address followed by " is not a public address". Source readers add this
    // same text after "<source>: ".
    EXPECT_EQ(NotPublicReason("10.1.2.3"), "10.1.2.3 is not a public address");
}

}  // namespace
