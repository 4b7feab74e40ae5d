#pragma once

// For a test that runs part of itself as another user (root drops to an unprivileged one,
// since root ignores permission bits): while the object lives, that user may pass through
// the folders above `dir`, as a test run's own private folders would not let it. Only the
// folders that did not let others through are changed (search, not read), and they get
// their modes back at the end.

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace tqtest
{

class PassableFolders
{
public:
    explicit PassableFolders(const std::string& dir)
    {
        for (std::string p = dir.substr(0, dir.find_last_of('/')); !p.empty(); p = p.substr(0, p.find_last_of('/')))
        {
            struct stat st{};
            if (stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0 &&
                chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH) == 0)
                changed_.emplace_back(p, st.st_mode & 07777);
        }
    }
    ~PassableFolders()
    {
        for (const auto& [path, mode] : changed_)
            chmod(path.c_str(), mode);
    }
    PassableFolders(const PassableFolders&) = delete;
    PassableFolders& operator=(const PassableFolders&) = delete;

private:
    std::vector<std::pair<std::string, mode_t>> changed_;
};

} // namespace tqtest
