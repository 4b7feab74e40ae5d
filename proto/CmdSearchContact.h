#pragma once

// search_contact: asks the server for contacts matching a query, or with the reserved
// query UPDATE_QUERY for the user's own contact list; answered by contact_list.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::SEARCH_CONTACT
{

inline constexpr std::string_view NAME = CommandName(CommandType::SearchContact);
inline constexpr std::string_view QUERY = "query";

// The query that asks for the user's own contact list.
inline constexpr std::string_view UPDATE_QUERY = "==UPDATE==";

class Command
{
public:
    Command();
    explicit Command(std::string_view query);
    ~Command();

    // "query", always.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    std::string query;
};

} // namespace Proto::SEARCH_CONTACT
