#pragma once

// The user's rights mask, as connect_response and update_grants carry it, decoded into
// named flags and encoded back. The controller keeps the mask undecoded; the main window
// and the contact list decode it afresh each time they need a right, so a rights update
// applies at the next attempt.
//
// Threads: pure functions over plain values; any thread.

#include <cstdint>

namespace License
{

struct Grants
{
    bool bit0 = false;
    bool bit2 = false;
    bool bit3 = false;
    bool bit10 = false;
    bool bit11 = false;
    bool bit12 = false;
    bool conference_creating = false; // bit 17: creating and editing conferences
    bool tcp_media = false;           // bit 30: media over the server's WebSocket
    bool used_consolidator = false;   // bit 31: the server mixes the conference media

    bool operator==(const Grants&) const = default;
};

// Each flag is set exactly when its bit is; every other bit is ignored.
Grants Parse(uint32_t mask);
// The bits of the set flags, every other bit clear.
uint32_t Serialize(Grants grants);

} // namespace License
