#pragma once

// Helpers shared by the store's sources: the rules and column lists of the messages table,
// the receiver lists, and binding. Private to storage/.

#include "storage/StoreOp.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Storage::detail
{

inline constexpr int32_t kSortByName = static_cast<int32_t>(Proto::CONTACT_LIST::SortType::ByName);
inline constexpr int32_t kSortByNumber = static_cast<int32_t>(Proto::CONTACT_LIST::SortType::ByNumber);
inline constexpr int32_t kStatusRead = static_cast<int32_t>(Proto::MessageStatus::Readed);
inline constexpr std::string_view kAddedToConference = R"({"type":"system_notice","event":"added_to_conference"})";

inline constexpr std::string_view kMessageColumns =
    "guid, dt, type, author_id, sender_id, subscriber_id, conference_tag, text_value, call_duration, call_result, "
    "data_preview, data_url, status";

// The contact a direct message's conversation is with. The user's own messages and the
// call notices name the contact as subscriber; a message another user wrote to the user
// names the user there (the address it was sent to), so its conversation is its sender's.
// ?1 is the user's own id.
inline constexpr std::string_view kConversation =
    "(case when subscriber_id = ?1 then coalesce(sender_id, author_id) else subscriber_id end)";

// Unread rules, one per list, each one grouped query. A contact's chat counts text
// messages of others and "any author" messages; a conference's chat counts everything
// not written by the user (notices without author included). ?1 is the user's own id.
inline constexpr std::string_view kUnreadContactsWhere =
    "status < 4 and conference_tag is null and ((type = 1 and author_id != ?1) or type = 14)";
inline constexpr std::string_view kUnreadConferencesWhere =
    "status < 4 and subscriber_id is null and (author_id is null or author_id != ?)";

// Runs every receiver of one kind. The map is copied first, so a receiver that
// subscribes or unsubscribes does not disturb the walk.
template <typename Map, typename... Args>
void Notify(const Map& receivers, const Args&... args)
{
    std::vector<typename Map::mapped_type> calls;
    calls.reserve(receivers.size());
    for (const auto& [id, receiver] : receivers)
        calls.push_back(receiver);
    for (const auto& call : calls)
        call(args...);
}

template <typename Map, typename Receiver>
std::string Subscribe(Map& receivers, Receiver receiver)
{
    // An empty callback would throw when called, inside some writer.
    if (!receiver)
    {
        LogError("Subscribe", "empty receiver refused");
        return {};
    }
    std::string id = GUID();
    receivers[id] = std::move(receiver);
    return id;
}

template <typename Map>
void Unsubscribe(Map& receivers, std::string_view id)
{
    receivers.erase(std::string(id));
}

// The folder of the account file and the file itself are created for the user alone:
// they hold the user's contacts and chat history.
void CreatePrivateFile(const std::string& path);

// The leading decimal integer of a number text (blanks and a sign allowed, 0 when there
// is none), held at the 64-bit limits.
int64_t NumberKey(const std::string& number);

// A message row read with the columns of kMessageColumns.
Proto::Message ReadMessageRow(db::query& q);

// Client id -> its group ids, in the order they were stored.
bool ReadMemberships(Op& op, std::unordered_map<int64_t, std::vector<int64_t>>& out);

// Unread messages per contact, by the rule of CalcUnreadedContact, in one grouped count;
// false (logged) when the file cannot be read.
bool CountUnreadContacts(Op& op, int64_t me, std::unordered_map<int64_t, uint32_t>& out);

// The contact list's display order: unread first, then by name or by number; equal keys
// keep their order.
void SortContactList(std::vector<Proto::Member>& list, bool by_name);

// Binds a text, or NULL for an empty one.
bool BindOrNull(Op& op, db::query& q, unsigned index, const std::string& value);
// Binds a number, or NULL for 0.
bool BindOrNull(Op& op, db::query& q, unsigned index, int64_t value);

// Appends one column and its value to an INSERT or an UPDATE being built.
void AddColumn(std::string_view column, SQLValue value, std::string& columns, std::string& values, SQLValues& binds,
               bool update);

// "insert into <table> (<columns>) values (<values>)" or
// "update <table> set <values> where <key> = ?", the trailing commas dropped.
std::string BuildWrite(std::string_view table, std::string columns, std::string values, bool update,
                       std::string_view key);

// The columns of kWrittenMessageColumns that a message carries (a bit each): a zero or
// empty field is left out, so a new row keeps NULL there and a stored row its value.
uint32_t CarriedColumns(const Proto::Message& m);
// "insert into messages (<carried>) values (?,...) on conflict(guid) do update set
// <carried>=excluded.<carried>,..." (guid itself excepted).
std::string MessageUpsert(uint32_t mask);
// Binds the carried fields of a message, in column order.
bool BindCarried(Op& op, db::query& q, const Proto::Message& m);

} // namespace Storage::detail
