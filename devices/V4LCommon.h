#pragma once

// Video4Linux2 access: the thin seam through which every camera call goes (open, ioctl,
// mmap, readiness), and the camera enumeration over "/dev/video0" to "/dev/video9".
// The program uses the system seam; tests hand in one that replays a driver.

#include "devices/Device.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace V4L
{

// The system calls a camera makes. Failures return -1 (MAP_FAILED for Mmap) with errno set.
// Threads: the system seam is stateless; any thread.
class IV4L2
{
public:
    virtual int Stat(const char* path, struct stat* st) = 0;
    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(size_t length, int fd, off_t offset) = 0; // shared, read-write
    virtual int Munmap(void* address, size_t length) = 0;
    // Whether a frame can be dequeued, waiting asleep up to `wait_ns` for one: 1 yes, 0 none
    // within the wait (a driver may also end it early), -1 failure (errno; EINTR: a signal
    // ended the wait).
    virtual int Readable(int fd, int64_t wait_ns) = 0;
    virtual ~IV4L2() = default;
};

// The real device calls.
IV4L2& SystemV4L2();

// The name of the environment variable that chooses the camera driver, and the value that
// chooses the built-in test pattern camera (TestPatternV4L2). Only tests set it: a test
// process calls setenv("TQ_CAMERA_DRIVER", "pattern", 1) before it lists or starts a
// camera, and a test that starts the program puts TQ_CAMERA_DRIVER=pattern in the child's
// environment.
inline constexpr const char* kCameraDriverVariable = "TQ_CAMERA_DRIVER";
inline constexpr const char* kPatternCameraDriver = "pattern";
// For the pattern camera only: the path of a file that, once it exists, makes every
// following picture request fail with the error number the file holds (ENODEV: the camera
// is gone; EIO: it broke), so a test can make a running camera fail from outside.
inline constexpr const char* kPatternCameraFaultVariable = "TQ_CAMERA_FAULT";
// For the pattern camera only: how many pattern cameras there are (1 when unset or not a
// number from 1 to 10), so that a test can switch between two cameras without every other
// test's camera list growing.
inline constexpr const char* kPatternCameraCountVariable = "TQ_PATTERN_CAMERAS";

// The driver the program's cameras use, read at each call: the test pattern camera when
// the environment variable above holds "pattern", else the real device calls. The camera
// list (GetCameras without a seam, and so Client::LoadCameras) and every Camera made
// without a seam (so the capture sessions) go through it.
IV4L2& CameraDriver();

// An ioctl retried while it is interrupted by a signal.
int xioctl(IV4L2& v4l2, int fd, unsigned long request, void* arg);

// The four-character code as text: its bytes up to the first zero byte.
std::string FourCCText(uint32_t fourcc);
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Appends one record per capture device that offers at least one discrete picture size;
// always true. Without a seam, through CameraDriver().
bool GetCameras(std::vector<Client::Device>& list);
bool GetCameras(std::vector<Client::Device>& list, IV4L2& v4l2);

} // namespace V4L
