#pragma once

// contact_list: contacts with the directory's contact order and whether numbers are
// shown; the server's answer to search_contact (the own list or a search result).
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/Member.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Proto::CONTACT_LIST
{

inline constexpr std::string_view NAME = CommandName(CommandType::ContactList);
inline constexpr std::string_view SORT_TYPE = "sort_type";
inline constexpr std::string_view SHOW_NUMBERS = "show_numbers";
inline constexpr std::string_view MEMBERS = "members";

// Wherever it is applied, every value other than ByName orders by number.
enum class SortType : int32_t
{
    Undefined = 0, // no order given
    ByName = 1,
    ByNumber = 2,
};

class Command
{
public:
    Command();
    explicit Command(const std::vector<Member>& members);
    Command(SortType sort_type, bool show_numbers, const std::vector<Member>& members);
    ~Command();

    // "sort_type" unless 0, "show_numbers":1 when set, then "members" always.
    std::string Serialize() const;
    // The payload must be an object holding "members" (a list of member objects,
    // appended; a member that doesn't read is skipped after its own line).
    bool Parse(std::string_view text);

    SortType sort_type = SortType::Undefined;
    bool show_numbers = false;
    std::vector<Member> members; // in the server's order
};

} // namespace Proto::CONTACT_LIST
