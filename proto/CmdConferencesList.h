#pragma once

// conferences_list: the conferences the user sees; sent empty as the request,
// answered by the server with the list.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/Conference.h"

#include <string>
#include <string_view>
#include <vector>

namespace Proto::CONFERENCES_LIST
{

inline constexpr std::string_view NAME = CommandName(CommandType::ConferencesList);

class Command
{
public:
    Command();
    explicit Command(const std::vector<Conference>& conferences);
    ~Command();

    // {"conferences_list":[...]}, the records in list order; [] when empty (the request).
    std::string Serialize() const;
    // Appends every record that reads; one that doesn't is skipped (it logs its own
    // line). An item that is not an object fails the whole text; null reads as empty.
    bool Parse(std::string_view text);

    std::vector<Conference> conferences; // in the server's order
};

} // namespace Proto::CONFERENCES_LIST
