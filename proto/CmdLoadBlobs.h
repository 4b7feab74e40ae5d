#pragma once

// load_blobs: asks the server for blobs by their GUIDs (the speed test's download blob).
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>
#include <vector>

namespace Proto::LOAD_BLOBS
{

inline constexpr std::string_view NAME = CommandName(CommandType::LoadBlobs);

class Command
{
public:
    Command();
    explicit Command(const std::vector<std::string>& guids);
    ~Command();

    // {"load_blobs":["guid",...]}
    std::string Serialize() const;
    // Appends the GUIDs; every item must be a string.
    bool Parse(std::string_view text);

    std::vector<std::string> guids;
};

} // namespace Proto::LOAD_BLOBS
