#pragma once

// The bare MIT-SHM put, the reference of every benchmark that draws frames through memory the
// X server maps: one segment (a memfd the server attaches), the caller's bytes copied into it
// and one xcb_shm_put_image per picture. Nothing else: no cairo, no surface, no wait of its
// own; the benchmark ends each step with the same wait for the server as our path does.
// The copy belongs to the floor: a caller's frame does not live in the segment, so any draw
// through shared memory copies it there once.
//
// Threads: the benchmark's own, one at a time.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tqbench
{

class BareShmPut
{
public:
    // A segment of `bytes` attached to `connection`; ok() is false when the server takes none.
    BareShmPut(xcb_connection_t* connection, std::size_t bytes) : connection_(connection), bytes_(bytes)
    {
        const int fd = memfd_create("bench-pixels", MFD_CLOEXEC);
        if (fd < 0)
            return;
        if (ftruncate(fd, static_cast<off_t>(bytes)) != 0)
        {
            close(fd);
            return;
        }
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED)
        {
            close(fd);
            return;
        }
        segment_ = xcb_generate_id(connection);
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment_, fd, 1));
        if (error != nullptr)
        {
            std::free(error);
            munmap(memory, bytes);
            return;
        }
        memory_ = static_cast<unsigned char*>(memory);
    }
    ~BareShmPut()
    {
        if (memory_ == nullptr)
            return;
        xcb_shm_detach(connection_, segment_);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        munmap(memory_, bytes_);
    }
    BareShmPut(const BareShmPut&) = delete;
    BareShmPut& operator=(const BareShmPut&) = delete;

    bool ok() const { return memory_ != nullptr; }

    // `w` x `h` pixels (32 bits each, rows packed) to (x, y) of `drawable`, from `offset`
    // bytes into the segment; the caller keeps the puts of one step apart and waits for the
    // server before writing over bytes it may still read.
    void Put(xcb_drawable_t drawable, xcb_gcontext_t gc, std::uint8_t depth, const unsigned char* pixels,
             std::uint16_t w, std::uint16_t h, std::int16_t x, std::int16_t y, std::size_t offset = 0)
    {
        const std::size_t size = std::size_t{w} * h * 4;
        if (memory_ == nullptr || offset + size > bytes_)
            return;
        std::memcpy(memory_ + offset, pixels, size);
        xcb_shm_put_image(connection_, drawable, gc, w, h, 0, 0, w, h, x, y, depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                          segment_, static_cast<std::uint32_t>(offset));
    }

private:
    xcb_connection_t* connection_;
    std::size_t bytes_;
    std::uint32_t segment_ = 0;
    unsigned char* memory_ = nullptr;
};

} // namespace tqbench
