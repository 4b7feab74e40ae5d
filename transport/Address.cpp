/*
 * Builds IPv4 or IPv6 endpoints from host names, resolver lists or received socket addresses, then
 * compares and prints them. The host constructor passes what getaddrinfo returns to FromAddrInfo,
 * which may fill both endpoints and then chooses the type. The port reader, the comparisons and
 * the text output go by that type. Ports are stored in network byte order and converted only on
 * the way in or out.
 */
#include "transport/Address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

namespace Transport
{

Address::Address()
{
    // Zeroes padding as well as fields, because operator== compares the raw bytes.
    std::memset(&ipv4_, 0, sizeof(ipv4_));
    std::memset(&ipv6_, 0, sizeof(ipv6_));
}

Address::Address(std::string_view host, uint16_t port) : Address()
{
    type_ = IPv4;
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type avoids getting each address once per type; only the address itself is
    // used.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // The view need not be terminated; the resolver wants a C string.
    const std::string name(host);
    // No service is given, so the list carries no useful port; FromAddrInfo fills it in.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return;
    *this = FromAddrInfo(list, port);
    // The entries were copied by value, so the result does not depend on the list.
    freeaddrinfo(list);
}

Address::Address(const sockaddr_storage* address) : Address()
{
    if (address == nullptr)
        return;
    if (address->ss_family == AF_INET)
    {
        // Copies just the leading part of the larger storage; the port arrives in network order
        // and stays so.
        std::memcpy(&ipv4_, address, sizeof(ipv4_));
        type_ = IPv4;
    }
    else if (address->ss_family == AF_INET6)
    {
        std::memcpy(&ipv6_, address, sizeof(ipv6_));
        type_ = IPv6;
    }
}

Address Address::FromAddrInfo(const addrinfo* list, uint16_t port)
{
    Address result;
    result.type_ = IPv4;
    bool seen_ipv4 = false;
    bool seen_ipv6 = false;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next)
    {
        if (entry->ai_addr == nullptr)
            continue;
        // The length check keeps the copy inside the destination; an oversized entry is skipped.
        if (entry->ai_family == AF_INET && entry->ai_addrlen <= sizeof(sockaddr_in))
        {
            // Clearing first keeps bytes of an earlier entry from surviving when a shorter one
            // follows.
            std::memset(&result.ipv4_, 0, sizeof(result.ipv4_));
            std::memcpy(&result.ipv4_, entry->ai_addr, entry->ai_addrlen);
            result.ipv4_.sin_port = htons(port);
            seen_ipv4 = true;
        }
        else if (entry->ai_family == AF_INET6 && entry->ai_addrlen <= sizeof(sockaddr_in6))
        {
            std::memset(&result.ipv6_, 0, sizeof(result.ipv6_));
            std::memcpy(&result.ipv6_, entry->ai_addr, entry->ai_addrlen);
            result.ipv6_.sin6_port = htons(port);
            seen_ipv6 = true;
        }
    }
    if (!seen_ipv4 && seen_ipv6)
        result.type_ = IPv6;
    return result;
}

uint16_t Address::getPort() const
{
    return ntohs(type_ == IPv4 ? ipv4_.sin_port : ipv6_.sin6_port);
}

bool Address::operator==(const Address& other) const
{
    if (type_ != other.type_)
        return false;
    // The comparison takes in sin_zero too, so equal host and port with different padding bytes
    // count as different; SameEndpoint compares fields instead.
    if (type_ == IPv4)
        return std::memcmp(&ipv4_, &other.ipv4_, sizeof(ipv4_)) == 0;
    if (type_ == IPv6)
        return std::memcmp(&ipv6_, &other.ipv6_, sizeof(ipv6_)) == 0;
    return false;
}

namespace
{

// Family, 32-bit host (network order) and port of an IPv4 endpoint or an IPv4-mapped
// IPv6 one; false for anything else.
bool AsIPv4(const Address& address, in_addr_t& host, in_port_t& port)
{
    if (address.GetType() == Address::IPv4)
    {
        // An unresolved address has type IPv4 but family 0, so SameEndpoint matches it with
        // nothing, not even another unresolved one.
        if (address.GetIPv4().sin_family != AF_INET)
            return false;
        host = address.GetIPv4().sin_addr.s_addr;
        port = address.GetIPv4().sin_port;
        return true;
    }
    if (address.GetType() == Address::IPv6 && IN6_IS_ADDR_V4MAPPED(&address.GetIPv6().sin6_addr))
    {
        std::memcpy(&host, address.GetIPv6().sin6_addr.s6_addr + 12, 4);
        port = address.GetIPv6().sin6_port;
        return true;
    }
    return false;
}

} // namespace

bool Address::SameEndpoint(const Address& other) const
{
    in_addr_t host_a = 0, host_b = 0;
    in_port_t port_a = 0, port_b = 0;
    const bool v4_a = AsIPv4(*this, host_a, port_a);
    const bool v4_b = AsIPv4(other, host_b, port_b);
    if (v4_a || v4_b)
        return v4_a && v4_b && host_a == host_b && port_a == port_b;
    if (type_ != IPv6 || other.type_ != IPv6)
        return false;
    // The flow label is left out, unlike in operator==. The scope id counts, since the same
    // link-local address on two interfaces can be two hosts.
    return ipv6_.sin6_port == other.ipv6_.sin6_port &&
           std::memcmp(&ipv6_.sin6_addr, &other.ipv6_.sin6_addr, sizeof(ipv6_.sin6_addr)) == 0 &&
           ipv6_.sin6_scope_id == other.ipv6_.sin6_scope_id;
}

std::string Address::toString() const
{
    if (type_ == None)
        return {};
    char host[1025] = {};
    char service[32] = {};
    const sockaddr* address = nullptr;
    socklen_t length = 0;
    if (type_ == IPv4)
    {
        address = reinterpret_cast<const sockaddr*>(&ipv4_);
        length = sizeof(ipv4_);
    }
    else
    {
        address = reinterpret_cast<const sockaddr*>(&ipv6_);
        length = sizeof(ipv6_);
    }
    // The numeric flags avoid a reverse name lookup, which could block.
    if (getnameinfo(address, length, host, sizeof(host), service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) !=
        0)
    {
        host[0] = '\0';
        service[0] = '\0';
    }
    return std::string(host) + ":" + service;
}

} // namespace Transport
