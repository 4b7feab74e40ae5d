/*
 * Checks two address helpers against tables of inputs and exact results: one splits a URI into
 * scheme, host and port, the other appends port 443 to an address that names none. The rows are
 * independent of each other, and malformed input has a fixed result too.
 */
#include "transport/URI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(URI, ParseURITable)
{
    struct Case
    {
        const char* uri;
        const char* scheme;
        const char* host;
        const char* port;
    };
    // A port is split off only if digits alone follow the last colon: "server:443/path" and
    // "srv:port" stay whole as the host. An empty port loses its colon, and text without any colon
    // becomes the scheme.
    const std::vector<Case> cases = {
        {"wss://server:8778", "wss", "server", "8778"},
        {"wss://srv:8778", "wss", "srv", "8778"},
        {"wss://server", "wss", "server", ""},
        {"ws://[::1]:80", "ws", "[::1]", "80"},
        {"ws://[::1]", "ws", "[::1]", ""},
        {"wss://server:443/path", "wss", "server:443/path", ""},
        {"ws://srv:port", "ws", "srv:port", ""},
        {"srv", "srv", "", ""},
        {"", "", "", ""},
        {"https://srv:", "https", "srv", ""},
        {"http:srv:81", "http", "srv", "81"},
        {"ws:///srv:1", "ws", "srv", "1"},
        {"ws://[2001:db8::1]:8443", "ws", "[2001:db8::1]", "8443"},
    };
    for (const Case& c : cases)
    {
        // Filled beforehand to prove that each output is overwritten, even with an empty string.
        std::string scheme = "old";
        std::string host = "old";
        std::string port = "old";
        Transport::ParseURI(c.uri, scheme, host, port);
        EXPECT_EQ(scheme, c.scheme) << c.uri;
        EXPECT_EQ(host, c.host) << c.uri;
        EXPECT_EQ(port, c.port) << c.uri;
    }
}

TEST(URI, EnsurePort443Table)
{
    struct Case
    {
        const char* address;
        const char* expected;
    };
    // A bare IPv6 address gains brackets, so that its own colons cannot be taken for the port's. A
    // suffix that is not a number does not count as a port: "srv:abc" becomes "srv:abc:443". Empty
    // input stays empty.
    const std::vector<Case> cases = {
        {"", ""},
        {"srv", "srv:443"},
        {"srv:8778", "srv:8778"},
        {"srv:abc", "srv:abc:443"},
        {"srv:", "srv::443"},
        {"fe80::1", "[fe80::1]:443"},
        {"[fe80::1]:8443", "[fe80::1]:8443"},
        {"[fe80::1]", "[fe80::1]:443"},
        {"[fe80::1]:", "[fe80::1]::443"},
        {"[fe80::1]:84x", "[fe80::1]:84x:443"},
        {"10.0.0.1", "10.0.0.1:443"},
        {"10.0.0.1:8080", "10.0.0.1:8080"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Transport::EnsurePort443(c.address), c.expected) << c.address;
}
