#pragma once

// Creates the file a new recording is written to. A recording never replaces a file: when
// the name is taken (a second recording started within the same second, or a name the
// user chose before), the next free name with a numeric suffix before the extension is
// used: "2026.1.5-9.3.7.mkv", "2026.1.5-9.3.7_1.mkv", "2026.1.5-9.3.7_2.mkv", ...

#include <string>
#include <string_view>

namespace Recorder
{

// How many suffixed names are tried before giving up.
inline constexpr int MaxRecordingFileSuffix = 999;

// Creates and opens `path`, or the first free suffixed name, exclusively, for reading and
// writing (finishing a file may read back its start), close-on-exec, with mode 0644 before
// the umask. Returns the descriptor and sets `created` to the path used, or returns -1
// with errno set (EEXIST when every name was taken).
int CreateRecordingFile(std::string_view path, std::string& created);

// `path` with "_<n>" inserted before the extension of its last component ("a/b.mkv" ->
// "a/b_2.mkv"; a name without a dot gets the suffix at its end).
std::string SuffixedPath(std::string_view path, int n);

} // namespace Recorder
