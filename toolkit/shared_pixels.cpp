#include "toolkit/shared_pixels.h"

#include <xcb/shm.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace lyr
{

namespace
{

std::atomic<bool> shared_memory_allowed{true};

constexpr std::size_t kAlign = 64;
constexpr std::size_t kGrain = std::size_t{1} << 16;

std::size_t round_up(std::size_t n, std::size_t to)
{
    return (n + to - 1) / to * to;
}

} // namespace

void shared_pixels::allow(bool allowed)
{
    shared_memory_allowed = allowed;
}

shared_pixels::~shared_pixels()
{
    // Without a connection the server drops the segment with the connection; the mapping is ours.
    if (memory_ != nullptr)
        munmap(memory_, capacity_);
}

void shared_pixels::wait_for_server(xcb_connection_t* connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void shared_pixels::release(xcb_connection_t* connection)
{
    if (memory_ == nullptr)
        return;
    if (connection != nullptr && connection == attached_to_ && xcb_connection_has_error(connection) == 0)
    {
        // Puts still queued read the segment: the server must be done before it goes.
        xcb_shm_detach(connection, segment_);
        wait_for_server(connection);
    }
    munmap(memory_, capacity_);
    memory_ = nullptr;
    capacity_ = 0;
    used_ = 0;
    segment_ = 0;
    attached_to_ = nullptr;
}

bool shared_pixels::reserve(xcb_connection_t* connection, std::size_t bytes)
{
    if (!checked_)
    {
        checked_ = true;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_shm_id);
        if (ext == nullptr || ext->present == 0)
            return false;
        xcb_shm_query_version_reply_t* version =
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
        // Segments passed as descriptors came with 1.2; SysV segments would outlive a crash.
        const bool fds = version != nullptr && (version->major_version > 1 ||
                                                (version->major_version == 1 && version->minor_version >= 2));
        std::free(version);
        if (!fds)
            return false;
    }
    release(connection);

    const int fd = memfd_create("tq-pixels", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0)
    {
        close(fd);
        return false;
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED)
    {
        close(fd);
        return false;
    }
    const std::uint32_t segment = xcb_generate_id(connection);
    // The library sends the descriptor and closes it; the server maps the memory read-only.
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment, fd, 1));
    if (error != nullptr)
    {
        std::free(error);
        munmap(memory, bytes);
        return false;
    }
    memory_ = static_cast<unsigned char*>(memory);
    capacity_ = bytes;
    segment_ = segment;
    attached_to_ = connection;
    used_ = 0;
    return true;
}

bool shared_pixels::put(xcb_connection_t* connection, xcb_drawable_t drawable, xcb_gcontext_t gc, std::uint8_t depth,
                        const unsigned char* pixels, std::uint16_t total_w, std::uint16_t total_h, std::uint16_t src_x,
                        std::uint16_t src_y, std::uint16_t src_w, std::uint16_t src_h, std::int16_t dst_x,
                        std::int16_t dst_y, std::size_t burst_limit)
{
    if (off_ || !shared_memory_allowed || connection == nullptr || pixels == nullptr)
        return false;
    if (memory_ != nullptr && connection != attached_to_)
        release(nullptr);
    src_w = std::min<std::uint16_t>(src_w, src_x < total_w ? total_w - src_x : 0);
    src_h = std::min<std::uint16_t>(src_h, src_y < total_h ? total_h - src_y : 0);
    if (src_w == 0 || src_h == 0)
        return true; // nothing of the picture falls in the rectangle
    const std::size_t row = std::size_t{src_w} * 4;
    const std::size_t need = round_up(row * src_h, kAlign);

    if (memory_ == nullptr || used_ + need > capacity_)
    {
        // The segment's bytes may still be queued for reading: wait until the server has
        // read them before writing over them, then start again at its head.
        if (memory_ != nullptr)
            wait_for_server(connection);
        // Grown to what one burst of puts between waits asks (a frame of tiles, bounded by
        // the drawable's size), so that a steady grid waits at most once a frame.
        const std::size_t wanted = std::max(need, std::min(used_ + need, std::max(burst_limit, need)));
        used_ = 0;
        if (memory_ == nullptr || wanted > capacity_)
        {
            if (!reserve(connection, round_up(wanted, kGrain)))
            {
                off_ = true;
                release(connection);
                return false;
            }
        }
    }

    unsigned char* to = memory_ + used_;
    const std::size_t stride = std::size_t{total_w} * 4;
    const unsigned char* from = pixels + std::size_t{src_y} * stride + std::size_t{src_x} * 4;
    if (row == stride)
        std::memcpy(to, from, row * src_h);
    else
        for (std::uint16_t y = 0; y < src_h; ++y)
            std::memcpy(to + y * row, from + y * stride, row);
    xcb_shm_put_image(connection, drawable, gc, src_w, src_h, 0, 0, src_w, src_h, dst_x, dst_y, depth,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, static_cast<std::uint32_t>(used_));
    used_ += need;
    return true;
}

} // namespace lyr
