/*
 * Converts 16-byte identifiers to and from their dashed text. Parsing checks the length, then the
 * dash positions, then the characters, and the first check that fails decides the result code.
 */
#include "app/Guid.h"

namespace Common
{

void Guid::Clear()
{
    bytes_.fill(0);
}

Guid Guid::Zero()
{
    return Guid{};
}

bool Guid::IsZero() const
{
    for (const auto b : bytes_)
        if (b != 0)
            return false;
    return true;
}

bool Guid::IsHexChar(char ch)
{
    return HexValue(ch) >= 0;
}

int Guid::HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

int Guid::FromString(const std::string& text)
{
    return Parse(text, *this);
}

int Guid::Parse(const std::string& text, Guid& guid)
{
    if (text.size() != 36)
        return kBadLength;
    for (const size_t pos : {8u, 13u, 18u, 23u})
        if (text[pos] != '-')
            return kMissingDash;

    // Digits collect in a local array, so a failure halfway leaves the caller's Guid as it was.
    std::array<std::uint8_t, 16> bytes{};
    size_t digits = 0;
    for (const char ch : text)
    {
        if (ch == '-')
            continue;
        const int value = HexValue(ch);
        if (value < 0)
            return kBadCharacter;
        if (digits < 32)
        {
            auto& byte = bytes[digits / 2];
            // The first digit of a pair fills the high half and the second is merged in: "a7"
            // gives 0xa0, then 0xa7.
            byte = static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        }
        ++digits;
    }
    // Dashes are skipped wherever they stand, so a 36-character text with a fifth dash gets this
    // far with only 31 digits.
    if (digits != 32)
        return kBadDigitCount;

    guid.bytes_ = bytes;
    return kOk;
}

std::string Guid::ToString(bool upper_case) const
{
    const char* hex = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i)
    {
        // These bytes open a new group, after 8, 12, 16 and 20 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[bytes_[i] >> 4];
        out += hex[bytes_[i] & 0x0F];
    }
    return out;
}

} // namespace Common
