/*
 * Converts a key's text to bytes and lays RTP header fields out as nonce and additional data. The
 * functions keep no state. ParseKey and KeyProblem test the same two things, length and digits,
 * and must stay in step so that a refused text has a reason to show.
 */
#include "media/PayloadCipher.h"

namespace Crypto
{

namespace
{
// The -1 lies outside the digit values 0 to 15, so callers need only test the sign.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shifts fix the byte order whatever the host's: 0x01020304 is stored as 01 02 03 04.
void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
} // namespace

bool ParseKey(std::string_view text, Key& key)
{
    key.fill(0);
    if (text.size() != KeySize * 2)
        return false;
    // Digits go into a local first, so a bad one late in the text leaves the caller's key at the
    // zeros set above.
    Key parsed{};
    for (size_t i = 0; i < KeySize; ++i)
    {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // "a7" gives 10 x 16 + 7 = 167.
        parsed[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    key = parsed;
    parsed.fill(0);
    return true;
}

std::string KeyProblem(std::string_view text)
{
    if (text.size() != KeySize * 2)
        return "it has " + std::to_string(text.size()) + " characters instead of " + std::to_string(KeySize * 2);
    for (char c : text)
        if (HexValue(c) < 0)
            return "it holds a character that is not a hexadecimal digit";
    return {};
}

void BuildNonce(const Transport::RTPPacket::RTPHeader& header, uint8_t (&nonce)[NonceSize])
{
    PutBE32(nonce, header.ssrc_);
    PutBE32(nonce + 4, header.timestamp_);
    nonce[8] = static_cast<uint8_t>(header.sequence_number_ >> 8);
    nonce[9] = static_cast<uint8_t>(header.sequence_number_);
    nonce[10] = 0;
    nonce[11] = 0;
}

void BuildAad(const Transport::RTPPacket::RTPHeader& header, uint8_t (&aad)[AadSize])
{
    // 0x80 is RTP version 2 in the top two bits. With the extension flag set, no padding and no
    // CSRCs the byte is 0x90.
    aad[0] = static_cast<uint8_t>(0x80 | (header.padding_ << 5) | (header.extension_ << 4) | header.csrc_count_);
    aad[1] = static_cast<uint8_t>((header.marker_ << 7) | header.payload_type_);
    // The marker is the top bit: set, with payload type 111, it gives 0xEF.
    aad[2] = static_cast<uint8_t>(header.sequence_number_ >> 8);
    aad[3] = static_cast<uint8_t>(header.sequence_number_);
    PutBE32(aad + 4, header.timestamp_);
    PutBE32(aad + 8, header.ssrc_);
}

} // namespace Crypto
