/*
 * Reads one interface's addresses of one family from the kernel with an rtnetlink RTM_GETADDR dump
 * over libmnl, then picks the one to publish. ListInterfaceAddresses sends the dump and runs
 * OnAddressMessage on each buffer, which appends matching entries through the Dump it is given.
 * ChooseInterfaceAddress drops what Counts rejects and ranks the rest, and ReadInterfaceAddress
 * joins the two and words the reason when nothing is found.
 */
#include "update/InterfaceAddress.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "settings/AddressSource.h"
#include "update/PublicAddress.h"

namespace corvane::update {
namespace {

struct SocketClose {
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using NetlinkSocket = std::unique_ptr<mnl_socket, SocketClose>;

Text ErrnoText(int error) { return std::strerror(error); }

// What one dump collects: the interface's addresses of one family.
struct Dump {
    unsigned index = 0;
    int family = AF_INET;
    std::vector<KernelAddress>* addresses = nullptr;
};

// Files each attribute by its type into the caller's table. A type above IFA_MAX is passed over
// instead of failing the message, so attributes unknown here do no harm.
int OnAttribute(const nlattr* attribute, void* data) {
    const auto type = mnl_attr_get_type(attribute);
    if (mnl_attr_type_valid(attribute, IFA_MAX) < 0) return MNL_CB_OK;  // newer than us
    auto** table = static_cast<const nlattr**>(data);
    table[type] = attribute;
    return MNL_CB_OK;
}

int OnAddressMessage(const nlmsghdr* message, void* data) {
    const Dump& dump = *static_cast<const Dump*>(data);
    // Only address messages with a full ifaddrmsg header are read; other messages are passed over
    // as OK.
    if (message->nlmsg_type != RTM_NEWADDR ||
        mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg)) {
        return MNL_CB_OK;
    }
    const auto* header = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
    // The request's index and family are checked again here, so entries of other interfaces or
    // families never enter the list, whether or not the kernel filtered them.
    if (header->ifa_index != dump.index || header->ifa_family != dump.family) return MNL_CB_OK;
    const nlattr* table[IFA_MAX + 1] = {};
    // A malformed attribute list ends the run with MNL_CB_ERROR, which the caller reports as a
    // refusal after clearing the list.
    if (mnl_attr_parse(message, sizeof(ifaddrmsg), OnAttribute, table) < 0) return MNL_CB_ERROR;

    // IFA_LOCAL is the interface's own address where a peer is set too.
    const nlattr* address = table[IFA_LOCAL] ? table[IFA_LOCAL] : table[IFA_ADDRESS];
    const std::size_t length = dump.family == AF_INET ? 4 : 16;
    // A payload of any other length than 4 bytes (IPv4) or 16 bytes (IPv6) is skipped, not read.
    if (!address || mnl_attr_get_payload_len(address) != length) return MNL_CB_OK;
    char textForm[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(dump.family, mnl_attr_get_payload(address), textForm, sizeof textForm)) {
        return MNL_CB_OK;
    }
    std::uint32_t flags = header->ifa_flags;
    // The header's ifa_flags field is 8 bits wide, so a valid 32-bit IFA_FLAGS attribute replaces
    // it when present.
    if (table[IFA_FLAGS] && mnl_attr_validate(table[IFA_FLAGS], MNL_TYPE_U32) == 0) {
        flags = mnl_attr_get_u32(table[IFA_FLAGS]);
    }

    KernelAddress entry;
    entry.address = textForm;
    entry.globalScope = header->ifa_scope == RT_SCOPE_UNIVERSE;
    if (table[IFA_CACHEINFO] &&
        mnl_attr_validate2(table[IFA_CACHEINFO], MNL_TYPE_BINARY, sizeof(ifa_cacheinfo)) == 0) {
        const auto* lifetimes =
            static_cast<const ifa_cacheinfo*>(mnl_attr_get_payload(table[IFA_CACHEINFO]));
        // Without cache info, preferredSeconds stays kForever and the address ranks as never
        // expiring. A value of 0 marks the address deprecated for Counts.
        entry.preferredSeconds = lifetimes->ifa_prefered;
    }
    if (dump.family == AF_INET6) {  // for IPv4 the same bit means "secondary"
        entry.temporary = (flags & IFA_F_TEMPORARY) != 0;
        entry.tentative = (flags & IFA_F_TENTATIVE) != 0;
        entry.dadFailed = (flags & IFA_F_DADFAILED) != 0;
        entry.deprecated = (flags & IFA_F_DEPRECATED) != 0;
        entry.permanent = (flags & IFA_F_PERMANENT) != 0;
    }
    dump.addresses->push_back(std::move(entry));
    return MNL_CB_OK;
}

bool IsLinkLocalOrUniqueLocal(const Text& address) {
    in6_addr bytes;
    if (inet_pton(AF_INET6, address.c_str(), &bytes) != 1) return true;
    const std::uint8_t* b = bytes.s6_addr;
    // Tests fe80::/10 (link-local) and fc00::/7 (unique-local). A text that does not parse as IPv6
    // is treated as local, so it is never chosen.
    return (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC;
}

bool Counts(const KernelAddress& entry, IpFamily family) {
    // Every family needs universe scope and an address MayPublish allows. IPv6 must also be
    // settled, not temporary, preferred for more than 0 seconds, and outside the local ranges.
    if (!entry.globalScope || !MayPublish(entry.address, AddressOrigin::kInterface)) return false;
    if (family == IpFamily::kIPv4) return true;
    return !entry.temporary && !entry.tentative && !entry.dadFailed && !entry.deprecated &&
           entry.preferredSeconds != 0 && !IsLinkLocalOrUniqueLocal(entry.address);
}

}  // namespace

InterfaceAddresses ListInterfaceAddresses(const std::string& name, IpFamily family) {
    InterfaceAddresses result;
    if (!settings::IsInterfaceName(name)) {
        result.failure = "not an interface name";
        return result;
    }
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0) {
        result.failure = errno == ENODEV ? Text("no such interface") : ErrnoText(errno);
        return result;
    }
    NetlinkSocket socket(mnl_socket_open(NETLINK_ROUTE));
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        result.failure = "cannot ask the kernel: " + ErrnoText(errno);
        return result;
    }
    // The kernel answers at once; the bound only keeps a lost answer from
    // holding the pass.
    const timeval bound{2, 0};
    // With this bound, a receive that gets nothing for 2 s fails, and the listing ends as "no
    // answer from the kernel".
    setsockopt(mnl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    // A dump's messages come in buffers of up to 32 KiB.
    std::vector<char> buffer(32768);
    nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = RTM_GETADDR;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // mnl_cb_run checks each message against this sequence and the socket's port, so messages that
    // do not answer this request are rejected.
    const auto sequence = static_cast<unsigned>(std::time(nullptr));
    request->nlmsg_seq = sequence;
    auto* header = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)));
    header->ifa_family = family == IpFamily::kIPv4 ? AF_INET : AF_INET6;
    header->ifa_index = index;
    if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) {
        result.failure = "cannot ask the kernel: " + ErrnoText(errno);
        return result;
    }

    Dump dump{index, header->ifa_family, &result.addresses};
    const unsigned port = mnl_socket_get_portid(socket.get());
    // A dump can span several buffers, so reading goes on until mnl_cb_run meets the dump's end
    // and returns MNL_CB_STOP.
    while (true) {
        const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (received < 0) {
            // A failure discards what earlier buffers gave, so a caller never gets a partial list
            // together with a failure.
            result.addresses.clear();
            result.failure = "no answer from the kernel: " + ErrnoText(errno);
            return result;
        }
        const int outcome = mnl_cb_run(buffer.data(), static_cast<std::size_t>(received), sequence,
                                       port, OnAddressMessage, &dump);
        if (outcome == MNL_CB_STOP) break;
        if (outcome == MNL_CB_ERROR) {
            result.addresses.clear();
            result.failure = "the kernel refused: " + ErrnoText(errno);
            return result;
        }
    }
    return result;
}

// For IPv4 the first entry that counts wins. For IPv6 a permanent address beats any other, and
// between equals only a strictly longer preferred lifetime replaces the best, so a tie keeps the
// earlier one. For example, a permanent address with 600 s beats a non-permanent one with
// kForever; between two permanent addresses with 600 s and 3600 s, the 3600 s one is chosen.
std::optional<Text> ChooseInterfaceAddress(std::span<const KernelAddress> addresses,
                                           IpFamily family) {
    const KernelAddress* best = nullptr;
    for (const KernelAddress& entry : addresses) {
        if (!Counts(entry, family)) continue;
        if (family == IpFamily::kIPv4) return entry.address;
        const bool better =
            !best || (entry.permanent && !best->permanent) ||
            (entry.permanent == best->permanent && entry.preferredSeconds > best->preferredSeconds);
        if (better) best = &entry;
    }
    if (!best) return std::nullopt;
    return best->address;
}

InterfaceReading ReadInterfaceAddress(const std::string& name, IpFamily family) {
    const InterfaceAddresses held = ListInterfaceAddresses(name, family);
    // A listing failure is passed on unchanged as the reason. A successful listing with nothing
    // usable gets the family's wording below.
    if (!held.failure.empty()) return {std::nullopt, held.failure};
    if (auto address = ChooseInterfaceAddress(held.addresses, family)) return {address, {}};
    return {std::nullopt,
            family == IpFamily::kIPv4
                ? Text("no global IPv4 address")
                : Text("no global IPv6 address that is neither temporary, deprecated, tentative "
                       "nor unique-local")};
}

}  // namespace corvane::update
