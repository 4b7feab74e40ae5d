#pragma once

// The pieces both payload encryption stages build from a packet: the 32-byte key from
// its text form, and the per-packet nonce and additional data from the RTP header.

#include "transport/RTPPacket.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Crypto
{

inline constexpr size_t KeySize = 32;
inline constexpr size_t NonceSize = 12;
inline constexpr size_t AadSize = 12;
inline constexpr size_t TagSize = 16;
// Largest payload a stage handles; its work buffer has this size.
inline constexpr size_t BufferSize = 1048576;

using Key = std::array<uint8_t, KeySize>;

// A key text is exactly 64 hexadecimal digits (either case), two per byte, high nibble
// first. Anything else is refused and `key` is left all zero, so no caller can end up
// with a partly filled key.
bool ParseKey(std::string_view text, Key& key);
// Why a key text is refused, in words for the log and the user and never quoting the text;
// empty when it is a key.
std::string KeyProblem(std::string_view text);

// SSRC, timestamp and sequence number big-endian, then two zero bytes.
void BuildNonce(const Transport::RTPPacket::RTPHeader& header, uint8_t (&nonce)[NonceSize]);

// The fixed 12-byte RTP header in its wire form, rebuilt from the header fields.
void BuildAad(const Transport::RTPPacket::RTPHeader& header, uint8_t (&aad)[AadSize]);

} // namespace Crypto
