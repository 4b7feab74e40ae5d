/*
 * Prepares text for JSON built by hand: one function escapes byte by byte, the other only adds the
 * surrounding quotes. Escaping has to come first, or the added quotes would be escaped as well.
 */
#include "app/JSONSymbolsScreener.h"

namespace Common::JSON
{

std::string Screen(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char ch : text)
    {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for control bytes
        // below.
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte)
        {
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 10: out += "\\n"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '/': out += "\\/"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20)
            {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            }
            else
            {
                out += ch;
            }
        }
    }
    return out;
}

} // namespace Common::JSON

std::string quot(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out.append(text);
    out += '"';
    return out;
}
