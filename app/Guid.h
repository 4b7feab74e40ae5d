#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Common
{

// A 16-byte identifier with its text form of 32 hexadecimal digits grouped 8-4-4-4-12.
// Byte i is the i-th digit pair of the text, with no byte swapping. A plain value.
struct Guid
{
    std::array<std::uint8_t, 16> bytes_{};

    // Results of FromString / Parse.
    static constexpr int kOk = 0;
    static constexpr int kBadLength = 1;     // not 36 characters
    static constexpr int kMissingDash = 2;   // no "-" at 8, 13, 18 or 23
    static constexpr int kBadCharacter = 3;  // neither "-" nor a hexadecimal digit
    static constexpr int kBadDigitCount = 4; // not exactly 32 digits

    void Clear();
    static Guid Zero();
    bool IsZero() const;

    static bool IsHexChar(char ch);
    // 0-15 for a hexadecimal digit of either case, -1 otherwise.
    static int HexValue(char ch);

    // On kOk the Guid takes the parsed value; otherwise it is left unchanged.
    int FromString(const std::string& text);
    static int Parse(const std::string& text, Guid& guid);

    std::string ToString(bool upper_case) const;

    friend bool operator==(const Guid&, const Guid&) = default;
};

} // namespace Common
