// Server addresses and URIs from the settings and the server's answers: splitting a URI
// into scheme, host and port, giving an address the port 443, and reading numeric hosts
// into media endpoints. Never a crash; the split gives back pieces of the input; adding the
// port keeps the address whole; a numeric endpoint written out reads back as the same one.
//
// Only hosts that are numeric addresses reach the resolver, so no input makes a name
// lookup leave this machine.
#include "transport/Address.h"
#include "transport/URI.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool Numeric(const std::string& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string scheme, host, port;
    Transport::ParseURI(text, scheme, host, port);
    Check(text.find(scheme) != std::string_view::npos && text.find(host) != std::string_view::npos &&
          text.find(port) != std::string_view::npos);
    Check(scheme.size() + host.size() + port.size() <= text.size());
    for (char c : port)
        Check(c >= '0' && c <= '9');

    // The address comes back whole: as it was, with ":443" added, or bracketed as IPv6 first.
    const std::string with_port = Transport::EnsurePort443(text);
    Check(with_port == text || with_port == std::string(text) + ":443" ||
          with_port == "[" + std::string(text) + "]:443");
    Check(text.empty() == with_port.empty());

    // A numeric host with a port of 16 bits makes a media endpoint that reads back the same.
    const std::string bare = host.size() >= 2 && host.front() == '[' && host.back() == ']'
                                 ? host.substr(1, host.size() - 2)
                                 : host;
    if (host.find('\0') == std::string::npos && Numeric(bare))
    {
        const uint16_t number = port.empty() || port.size() > 5 ? 443 : static_cast<uint16_t>(std::stoul(port));
        const Transport::Address address(bare, number);
        Check(address.GetType() == Transport::Address::IPv4 || address.GetType() == Transport::Address::IPv6);
        Check(address.getPort() == number);
        const std::string written = address.toString();
        const auto colon = written.rfind(':');
        Check(colon != std::string::npos);
        const Transport::Address again(written.substr(0, colon), number);
        Check(again == address);
    }
    return 0;
}
