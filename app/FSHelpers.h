#pragma once

#include <string>
#include <string_view>

namespace Common
{

// The parent folder of a path ("/a/b.txt" -> "/a"), "." when it has none.
std::string DirNameOf(std::string_view path);
// The last component of a path ("/a/b.txt" -> "b.txt"), empty for "dir/".
std::string FileNameOf(std::string_view path);
// Always empty here: the program's own path comes from "/proc/<pid>/exe" where needed.
std::string FullAppFileName();

} // namespace Common
