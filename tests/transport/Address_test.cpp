/*
 * Checks Address through its three ways in: host text with a port, a resolver's addrinfo list, and
 * a received sockaddr_storage. Results are read back through the type, the port and the printed
 * text, and the last tests compare addresses with the strict == and with the looser SameEndpoint.
 * The tests share no fixture or state, so they can run in any order. The "localhost" row goes
 * through the machine's own name resolution and needs it to yield 127.0.0.1.
 */
#include "transport/Address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

using Transport::Address;

TEST(Address, ConstructionFromHostTable)
{
    struct Case
    {
        const char* host;
        uint16_t port;
        Address::Type type;
        // Differs from port where the lookup fails: 80 goes in and 0 is expected back. The type
        // still reads IPv4 there, so GetType alone does not tell a failed lookup from a resolved
        // host.
        uint16_t expected_port;
        const char* text;
    };
    // IPv6 text is printed without brackets: "::1" with port 5004 becomes "::1:5004".
    const std::vector<Case> cases = {
        {"127.0.0.1", 5004, Address::IPv4, 5004, "127.0.0.1:5004"},
        {"::1", 5004, Address::IPv6, 5004, "::1:5004"},
        {"2001:db8::1", 5004, Address::IPv6, 5004, "2001:db8::1:5004"},
        {"localhost", 80, Address::IPv4, 80, "127.0.0.1:80"},
        {"10.1.2.3", 0, Address::IPv4, 0, "10.1.2.3:0"},
        {"unresolvable host!", 80, Address::IPv4, 0, ":"},
        {"", 80, Address::IPv4, 0, ":"},
    };
    for (const Case& c : cases)
    {
        const Address address(c.host, c.port);
        EXPECT_EQ(address.GetType(), c.type) << c.host;
        EXPECT_EQ(address.getPort(), c.expected_port) << c.host;
        EXPECT_EQ(address.toString(), c.text) << c.host;
    }
}

TEST(Address, HostViewNeedNotBeTerminated)
{
    const std::string text = "127.0.0.1garbage";
    const Address address(std::string_view(text).substr(0, 9), 1);
    EXPECT_EQ(address.toString(), "127.0.0.1:1");
}

TEST(Address, EmptyAddress)
{
    const Address empty;
    EXPECT_EQ(empty.GetType(), Address::None);
    EXPECT_EQ(empty.getPort(), 0);
    EXPECT_EQ(empty.toString(), "");
    // An address without a type equals nothing, not even another empty one, so == cannot be used
    // to test for emptiness.
    EXPECT_FALSE(empty == Address());
}

TEST(Address, IPv4IsPreferredWhateverTheResolverOrder)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::7", &v6.sin6_addr);
    sockaddr_in6 v6_later{};
    v6_later.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::8", &v6_later.sin6_addr);

    addrinfo third{};
    third.ai_family = AF_INET6;
    third.ai_addr = reinterpret_cast<sockaddr*>(&v6_later);
    third.ai_addrlen = sizeof(v6_later);
    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_addr = reinterpret_cast<sockaddr*>(&v4);
    second.ai_addrlen = sizeof(v4);
    second.ai_next = &third;
    addrinfo first{};
    first.ai_family = AF_INET6;
    first.ai_addr = reinterpret_cast<sockaddr*>(&v6);
    first.ai_addrlen = sizeof(v6);
    // The list runs IPv6, IPv4, IPv6. The nodes are locals, so FromAddrInfo must not free them.
    first.ai_next = &second;

    const Address both = Address::FromAddrInfo(&first, 443);
    EXPECT_EQ(both.GetType(), Address::IPv4);
    EXPECT_EQ(both.toString(), "192.0.2.7:443");
    // The IPv6 endpoint was filled too; the last IPv6 entry wins.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &both.GetIPv6().sin6_addr, text, sizeof(text));
    EXPECT_STREQ(text, "2001:db8::8");
    // The entries carry port 0, so 443 can only come from the argument, stored in network byte
    // order.
    EXPECT_EQ(ntohs(both.GetIPv6().sin6_port), 443);

    third.ai_next = nullptr;
    first.ai_next = &third;
    const Address only_v6 = Address::FromAddrInfo(&first, 443);
    EXPECT_EQ(only_v6.GetType(), Address::IPv6);
    EXPECT_EQ(only_v6.toString(), "2001:db8::8:443");
}

TEST(Address, FromReceivedSocketAddress)
{
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(6000);
    inet_pton(AF_INET, "127.0.0.1", &v4->sin_addr);
    const Address first(&storage);
    const Address second(&storage);
    EXPECT_EQ(first.GetType(), Address::IPv4);
    EXPECT_EQ(first.toString(), "127.0.0.1:6000");
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(first == Address("127.0.0.1", 6000));
    EXPECT_FALSE(first == Address("127.0.0.1", 6001));
    EXPECT_FALSE(first == Address("::ffff:127.0.0.1", 6000)); // IPv4 and IPv6 forms differ

    sockaddr_storage unix_storage{};
    unix_storage.ss_family = AF_UNIX;
    EXPECT_EQ(Address(&unix_storage).GetType(), Address::None);
    EXPECT_EQ(Address(nullptr).GetType(), Address::None);
}

TEST(Address, IPv6EqualityIncludesScope)
{
    sockaddr_storage storage{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(7000);
    inet_pton(AF_INET6, "fe80::1", &v6->sin6_addr);
    v6->sin6_scope_id = 1;
    const Address scoped(&storage);
    v6->sin6_scope_id = 2;
    // Reusing the buffer also shows that the constructor copies it: scoped must keep scope 1 after
    // the storage changes to 2.
    const Address other_scope(&storage);
    EXPECT_FALSE(scoped == other_scope);
    v6->sin6_scope_id = 1;
    EXPECT_TRUE(scoped == Address(&storage));
}

TEST(Address, SameEndpointTreatsMappedIPv4AsIPv4)
{
    const Address v4("127.0.0.1", 5004);
    const Address mapped("::ffff:127.0.0.1", 5004);
    EXPECT_TRUE(v4.SameEndpoint(mapped));
    EXPECT_TRUE(mapped.SameEndpoint(v4));
    EXPECT_FALSE(v4.SameEndpoint(Address("::ffff:127.0.0.1", 5005)));
    EXPECT_FALSE(v4.SameEndpoint(Address("::1", 5004)));
    EXPECT_TRUE(Address("::1", 5004).SameEndpoint(Address("::1", 5004)));
    // Empty addresses never match, so two peers without an address do not count as the same
    // endpoint.
    EXPECT_FALSE(Address().SameEndpoint(Address()));
    EXPECT_FALSE(Address("unresolvable host!", 1).SameEndpoint(v4));
}
