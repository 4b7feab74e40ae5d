#pragma once

// Chooses the built-in test pattern camera (V4L::TestPatternV4L2) for this process while
// it lives, restoring the variables' former values after: cameras listed and started
// meanwhile, by the sessions, the main window or the settings, are the pattern camera at
// "/dev/video0" (and, when more are asked for, "/dev/video1" on, the second one showing the
// pattern upside down). A test starting the program puts ChildEnvironment() in the child's
// environment instead. A camera streaming in a program started that way fails on demand:
// FaultEnvironment names a file, InjectFault writes the error number into it.

#include "devices/V4LCommon.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tqtest
{

class PatternCamera
{
public:
    // `cameras` pattern cameras, for the one test that needs to choose between them; the
    // others see one.
    explicit PatternCamera(int cameras = 1)
        : old_(Get(V4L::kCameraDriverVariable)), oldCount_(Get(V4L::kPatternCameraCountVariable))
    {
        ::setenv(V4L::kCameraDriverVariable, V4L::kPatternCameraDriver, 1);
        ::setenv(V4L::kPatternCameraCountVariable, std::to_string(cameras).c_str(), 1);
    }
    ~PatternCamera()
    {
        Restore(V4L::kCameraDriverVariable, old_);
        Restore(V4L::kPatternCameraCountVariable, oldCount_);
    }
    PatternCamera(const PatternCamera&) = delete;
    PatternCamera& operator=(const PatternCamera&) = delete;

    // "TQ_CAMERA_DRIVER=pattern", for a child's environment.
    static std::string ChildEnvironment()
    {
        return std::string(V4L::kCameraDriverVariable) + "=" + V4L::kPatternCameraDriver;
    }

    // "TQ_CAMERA_FAULT=<path>", for a child's environment: the pattern camera reads the
    // file before each picture and fails the request with the error number it holds.
    static std::string FaultEnvironment(const std::string& path)
    {
        return std::string(V4L::kPatternCameraFaultVariable) + "=" + path;
    }

    // From now on every picture request of the cameras reading `path` fails with `error`
    // (ENODEV: unplugged, EIO: broken). Written whole under another name first, so a camera
    // never reads half a number.
    static bool InjectFault(const std::string& path, int error)
    {
        const std::string part = path + ".part";
        {
            std::ofstream out(part, std::ios::trunc);
            out << error << '\n';
            if (!out.flush())
                return false;
        }
        return std::rename(part.c_str(), path.c_str()) == 0;
    }

private:
    static std::optional<std::string> Get(const char* name)
    {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> old_;
    std::optional<std::string> oldCount_;
};

} // namespace tqtest
