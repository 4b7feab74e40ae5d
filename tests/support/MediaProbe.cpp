/*
 * Runs ffprobe with its output sent to the scratch file, then turns that file's key=value lines
 * into codecs and a duration.
 */
#include "tests/support/MediaProbe.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace tqtest
{

MediaProbe ProbeMedia(const std::string& path, const std::string& scratch)
{
    Subprocess::Options options;
    options.stdout_path = scratch;
    Subprocess ffprobe({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                        "default=noprint_wrappers=1", path},
                       options);
    MediaProbe probed;
    if (ffprobe.ExitCode(std::chrono::seconds(60)) != 0)
        return probed;
    std::istringstream lines(ReadFile(scratch));
    std::string line;
    while (std::getline(lines, line))
    {
        // The offsets 11 and 9 are the prefix lengths: "codec_name=vp8" gives "vp8". A duration
        // that is no number, such as "N/A", becomes 0 through atof, not -1.
        if (line.rfind("codec_name=", 0) == 0)
            probed.codecs.push_back(line.substr(11));
        else if (line.rfind("duration=", 0) == 0)
            probed.duration = std::atof(line.c_str() + 9);
    }
    return probed;
}

} // namespace tqtest
