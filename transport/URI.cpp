/*
 * Splits and completes server addresses by scanning for colons, slashes and brackets, without
 * validating hosts or port ranges. The digit test shared by the parser and the port completion
 * decides whether text after a colon counts as a port.
 */
#include "transport/URI.h"

#include <algorithm>

namespace Transport
{

namespace
{

bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

void ParseURI(std::string_view uri, std::string& scheme, std::string& host, std::string& port)
{
    // `uri` must not view any of the three output strings, since clearing them would destroy the
    // text still to be parsed.
    scheme.clear();
    host.clear();
    port.clear();
    if (uri.empty())
        return;

    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos)
    {
        scheme.assign(uri);
        return;
    }
    scheme.assign(uri.substr(0, colon));

    size_t start = colon + 1;
    while (start < uri.size() && uri[start] == '/')
        ++start;
    std::string_view rest = uri.substr(start);

    const size_t last = rest.rfind(':');
    // In "[::1]" the last colon is followed by "1]", which isn't all digits, so the bracketed
    // address stays whole.
    if (last != std::string_view::npos && AllDigits(rest.substr(last + 1)))
    {
        port.assign(rest.substr(last + 1));
        rest = rest.substr(0, last);
    }
    host.assign(rest);
}

bool SchemeIs(std::string_view scheme, std::string_view lower)
{
    // The size check must come first: std::equal here takes no end for `lower`.
    return scheme.size() == lower.size() &&
           std::equal(scheme.begin(), scheme.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

std::string EnsurePort443(std::string_view address)
{
    if (address.empty())
        return {};
    std::string result(address);

    // True when `text` is ":" followed by one or more digits and nothing else.
    auto is_port = [](std::string_view text) { return text.size() >= 2 && text[0] == ':' && AllDigits(text.substr(1)); };

    if (address.front() == '[')
    {
        const size_t close = address.find(']');
        if (close != std::string_view::npos && is_port(address.substr(close + 1)))
            return result;
        return result + ":443";
    }

    const size_t colons = static_cast<size_t>(std::count(address.begin(), address.end(), ':'));
    if (colons == 0)
        return result + ":443";
    if (colons == 1)
    {
        if (is_port(address.substr(address.find(':'))))
            return result;
        return result + ":443";
    }
    // With several colons and no brackets, trailing digits count as part of the address:
    // "fe80::1:8443" becomes "[fe80::1:8443]:443".
    return "[" + result + "]:443";
}

} // namespace Transport
