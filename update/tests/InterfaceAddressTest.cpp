/*
 * Tests the rule that picks one interface address per family, first on KernelAddress values built
 * by hand, then on veth links made inside a network namespace owned by one test thread. The
 * hand-built cases fix the IPv6 order: permanent before dynamic, then the longest preferred
 * lifetime, with ties kept in the kernel's order. They also fix the IPv4 rule of taking the first
 * global address. The kernel test first confirms each address is in the state a case relies on,
 * then reads every link through ReadInterfaceAddress, and skips when no namespace or veth link can
 * be made.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "update/InterfaceAddress.h"

using namespace corvane::update;
using namespace std::chrono_literals;

namespace {

// --- the rule, over addresses as the kernel reports them ---------------------

KernelAddress V6(const char* address, std::uint32_t preferred = KernelAddress::kForever,
                 bool permanent = true) {
    // Starts from KernelAddress's defaults, which the cases treat as a usable global address. It
    // sets the address, the preferred lifetime in seconds, and whether the address is permanent.
    KernelAddress entry;
    entry.address = address;
    entry.preferredSeconds = preferred;
    entry.permanent = permanent;
    return entry;
}

// Takes the entry by value, lets the lambda change one field, and returns the copy, so a case can
// flip a flag inside its initialiser.
template <typename Change>
KernelAddress With(KernelAddress entry, Change change) {
    change(entry);
    return entry;
}

TEST(InterfaceAddressRuleTest, Ipv6LeavesOutUnstableAndLocalAddresses) {
    // Each address left out would win over the plain one beside it.
    const KernelAddress plain = V6("2001:db8::100", 100, false);
    struct Case {
        const char* name;
        KernelAddress leftOut;
    } cases[] = {
        {"temporary", With(V6("2001:db8::1"), [](auto& e) { e.temporary = true; })},
        {"deprecated", With(V6("2001:db8::2"), [](auto& e) { e.deprecated = true; })},
        {"preferred lifetime over", V6("2001:db8::3", 0)},
        {"tentative", With(V6("2001:db8::4"), [](auto& e) { e.tentative = true; })},
        {"duplicate found", With(V6("2001:db8::5"), [](auto& e) { e.dadFailed = true; })},
        {"link scope", With(V6("2001:db8::6"), [](auto& e) { e.globalScope = false; })},
        {"link-local", V6("fe80::7")},
        {"unique-local", V6("fd00::8")},
        {"unique-local fc", V6("fc00::9")},
        {"IPv4-mapped", V6("::ffff:203.0.113.10")},
        {"multicast", V6("ff0e::11")},
    };
    // Every left-out entry is permanent, and all but one have the kForever preferred lifetime,
    // while plain is dynamic with 100 s. By the order rule the left-out entry would win, so plain
    // being chosen shows it was excluded. The entry alone yielding nullopt shows that nothing else
    // stands in for it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<KernelAddress> before{c.leftOut, plain};
        EXPECT_EQ(ChooseInterfaceAddress(before, IpFamily::kIPv6), "2001:db8::100");
        const std::vector<KernelAddress> alone{c.leftOut};
        EXPECT_EQ(ChooseInterfaceAddress(alone, IpFamily::kIPv6), std::nullopt);
    }
}

// Permanence decides before lifetime: a dynamic address at 86400 s loses to a permanent one at 60
// s. kForever counts as the longest, so among 600, forever and 900 the second wins.
TEST(InterfaceAddressRuleTest, Ipv6TakesAPermanentAddressThenTheLongestPreferred) {
    struct Case {
        const char* name;
        std::vector<KernelAddress> addresses;
        std::optional<std::string> chosen;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"permanent before a longer preferred lifetime",
         {V6("2001:db8::1", 86400, false), V6("2001:db8::2", 60, true)},
         "2001:db8::2"},
        {"longest preferred lifetime among dynamic ones",
         {V6("2001:db8::1", 600, false), V6("2001:db8::2", 7200, false),
          V6("2001:db8::3", 3600, false)},
         "2001:db8::2"},
        {"longest preferred lifetime among permanent ones",
         {V6("2001:db8::1", 600), V6("2001:db8::2"), V6("2001:db8::3", 900)},
         "2001:db8::2"},
        {"a tie keeps the kernel's order",
         {V6("2001:db8::1", 600, false), V6("2001:db8::2", 600, false)},
         "2001:db8::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseInterfaceAddress(c.addresses, IpFamily::kIPv6), c.chosen);
    }
}

// Scope and the special ranges exclude an address. Private 192.168 and 10 addresses are kept,
// while 169.254 and 127 ones are skipped. The first address left in list order wins, even over a
// public one after it.
TEST(InterfaceAddressRuleTest, Ipv4TakesTheFirstGlobalAddressPrivateOnesToo) {
    auto v4 = [](const char* address, bool global = true) {
        KernelAddress entry;
        entry.address = address;
        entry.globalScope = global;
        return entry;
    };
    struct Case {
        const char* name;
        std::vector<KernelAddress> addresses;
        std::optional<std::string> chosen;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"private", {v4("192.168.1.20"), v4("203.0.113.5")}, "192.168.1.20"},
        {"link scope skipped", {v4("203.0.113.6", false), v4("10.0.0.2")}, "10.0.0.2"},
        {"special skipped",
         {v4("169.254.3.3"), v4("127.0.0.2"), v4("198.51.100.7")},
         "198.51.100.7"},
        {"only host scope", {v4("127.0.0.1", false)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseInterfaceAddress(c.addresses, IpFamily::kIPv4), c.chosen);
    }
}

// --- the kernel's addresses, in a network namespace of the test's own --------

// Runs `body` on a thread of its own that has a new network namespace (a
// thread's namespace is its own: the test program's other threads and the
// commands other tests run keep theirs), and the commands it starts share
// it. The namespace goes with the thread. Answers why not when none can be
// made.
std::string InNewNetworkNamespace(const std::function<void()>& body) {
    std::string failure;
    std::thread thread([&] {
        // Needs the right to create a namespace; without it the reason comes back and the caller
        // skips.
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = std::string("cannot make a network namespace (needs root): ") +
                      std::strerror(errno);
            return;
        }
        body();
    });
    thread.join();
    return failure;
}

// Runs shell commands, stopping at the first that fails.
bool RunShell(const std::string& commands) {
    // The commands go to the shell's standard input. With -e the shell stops at the first failing
    // command, and its output is discarded while errors still reach stderr.
    FILE* shell = ::popen("sh -e >/dev/null", "w");
    if (!shell) return false;
    std::fputs(commands.c_str(), shell);
    // pclose gives the shell's wait status, which is zero only when the shell exited with status
    // zero.
    return ::pclose(shell) == 0;
}

// The links and addresses the cases read; each link is one end of a veth
// pair. The kernel adds the temporary addresses of a0 itself.
const char* const kLinks = R"(
ip link set lo up
ip link add a0 type veth peer name a1
sysctl -qw net.ipv6.conf.a0.accept_dad=0 net.ipv6.conf.a0.use_tempaddr=2
ip link set a0 up
ip link set a1 up
ip addr add 10.9.9.9/8 dev a0 scope link
ip addr add 169.254.8.8/16 dev a0
ip addr add 192.168.7.2/24 dev a0
ip addr add 203.0.113.9/24 dev a0
ip -6 addr add fd00::5/64 dev a0 nodad
ip -6 addr add 2001:db8::6/64 dev a0 preferred_lft 0 nodad
ip -6 addr add 2001:db8:1::7/64 dev a0 mngtmpaddr valid_lft 3000 preferred_lft 2000 nodad
ip link add b0 type veth peer name b1
ip link set b0 up
ip -6 addr add 2001:db8:2::9/64 dev b0
ip -6 addr add 2001:db8:2::a/64 dev b0 preferred_lft 100 nodad
ip link add c0 type veth peer name c1
sysctl -qw net.ipv6.conf.c0.router_solicitation_delay=0 net.ipv6.neigh.c0.retrans_time_ms=100
ip link set c0 up
ip link set c1 up
ip -6 addr add 2001:db8:5::5/64 dev c1 nodad
ip -6 addr add 2001:db8:5::5/64 dev c0
ip -6 addr add 2001:db8:5::6/64 dev c0 valid_lft 900 preferred_lft 800 nodad
ip link add d0 type veth peer name d1
ip link set d0 up
ip link set d1 up
ip -6 addr add 2001:db8:3::1/64 dev d0 valid_lft 5000 preferred_lft 4000 nodad
ip -6 addr add 2001:db8:3::2/64 dev d0 preferred_lft 100 nodad
ip link add e0 type veth peer name e1
ip link set e0 up
ip link set e1 up
ip -6 addr add 2001:db8:4::1/64 dev e0 valid_lft 5000 preferred_lft 1000 nodad
ip -6 addr add 2001:db8:4::2/64 dev e0 valid_lft 5000 preferred_lft 3000 nodad
ip -6 addr add 2001:db8:4::3/64 dev e0 valid_lft 5000 preferred_lft 2000 nodad
)";

bool Holds(const InterfaceAddresses& held, const std::function<bool(const KernelAddress&)>& test) {
    return std::any_of(held.addresses.begin(), held.addresses.end(), test);
}

TEST(InterfaceAddressKernelTest, TheRulePicksFromWhatTheKernelHolds) {
    bool linksMade = false;
    const std::string failure = InNewNetworkNamespace([&] {
        // A probe veth pair is made and removed at once. If this fails, linksMade stays false and
        // the test is skipped instead of failing on kLinks.
        if (!RunShell("ip link add probe0 type veth peer name probe1\nip link del probe0")) return;
        linksMade = true;
        ASSERT_TRUE(RunShell(kLinks));

        // The states the cases rely on are the kernel's, not the test's words.
        const InterfaceAddresses a0 = ListInterfaceAddresses("a0", IpFamily::kIPv6);
        // ListInterfaceAddresses gives the raw entries with their kernel flags, before any rule is
        // applied; an empty failure means the listing worked.
        ASSERT_EQ(a0.failure, "");
        EXPECT_TRUE(Holds(a0, [](const KernelAddress& e) { return e.temporary; }))
            << "the kernel made no temporary address";
        EXPECT_TRUE(Holds(a0, [](const KernelAddress& e) {
            return e.address == "2001:db8::6" && e.deprecated && e.preferredSeconds == 0;
        }));
        // b0's ::9 was added without nodad and without lifetimes, so it is expected to be both
        // tentative and permanent.
        EXPECT_TRUE(Holds(ListInterfaceAddresses("b0", IpFamily::kIPv6), [](const auto& e) {
            return e.address == "2001:db8:2::9" && e.tentative && e.permanent;
        }));
        // Duplicate address detection on c0 meets c1's address in its time.
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Duplicate detection runs in the background after c0's ::5 is added, so this polls every
        // 50 ms for up to 10 s. The short retransmit time set in kLinks keeps the wait brief.
        while (!Holds(ListInterfaceAddresses("c0", IpFamily::kIPv6), [](const auto& e) {
            return e.address == "2001:db8:5::5" && e.dadFailed;
        }) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(Holds(ListInterfaceAddresses("c0", IpFamily::kIPv6), [](const auto& e) {
            return e.address == "2001:db8:5::5" && e.dadFailed;
        }));

        const std::string kNoIpv6 =
            "no global IPv6 address that is neither temporary, deprecated, tentative nor "
            "unique-local";
        struct Case {
            const char* name;
            IpFamily family;
            std::optional<std::string> address;
            std::string reason;
        } cases[] = {
            {"a0", IpFamily::kIPv4, "192.168.7.2", ""},
            {"a0", IpFamily::kIPv6, "2001:db8:1::7", ""},
            {"b0", IpFamily::kIPv4, std::nullopt, "no global IPv4 address"},
            {"b0", IpFamily::kIPv6, "2001:db8:2::a", ""},
            {"c0", IpFamily::kIPv6, "2001:db8:5::6", ""},
            {"d0", IpFamily::kIPv6, "2001:db8:3::2", ""},
            {"e0", IpFamily::kIPv6, "2001:db8:4::2", ""},
            {"lo", IpFamily::kIPv4, std::nullopt, "no global IPv4 address"},
            {"lo", IpFamily::kIPv6, std::nullopt, kNoIpv6},
            {"a1", IpFamily::kIPv6, std::nullopt, kNoIpv6},  // its link-local address only
            {"nosuch0", IpFamily::kIPv4, std::nullopt, "no such interface"},
            {"nosuch0", IpFamily::kIPv6, std::nullopt, "no such interface"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(FamilyName(c.family)));
            // Lists the addresses and applies the rule in one call. A link that does not exist
            // gives no such interface rather than the family's reason, and lo and a1 leave nothing
            // because they hold only host-scope or link-local entries.
            const InterfaceReading reading = ReadInterfaceAddress(c.name, c.family);
            EXPECT_EQ(reading.address, c.address);
            EXPECT_EQ(reading.reason, c.reason);
        }
    });
    // The namespace failure is checked first: without a namespace the probe never ran, which is
    // why linksMade would be false.
    if (!failure.empty()) GTEST_SKIP() << failure;
    if (!linksMade) GTEST_SKIP() << "veth links cannot be made here (the ip command or the kernel)";
}

// Each name is refused with the same reason: the empty name, one with a slash, one with a colon,
// and one of sixteen letters, one over the fifteen bytes a Linux interface name may hold.
TEST(InterfaceAddressKernelTest, AFaultyNameReachesNoKernel) {
    for (const char* name : {"", "a/b", "eth0:1", "abcdefghijklmnop"}) {
        SCOPED_TRACE(name);
        const InterfaceReading reading = ReadInterfaceAddress(name, IpFamily::kIPv4);
        EXPECT_EQ(reading.address, std::nullopt);
        EXPECT_EQ(reading.reason, "not an interface name");
    }
}

}  // namespace
