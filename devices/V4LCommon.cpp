/*
 * Lists the cameras and chooses the driver through which they are reached: the kernel's, or the
 * test pattern that runs inside the process. The enumeration opens the nodes one after another,
 * asks each for its name, pixel formats and frame sizes, and folds the answers into one device per
 * node. Its requests go through xioctl, so a signal does not cut a list short.
 */
#include "devices/V4LCommon.h"

#include "devices/TestPatternV4L2.h"

#include "media/Resolution.h"

#include <linux/videodev2.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace V4L
{

namespace
{

// Forwards to the system calls and holds no state, so one shared instance serves all callers.
class SystemSeam final : public IV4L2
{
public:
    int Stat(const char* path, struct stat* st) override { return ::stat(path, st); }
    int Open(const char* path, int flags) override { return ::open(path, flags); }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    void* Mmap(size_t length, int fd, off_t offset) override
    {
        return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return ::munmap(address, length); }
    int Readable(int fd, int64_t wait_ns) override
    {
        // ppoll skips negative descriptors, so without this check a bad one would look like an
        // ordinary timeout.
        if (fd < 0)
        {
            errno = EBADF;
            return -1;
        }
        // An error or a hang-up counts as ready: the dequeue that follows reports it.
        pollfd watched{fd, POLLIN, 0};
        // ppoll rejects a negative timeout with EINVAL; here it means not waiting at all.
        const int64_t wait = std::max<int64_t>(wait_ns, 0);
        // Split into seconds and the rest: 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
        const timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        const int r = ::ppoll(&watched, 1, &timeout, nullptr);
        // 0 is a timeout and -1 an error in errno, including EINTR, which is not retried here.
        return r > 0 ? 1 : r;
    }
};

} // namespace

IV4L2& SystemV4L2()
{
    static SystemSeam seam;
    return seam;
}

// The environment is read at each call; unset or any text other than the exact name selects the
// system driver.
IV4L2& CameraDriver()
{
    const char* chosen = std::getenv(kCameraDriverVariable);
    if (chosen != nullptr && std::strcmp(chosen, kPatternCameraDriver) == 0)
    {
        // One instance for the whole process, so descriptors opened through one call remain known
        // to the next.
        static TestPatternV4L2 pattern;
        return pattern;
    }
    return SystemV4L2();
}

int xioctl(IV4L2& v4l2, int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = v4l2.Ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

std::string FourCCText(uint32_t fourcc)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
    {
        // The first character is in the lowest byte: 0x56595559 reads as "YUYV". A zero byte ends
        // the text early.
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

bool GetCameras(std::vector<Client::Device>& list)
{
    return GetCameras(list, CameraDriver());
}

// Appends to the list without clearing it, and returns true even when no camera was found.
bool GetCameras(std::vector<Client::Device>& list, IV4L2& v4l2)
{
    // Null when no logger of this name is registered, hence the checks before each trace.
    auto system = spdlog::get("System");
    for (int n = 0; n < 10; ++n)
    {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/video%d", n);
        const int fd = v4l2.Open(path, O_RDWR);
        // A node that is missing or cannot be opened is passed over, so gaps in the numbering do
        // not end the search.
        if (fd < 0)
            continue;

        v4l2_capability cap{};
        if (xioctl(v4l2, fd, VIDIOC_QUERYCAP, &cap) == -1 || !(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE))
        {
            v4l2.Close(fd);
            continue;
        }

        Client::Device device;
        device.type = Proto::DeviceType::Camera;
        // The length is bounded by the field, so a name that fills it without a terminator is
        // still read correctly.
        device.name.assign(reinterpret_cast<const char*>(cap.card),
                           strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
        device.system_id = path;

        for (uint32_t fi = 0;; ++fi)
        {
            v4l2_fmtdesc desc{};
            desc.index = fi;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // Running past the last index is the normal end of the list; any other error ends it
            // too.
            if (xioctl(v4l2, fd, VIDIOC_ENUM_FMT, &desc) == -1)
                break;
            const std::string code = FourCCText(desc.pixelformat);
            const std::string description(reinterpret_cast<const char*>(desc.description),
                                          strnlen(reinterpret_cast<const char*>(desc.description),
                                                  sizeof desc.description));
            if (system)
                system->trace("Camera {0} :: {1}, Format: {2}, Pixelformat: {3}", device.name, path, description, code);
            const Video::ColorSpace space = Video::ColorSpaceFromStr(code);

            for (uint32_t si = 0;; ++si)
            {
                v4l2_frmsizeenum size{};
                size.index = si;
                size.pixel_format = desc.pixelformat;
                if (xioctl(v4l2, fd, VIDIOC_ENUM_FRAMESIZES, &size) == -1)
                    break;
                // Ranges of sizes are not expanded; only sizes named one by one are listed.
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    continue;
                const unsigned w = size.discrete.width;
                const unsigned h = size.discrete.height;
                if (system)
                    system->trace("Camera {0}, colorSpace: {1}, resolution: {2}x{3}", device.name, code, w, h);
                // Sizes beyond 16 bits cannot be packed; no camera offers them.
                if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF)
                    continue;
                const unsigned resolution =
                    Video::GetResolution({static_cast<uint16_t>(w), static_cast<uint16_t>(h)});
                // Entries are grouped by size: two pixel formats that both offer 640x480 share one
                // entry with their colour spaces side by side.
                auto it = std::find_if(device.formats.begin(), device.formats.end(),
                                       [&](const Video::VideoFormat& f) { return f.resolution == resolution; });
                if (it == device.formats.end())
                {
                    device.formats.push_back(Video::VideoFormat{resolution, {}});
                    // Taken again because push_back may have moved the elements.
                    it = device.formats.end() - 1;
                }
                // A size is kept even if its pixel format is unsupported; its list of colour
                // spaces may then stay empty.
                if (space != Video::ColorSpace::Unsupported &&
                    std::find(it->color_spaces.begin(), it->color_spaces.end(), space) == it->color_spaces.end())
                    it->color_spaces.push_back(space);
            }
        }

        if (!device.formats.empty())
        {
            // Makes the order independent of the one in which the driver lists its formats.
            for (auto& format : device.formats)
                std::sort(format.color_spaces.begin(), format.color_spaces.end());
            list.push_back(std::move(device));
        }
        v4l2.Close(fd);
    }
    return true;
}

} // namespace V4L
