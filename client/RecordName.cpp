/*
 * GetRecordName reads the clock and the settings, then hands them to RecordName, which only
 * formats its arguments, so the same inputs give the same path.
 */
#include "client/RecordName.h"

#include "app/config.h"
#include "toolkit/path_tools.h"

#include <ctime>

namespace Client
{

std::string RecordName(std::string_view folder, const std::tm& local, bool mp3)
{
    std::string name(folder);
    name += '/';
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 at 09:07:02 becomes
    // "2024.3.5-9.7.2".
    name += std::to_string(local.tm_year + 1900) + '.' + std::to_string(local.tm_mon + 1) + '.' +
            std::to_string(local.tm_mday) + '-' + std::to_string(local.tm_hour) + '.' + std::to_string(local.tm_min) +
            '.' + std::to_string(local.tm_sec);
    name += mp3 ? ".mp3" : ".mkv";
    return name;
}

std::string GetRecordName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string folder = lyr::config::get_string("Record", "Path", "");
    if (folder.empty())
        folder = lyr::home_from_password_database();
    return RecordName(folder, local, lyr::config::get_int("Record", "MP3Mode", 0) != 0);
}

} // namespace Client
