/*
 * Finds the marker files in /dev/shm that a process holds by reading its descriptor links in
 * /proc, and deletes those whose flock can be taken, touching only names with the current user's
 * prefix.
 */
#include "tests/support/InstanceMarkers.h"

#include "app/SrvUsrCode.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace tqtest
{

namespace
{

std::string Prefix()
{
    return "TessellinkClientRunned" + std::to_string(::getuid()) + "_";
}

} // namespace

std::vector<std::string> MarkersHeldBy(pid_t pid)
{
    std::vector<std::string> names;
    const std::string shm = "/dev/shm/" + Prefix();
    std::error_code error;
    // With the error code, a process that has already ended gives an empty loop instead of an
    // exception.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    {
        std::error_code unreadable;
        // A descriptor can close between the listing and this read; such an entry is skipped.
        const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
        if (!unreadable && target.rfind(shm, 0) == 0)
            names.push_back(target.substr(std::string("/dev/shm/").size()));
    }
    return names;
}

std::string MarkerOf(const std::string& address, const std::string& login)
{
    return Prefix() + Common::SrvUsrCode(address, login);
}

void RemoveAbandonedMarkers(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
    {
        // Keeps the path inside /dev/shm and away from files of other users or other programs.
        if (name.rfind(Prefix(), 0) != 0 || name.find('/') != std::string::npos)
            continue;
        const std::string path = "/dev/shm/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Removed while locked, so that a program starting now never takes a marker that is
        // going away.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

} // namespace tqtest
