#pragma once

// Where a new recording of a conference goes: the recordings folder ([Record] Path, or the
// user's home folder from the password database when it is empty) and a name made of the
// local date and time the recording starts, "year.month.day-hour.minute.second" with no
// leading zeros, then ".mp3" in MP3 mode and ".mkv" otherwise.
//
// Two recordings started in the same second get the same name here; the recorder creates
// its file exclusively and gives a taken name a numeric suffix, so neither overwrites the
// other.

#include <ctime>
#include <string>
#include <string_view>

namespace Client
{

// The path for a recording started at `local` in `folder`.
std::string RecordName(std::string_view folder, const std::tm& local, bool mp3);

// The path for a recording started now, from the [Record] settings. UI thread (the settings
// store has no lock of its own).
std::string GetRecordName();

} // namespace Client
