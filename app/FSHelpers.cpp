/*
 * Splits paths purely as text with std::filesystem, without looking at the disk.
 */
#include "app/FSHelpers.h"

#include <filesystem>

namespace Common
{

std::string DirNameOf(std::string_view path)
{
    // A bare "b.txt" has an empty parent, hence ".".
    const auto parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

std::string FileNameOf(std::string_view path)
{
    return std::filesystem::path(path).filename().string();
}

std::string FullAppFileName()
{
    return {};
}

} // namespace Common
