#pragma once

// Raw frames handed to the X server through a memory segment both sides map (MIT-SHM), not
// through the socket. A grid of video tiles puts a window's worth of pixels every 40 ms;
// over the socket the server spends far longer reading them than drawing them.
// X event thread only (the thread of the graphic that owns it); no locks.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace lyr
{

class shared_pixels
{
public:
    shared_pixels() = default;
    ~shared_pixels();
    shared_pixels(const shared_pixels&) = delete;
    shared_pixels& operator=(const shared_pixels&) = delete;

    // Puts `src_w` x `src_h` pixels from (src_x, src_y) of a `total_w` x `total_h` picture
    // in the server's native 32-bit layout to (dst_x, dst_y) of `drawable`. False when the
    // server cannot take shared memory (another host, no extension, attach refused): the
    // caller sends the pixels over the socket instead, and this object stays off for good.
    // `burst_limit`: the most bytes worth keeping in flight between two waits for the server
    // (the drawable's size: a frame of tiles that do not overlap fits it).
    bool put(xcb_connection_t* connection, xcb_drawable_t drawable, xcb_gcontext_t gc, std::uint8_t depth,
             const unsigned char* pixels, std::uint16_t total_w, std::uint16_t total_h, std::uint16_t src_x,
             std::uint16_t src_y, std::uint16_t src_w, std::uint16_t src_h, std::int16_t dst_x, std::int16_t dst_y,
             std::size_t burst_limit);

    // Detaches and unmaps the segment (the connection must still be open).
    void release(xcb_connection_t* connection);

    bool off() const { return off_; }
    std::size_t capacity() const { return capacity_; }

    // Process-wide switch, for the socket path to be exercised where the server has the
    // extension (tests) and as a way out should a server misbehave with it.
    static void allow(bool allowed);

private:
    // A segment of at least `bytes`; false when none can be had.
    bool reserve(xcb_connection_t* connection, std::size_t bytes);
    // Returns once the server has handled every request sent so far, the puts reading the
    // segment among them: their bytes may be overwritten after this.
    static void wait_for_server(xcb_connection_t* connection);

    bool off_ = false;
    bool checked_ = false; // the extension was asked for
    xcb_connection_t* attached_to_ = nullptr;
    std::uint32_t segment_ = 0;
    unsigned char* memory_ = nullptr;
    std::size_t capacity_ = 0;
    // Bytes handed to the server since it was last known to have read everything.
    std::size_t used_ = 0;
};

} // namespace lyr
