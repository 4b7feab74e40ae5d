#pragma once

// Chooses the built-in test pattern camera (V4L::TestPatternV4L2) for this process while
// it lives, restoring the variable's former value after: cameras listed and started
// meanwhile, by the sessions, the main window or the settings, are the pattern camera at
// "/dev/video0". A test starting the program puts ChildEnvironment() in the child's
// environment instead.

#include "devices/V4LCommon.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace tqtest
{

class PatternCamera
{
public:
    PatternCamera()
    {
        if (const char* old = std::getenv(V4L::kCameraDriverVariable))
            old_ = old;
        ::setenv(V4L::kCameraDriverVariable, V4L::kPatternCameraDriver, 1);
    }
    ~PatternCamera()
    {
        if (old_)
            ::setenv(V4L::kCameraDriverVariable, old_->c_str(), 1);
        else
            ::unsetenv(V4L::kCameraDriverVariable);
    }
    PatternCamera(const PatternCamera&) = delete;
    PatternCamera& operator=(const PatternCamera&) = delete;

    // "TQ_CAMERA_DRIVER=pattern", for a child's environment.
    static std::string ChildEnvironment()
    {
        return std::string(V4L::kCameraDriverVariable) + "=" + V4L::kPatternCameraDriver;
    }

private:
    std::optional<std::string> old_;
};

} // namespace tqtest
