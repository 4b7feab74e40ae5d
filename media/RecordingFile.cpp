/*
 * Claims a free name by trying to create each candidate in turn, the plain path first and then
 * those SuffixedPath builds.
 */
#include "media/RecordingFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Recorder
{

std::string SuffixedPath(std::string_view path, int n)
{
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot that starts the name (".mkv") or sits in a folder name is no extension.
    if (dot == std::string_view::npos || dot <= nameStart)
        dot = path.size();
    // For "a.b/c" the last dot is at 1, before the name at 4, so n = 2 gives "a.b/c_2".
    std::string out(path.substr(0, dot));
    out += '_';
    out += std::to_string(n);
    out += path.substr(dot);
    return out;
}

int CreateRecordingFile(std::string_view path, std::string& created)
{
    if (path.empty())
    {
        errno = ENOENT;
        return -1;
    }
    for (int n = 0; n <= MaxRecordingFileSuffix; ++n)
    {
        const std::string candidate = n == 0 ? std::string(path) : SuffixedPath(path, n);
        // O_EXCL makes the check for a taken name and the creation one step, so no existing file
        // is opened or truncated.
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            created = candidate;
            return fd;
        }
        // Only a taken name is worth another suffix.
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace Recorder
