#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

struct addrinfo;

namespace Transport
{

// A UDP endpoint of the media path, IPv4 or IPv6: the destination a media socket sends
// to and the sender it reports for each received datagram. A plain copyable value.
// Both endpoints are always present; only the one the type names is meaningful.
// Threads: any; construction from a host name blocks the caller for the resolution.
class Address
{
public:
    enum Type : uint32_t
    {
        None = 0,
        IPv4 = 1,
        IPv6 = 2,
        // Only as an argument of RTPSocket::Start: the family of the socket's default
        // destination (IPv6 when there is none). Never stored.
        DefaultFamily = 3,
    };

    // The empty address: type None, both endpoints zero.
    Address();

    // Resolves `host` (a name or a numeric address) now, on the calling thread. An IPv4
    // result is preferred over an IPv6 one whatever order the resolver gives. A host that
    // does not resolve leaves type IPv4 with an all-zero endpoint (port 0, text ":"),
    // to which every send fails.
    Address(std::string_view host, uint16_t port);

    // Copies an IPv4 or IPv6 socket address as a datagram receive filled it in; any other
    // family (or null) gives the empty address.
    explicit Address(const sockaddr_storage* address);

    // Builds the address from a resolver result list, as the host-and-port constructor
    // does with what getaddrinfo returned: the last IPv4 and the last IPv6 entry win,
    // and the type is IPv6 only when there was no IPv4 entry.
    static Address FromAddrInfo(const addrinfo* list, uint16_t port);

    Type GetType() const { return type_; }

    // The port in host byte order: of the IPv4 endpoint for type IPv4, of the IPv6
    // endpoint otherwise (0 for the empty address).
    uint16_t getPort() const;

    // True only when both have the same type IPv4 or IPv6 and that whole endpoint is
    // equal byte for byte (for IPv6 with flow label and scope id). Two empty addresses
    // are not equal.
    bool operator==(const Address& other) const;

    // Same host and port, an IPv4-mapped IPv6 endpoint (as a dual-stack socket reports an
    // IPv4 sender) counting as the IPv4 one.
    bool SameEndpoint(const Address& other) const;

    // "host:port", both numeric; IPv6 hosts are not bracketed ("2001:db8::1:5004").
    // Empty for type None; ":" when the endpoint cannot be converted.
    std::string toString() const;

    const sockaddr_in& GetIPv4() const { return ipv4_; }
    const sockaddr_in6& GetIPv6() const { return ipv6_; }

private:
    Type type_ = None;
    sockaddr_in ipv4_;
    sockaddr_in6 ipv6_;
};

} // namespace Transport
