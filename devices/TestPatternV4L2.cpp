/*
 * Answers the V4L2 calls of a capture program from memory. Open creates a stream for a new
 * descriptor; the format and buffer requests size its buffers, Mmap exposes them, and queueing
 * plus STREAMON makes them available for filling. No thread runs behind this: a picture is painted
 * inside the DQBUF request itself, so the caller sets the pace. Failures are reported as system
 * calls do it, through errno and -1, or MAP_FAILED from Mmap.
 */
#include "devices/TestPatternV4L2.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

namespace V4L
{

namespace
{

// Spacing of the offsets that QUERYBUF hands out and Mmap turns back into a buffer index.
constexpr size_t kPage = 4096;
constexpr unsigned kMaxWidth = 1920;
constexpr unsigned kMaxHeight = 1080;
// The sizes listed to callers; VIDIOC_S_FMT also accepts others within the maximum.
constexpr unsigned kSizes[][2] = {{320, 240}, {640, 480}, {1280, 720}};

int Error(int error)
{
    errno = error;
    return -1;
}

// The node number of a path the driver offers ("/dev/video<n>", n below the count).
std::optional<unsigned> NodeOf(const char* path)
{
    constexpr std::string_view kPrefix = "/dev/video";
    if (path == nullptr)
        return std::nullopt;
    const std::string_view p(path);
    // Exactly one digit may follow the prefix, which is enough because Count never exceeds 10:
    // "/dev/video9" can match, "/dev/video10" cannot.
    if (p.size() != kPrefix.size() + 1 || p.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    const char digit = p.back();
    if (digit < '0' || digit > '9')
        return std::nullopt;
    const auto node = static_cast<unsigned>(digit - '0');
    if (node >= TestPatternV4L2::Count())
        return std::nullopt;
    return node;
}

// The error number the test's fault file asks for; 0 while there is none (or it holds no
// positive number yet: a file still being written is not a fault).
int InjectedFault()
{
    const char* path = std::getenv(kPatternCameraFaultVariable);
    if (path == nullptr || *path == '\0')
        return 0;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return 0;
    int error = 0;
    if (std::fscanf(file, "%d", &error) != 1 || error <= 0)
        error = 0;
    std::fclose(file);
    return error;
}

} // namespace

unsigned TestPatternV4L2::Count()
{
    const char* text = std::getenv(kPatternCameraCountVariable);
    if (text == nullptr)
        return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // The whole text must be a number in range: "3" gives 3, while "3x", "0", "11" and an empty
    // text all fall back to 1.
    return end != text && *end == '\0' && n >= 1 && n <= 10 ? static_cast<unsigned>(n) : 1;
}

std::vector<uint8_t> TestPatternV4L2::Pattern(unsigned width, unsigned height, unsigned node)
{
    const bool upsideDown = node % 2 == 1;
    // YUYV takes two bytes per pixel: 640x480 needs 614,400 bytes.
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 2);
    for (unsigned row = 0; row < height; ++row)
    {
        uint8_t* line = picture.data() + static_cast<size_t>(row) * width * 2;
        // Two neighbouring pixels share one U and one V, so the row is written in groups of four
        // bytes.
        for (unsigned pair = 0; pair < width / 2; ++pair)
        {
            // At width 640, pair 160 starts at pixel 320 and is the first of the right half.
            const bool right = pair * 2 >= width / 2;
            // The comparison flips the halves for odd nodes: row 0 of node 1 counts as bottom and
            // gets blue and white.
            const bool bottom = (row >= height / 2) != upsideDown;
            const Yuv c = bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
            uint8_t* p = line + pair * 4;
            p[0] = c.y;
            p[1] = c.u;
            p[2] = c.y;
            p[3] = c.v;
        }
    }
    return picture;
}

int TestPatternV4L2::Stat(const char* path, struct stat* st)
{
    if (!NodeOf(path))
        return Error(ENOENT);
    std::memset(st, 0, sizeof *st);
    // Presents the path as a character device, as a real video node would be; the other fields
    // stay zero.
    st->st_mode = S_IFCHR | 0660;
    return 0;
}

int TestPatternV4L2::Open(const char* path, int)
{
    const auto node = NodeOf(path);
    if (!node)
        return Error(ENOENT);
    std::lock_guard lock(mutex_);
    // Numbers only go up and are not reused, so a descriptor kept after Close gets EBADF instead
    // of reaching a newer stream. They mean nothing to the kernel and work only through this
    // object.
    const int fd = next_fd_++;
    streams_[fd] = Stream{};
    streams_[fd].node = *node;
    return fd;
}

int TestPatternV4L2::Close(int fd)
{
    std::lock_guard lock(mutex_);
    // Erasing the stream frees its buffers too, so pointers obtained from Mmap must not be used
    // after this.
    return streams_.erase(fd) == 0 ? Error(EBADF) : 0;
}

void* TestPatternV4L2::Mmap(size_t length, int fd, off_t offset)
{
    std::lock_guard lock(mutex_);
    auto it = streams_.find(fd);
    if (it == streams_.end())
    {
        errno = EBADF;
        return MAP_FAILED;
    }
    const size_t index = static_cast<size_t>(offset) / kPage;
    // The length must equal the buffer's size exactly, as reported by QUERYBUF. An offset of 8192
    // selects buffer 2.
    if (offset < 0 || index >= it->second.buffers.size() || it->second.buffers[index].data.size() != length)
    {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // The caller gets the buffer's own storage, so what DQBUF paints is visible without a further
    // copy.
    return it->second.buffers[index].data.data();
}

int TestPatternV4L2::Munmap(void*, size_t)
{
    // The buffers belong to the descriptor and go with it.
    return 0;
}

int TestPatternV4L2::Readable(int fd, int64_t wait_ns)
{
    // Takes the lock only for the check itself, so the sleep below does not block other calls.
    const auto ready = [&]() -> int {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(fd);
        if (it == streams_.end())
            return Error(EBADF);
        const Stream& s = it->second;
        return s.streaming && std::any_of(s.buffers.begin(), s.buffers.end(), [](const Buffer& b) { return b.queued; })
                   ? 1
                   : 0;
    };
    const int now = ready();
    // An error or a ready buffer returns at once; a wait of zero or less makes this a plain poll.
    if (now != 0 || wait_ns <= 0)
        return now;
    // Nothing to fill: the wait passes asleep, as a real device's would.
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
    // Looked up again, since another thread may have queued a buffer, started the stream or closed
    // the descriptor meanwhile. Such a change does not cut the sleep short.
    return ready();
}

int TestPatternV4L2::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard lock(mutex_);
    auto it = streams_.find(fd);
    if (it == streams_.end())
        return Error(EBADF);
    Stream& s = it->second;
    switch (request)
    {
        case VIDIOC_QUERYCAP:
        {
            auto* cap = static_cast<v4l2_capability*>(arg);
            // Node 0 keeps the plain name; node 2 becomes "Test Pattern Camera 3".
            if (s.node == 0)
                std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", kCard);
            else
                std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s %u", kCard, s.node + 1);
            std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "%s", "tqpattern");
            cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_ENUM_FMT:
        {
            auto* desc = static_cast<v4l2_fmtdesc*>(arg);
            // There is a single format, so index 1 already fails, which tells an enumerating
            // caller to stop.
            if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index != 0)
                return Error(EINVAL);
            desc->pixelformat = V4L2_PIX_FMT_YUYV;
            std::snprintf(reinterpret_cast<char*>(desc->description), sizeof desc->description, "%s", "YUYV 4:2:2");
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES:
        {
            auto* size = static_cast<v4l2_frmsizeenum*>(arg);
            if (size->pixel_format != V4L2_PIX_FMT_YUYV || size->index >= std::size(kSizes))
                return Error(EINVAL);
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = kSizes[size->index][0];
            size->discrete.height = kSizes[size->index][1];
            return 0;
        }
        case VIDIOC_CROPCAP:
        {
            auto* cc = static_cast<v4l2_cropcap*>(arg);
            cc->defrect = {0, 0, kMaxWidth, kMaxHeight};
            return 0;
        }
        case VIDIOC_S_CROP: return 0;
        case VIDIOC_S_FMT:
        {
            // Buffers are sized from the format, so it may not change once they exist; DQBUF
            // relies on that when it copies a picture.
            if (s.streaming || !s.buffers.empty())
                return Error(EBUSY);
            v4l2_pix_format& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
            // Rounded down to an even width, because YUYV stores pixels in pairs: 641 becomes 640,
            // and 1 becomes 0 and takes the fallback below.
            unsigned w = pix.width & ~1u;
            unsigned h = pix.height;
            if (w == 0 || h == 0 || w > kMaxWidth || h > kMaxHeight)
            {
                w = 1280;
                h = 720;
            }
            // The accepted values are written back, so the caller must read the size from here and
            // not assume its request was met. For 1280x720, a line is 2560 bytes and the image
            // 1,843,200.
            pix.pixelformat = V4L2_PIX_FMT_YUYV;
            pix.width = w;
            pix.height = h;
            pix.field = V4L2_FIELD_NONE;
            pix.bytesperline = w * 2;
            pix.sizeimage = w * h * 2;
            s.width = w;
            s.height = h;
            return 0;
        }
        case VIDIOC_G_PARM:
        {
            auto* parm = static_cast<v4l2_streamparm*>(arg);
            parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
            // One thirtieth of a second per frame is only reported; nothing here delays a dequeue
            // to match it.
            parm->parm.capture.timeperframe = {1, 30};
            return 0;
        }
        case VIDIOC_S_PARM: return 0;
        case VIDIOC_REQBUFS:
        {
            auto* req = static_cast<v4l2_requestbuffers*>(arg);
            if (req->memory != V4L2_MEMORY_MMAP || s.streaming)
                return Error(EINVAL);
            // The caller must use the count written back: 1 becomes 2 and 20 becomes 8.
            req->count = std::clamp<uint32_t>(req->count, 2, 8);
            // Replaces any earlier buffers, which ends the validity of pointers mapped from them.
            s.buffers.assign(req->count, Buffer{});
            for (Buffer& b : s.buffers)
                b.data.assign(static_cast<size_t>(s.width) * s.height * 2, 0);
            return 0;
        }
        case VIDIOC_QUERYBUF:
        {
            auto* buf = static_cast<v4l2_buffer*>(arg);
            if (buf->index >= s.buffers.size())
                return Error(EINVAL);
            buf->length = static_cast<uint32_t>(s.buffers[buf->index].data.size());
            // A token for Mmap, not a position in memory: buffer 2 gets 8192.
            buf->m.offset = static_cast<uint32_t>(buf->index * kPage);
            return 0;
        }
        case VIDIOC_QBUF:
        {
            auto* buf = static_cast<v4l2_buffer*>(arg);
            if (buf->index >= s.buffers.size() || s.buffers[buf->index].queued)
                return Error(EINVAL);
            s.buffers[buf->index].queued = true;
            return 0;
        }
        case VIDIOC_STREAMON: s.streaming = true; return 0;
        case VIDIOC_STREAMOFF: s.streaming = false; return 0;
        case VIDIOC_DQBUF:
        {
            auto* buf = static_cast<v4l2_buffer*>(arg);
            // Takes the lowest queued index, not the buffer queued longest; with a still picture
            // the contents are the same either way.
            auto b = std::find_if(s.buffers.begin(), s.buffers.end(), [](const Buffer& x) { return x.queued; });
            // Does not wait for a buffer; waiting is the job of Readable.
            if (!s.streaming || b == s.buffers.end())
                return Error(EAGAIN);
            // Checked before the buffer is touched, so it stays queued and can be filled once the
            // fault is gone.
            if (const int fault = InjectedFault())
                return Error(fault);
            const std::vector<uint8_t> picture = Pattern(s.width, s.height, s.node);
            std::copy(picture.begin(), picture.end(), b->data.begin());
            // From here the buffer is the caller's until it is queued again.
            b->queued = false;
            buf->index = static_cast<uint32_t>(b - s.buffers.begin());
            buf->bytesused = static_cast<uint32_t>(picture.size());
            buf->length = static_cast<uint32_t>(b->data.size());
            return 0;
        }
        default: return Error(ENOTTY);
    }
}

} // namespace V4L
