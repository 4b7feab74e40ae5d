#pragma once

// What ffprobe reads in a media file, as a player would: the codec of each stream in index
// order ("vp8", "opus") and the container's duration in seconds (-1 when ffprobe could not
// read the file). `scratch` is a file the probe's output goes through.
//
// The test's thread calls this.

#include <string>
#include <vector>

namespace tqtest
{

struct MediaProbe
{
    std::vector<std::string> codecs;
    double duration = -1;
};

MediaProbe ProbeMedia(const std::string& path, const std::string& scratch);

} // namespace tqtest
