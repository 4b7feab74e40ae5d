#pragma once

// A camera without hardware: a Video4Linux2 driver in the process that offers one capture
// node, "/dev/video0" named "Test Pattern Camera", and streams a still test pattern in
// YUYV at whatever size is asked (up to 1920x1080; larger asks get 1280x720). It lets the
// main window, the settings preview and the sessions run with a camera where there is none
// (test machines); the program uses it only when the environment asks (see
// V4L::CameraDriver). The node's picture sizes: 320x240, 640x480, 1280x720. A test makes
// a streaming camera fail through the fault file named by V4L::kPatternCameraFaultVariable.
//
// The pattern, in 8-bit BT.601 studio range, is four quadrants of the picture:
//
//   top left: red (Y 81, U 90, V 240)     top right: green (Y 145, U 54, V 34)
//   bottom left: blue (Y 41, U 240, V 110) bottom right: white (Y 235, U 128, V 128)
//
// A test that needs to choose between cameras asks for more through
// V4L::kPatternCameraCountVariable: node n ("/dev/video<n>") is then "Test Pattern Camera
// <n+1>" (the first keeps its plain name), and every second node shows the pattern upside
// down (blue and white on top), so that a picture tells which camera it came from.
//
// Several descriptors may stream at once, each with its own buffers.

#include "devices/V4LCommon.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace V4L
{

// Any thread; each call takes the driver's lock.
class TestPatternV4L2 final : public IV4L2
{
public:
    static constexpr const char* kPath = "/dev/video0";
    static constexpr const char* kCard = "Test Pattern Camera";
    struct Yuv
    {
        uint8_t y, u, v;
    };
    static constexpr Yuv kTopLeft{81, 90, 240};
    static constexpr Yuv kTopRight{145, 54, 34};
    static constexpr Yuv kBottomLeft{41, 240, 110};
    static constexpr Yuv kBottomRight{235, 128, 128};

    int Stat(const char* path, struct stat* st) override;
    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(size_t length, int fd, off_t offset) override;
    int Munmap(void* address, size_t length) override;
    int Readable(int fd, int64_t wait_ns) override;

    // The pattern as the driver fills a buffer: width x height YUYV (width even); node 1, 3...
    // upside down.
    static std::vector<uint8_t> Pattern(unsigned width, unsigned height, unsigned node = 0);
    // The number of pattern cameras the environment asks for (1 to 10).
    static unsigned Count();

private:
    struct Buffer
    {
        std::vector<uint8_t> data;
        bool queued = false;
    };
    struct Stream
    {
        unsigned node = 0; // n of "/dev/video<n>"
        unsigned width = 640;
        unsigned height = 480;
        std::vector<Buffer> buffers;
        bool streaming = false;
    };

    std::mutex mutex_;
    std::map<int, Stream> streams_; // guarded by mutex_
    int next_fd_ = 1000;            // guarded by mutex_
};

} // namespace V4L
