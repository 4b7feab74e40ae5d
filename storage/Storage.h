#pragma once

// The local store of one signed-in account: contacts, the group tree, conferences and one
// page of chat messages, kept in memory and in the account's SQLite file, with receivers
// told of every change.
//
//   controller (signalling I/O thread) --+                      +--> receivers (writer's thread,
//   UI thread (own messages, folds) -----+--> Storage --> file  |    store lock held)
//                                        |      |               |
//   UI readers: lock Mutex(), Get*() <---+------+---------------+
//
// Every operation takes the store's recursive lock before it opens its connection or
// starts a transaction and keeps it to its end, receivers included; but for the contact
// list (UpdateContacts), whose file write and the building of the new list both run
// without it: the lock is held only to take a share of the old list and to put the new one
// in place; and for presence changes (ChangeContactState), whose file write runs before the
// lock is taken. A write that fails
// is logged on "Error" and rolled back, and then no list changes and no receiver runs:
// memory shows only what the file holds.
//
// Threads: written on the signalling I/O thread and the UI thread, read on the UI thread;
// all state is guarded by mutex_.

#include "app/StorageGUID.h"
#include "proto/CmdContactList.h"
#include "proto/Conference.h"
#include "proto/Group.h"
#include "proto/Member.h"
#include "proto/Message.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace db
{
class connection;
}

namespace Storage
{

// What a message receiver is told: one message added with AddMessage, or messages
// stored or changed with UpdateMessages.
enum class MessageAction : int32_t
{
    Added = 0,
    Updated = 1,
};

using MessagesReceiver = std::function<void(MessageAction, const std::vector<Proto::Message>&)>;
using ContactsReceiver = std::function<void(const std::vector<Proto::Member>&)>;
using GroupsReceiver = std::function<void(const std::vector<Proto::Group>&)>;
using ConferencesReceiver = std::function<void(const std::vector<Proto::Conference>&)>;

// One statement parameter: NULL, a 64-bit integer or a text.
using SQLValue = std::variant<std::monostate, int64_t, std::string>;
using SQLValues = std::vector<SQLValue>;

// Column builders of the writers: each appends one column to an INSERT (column list
// `columns`, "?," in `values`) or to an UPDATE ("column=?," in `values`), and its value
// to `binds`; values are never pasted into the SQL text. `null_if_zero` stores NULL in
// place of 0 or false.
void AddSQLValue(std::string_view column, std::string_view value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update);
void AddSQLValue(std::string_view column, const char* value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update);
void AddSQLValue(std::string_view column, int value, std::string& columns, std::string& values, SQLValues& binds,
                 bool update, bool null_if_zero);
void AddSQLValue(std::string_view column, unsigned value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update, bool null_if_zero);
void AddSQLValue(std::string_view column, int64_t value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update, bool null_if_zero);
void AddSQLValue(std::string_view column, bool value, std::string& columns, std::string& values, SQLValues& binds,
                 bool update, bool null_if_zero);
// Adds nothing for an empty text or a zero, so an UPDATE keeps the stored value and an
// INSERT leaves the column NULL.
void AddOnlyDataSQLValue(std::string_view column, std::string_view value, std::string& columns, std::string& values,
                         SQLValues& binds, bool update);
void AddOnlyDataSQLValue(std::string_view column, int value, std::string& columns, std::string& values,
                         SQLValues& binds, bool update);
void AddOnlyDataSQLValue(std::string_view column, int64_t value, std::string& columns, std::string& values,
                         SQLValues& binds, bool update);

// Appends to `out` the subtree below `parent_id` as stored (groups not marked deleted),
// depth first, siblings by name, levels counted from `parent_level` + 1. Walks without
// recursion, so a tree of any depth is safe. Returns false (logged) when the file
// cannot be read; `out` is then unchanged.
bool GetChildGroups(db::connection& connection, int64_t parent_id, int parent_level, std::vector<Proto::Group>& out);
// " in(<group_id>,<descendant ids in walk order>) ".
std::string GetChildGroupsSQL(db::connection& connection, int64_t group_id);

class Storage
{
public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // --- file and account ---

    // Points the store at the account's file (created, with its folder, readable by the
    // user alone), brings the file's layout up to date and loads contacts, groups and
    // conferences. The message page stays until the next LoadMessages.
    void Connect(std::string_view path);
    // Creates or migrates the file's layout (called by Connect). False when the file is
    // not at the current version afterwards.
    bool UpdateDB();
    // The signed-in user's own client id; false when it could not be stored.
    bool SetMyClientId(int64_t id);
    int64_t GetMyClientId();

    // --- readers: hold Mutex() while using any reference or element obtained below ---

    std::recursive_mutex& Mutex() const { return mutex_; }
    const std::vector<Proto::Message>& GetMessages() const { return messages_; }
    const std::vector<Proto::Member>& GetContacts() const { return *contacts_; }
    const std::vector<Proto::Group>& GetGroups() const { return groups_; }
    const std::vector<Proto::Conference>& GetConferences() const { return conferences_; }

    // --- receivers: called on the writer's thread with the store's lock held ---

    std::string SubscribeMessagesReceiver(MessagesReceiver receiver);
    std::string SubscribeContactsReceiver(ContactsReceiver receiver);
    std::string SubscribeGroupsReceiver(GroupsReceiver receiver);
    std::string SubscribeConferencesReceiver(ConferencesReceiver receiver);
    void UnsubscribeMessagesReceiver(std::string_view id);
    void UnsubscribeContactsReceiver(std::string_view id);
    void UnsubscribeGroupsReceiver(std::string_view id);
    void UnsubscribeConferencesReceiver(std::string_view id);

    // --- messages ---

    // Stores one new message (the user's own, or a notice); when it belongs to the
    // loaded page it goes on top of it and the receivers hear of it (action Added).
    bool AddMessage(const Proto::Message& message);
    // Stores or updates each message by guid (fields empty or 0 keep their stored
    // values), merges them into the page, recounts unread and tells the receivers
    // (action Updated) with the messages stored. A message without guid is dropped. The page
    // keeps only what is newer than the last row read, in the file's order: a message that
    // comes (or is stamped anew) older than that leaves the page, and paging brings it in
    // its place.
    bool UpdateMessages(const std::vector<Proto::Message>& messages);
    // Starts a new page (contact id, or conference tag) and loads its first part:
    // the `page_size` newest messages older than `before` (0: no limit, both).
    uint32_t LoadMessages(int64_t before, int64_t contact_id, std::string_view conference_tag, uint32_t page_size);
    // Appends to the page the next part older than `before`.
    uint32_t LoadMessages(int64_t before);
    // Sets the page size and appends the next part: the messages that follow the last one
    // read in the order parts are cut by (time, then the order they were stored), so that
    // paging to an empty part shows each message once, however many share a second.
    // Messages that joined the page meanwhile (AddMessage, UpdateMessages) are not read again.
    uint32_t LoadNextMessages(int page_size);
    // The user's own text messages the server has not taken yet.
    std::vector<Proto::Message> GetUndeliveredMessages();
    // The newest time of a delivered text message, 0 when there is none.
    int64_t GetLastMessageDT();
    // Authors of `messages` missing from the contact list (once per message); unfolds in
    // memory the groups of the authors that are listed.
    std::vector<int64_t> GetAbsentContacts(const std::vector<Proto::Message>& messages);
    // The contact whose chat a direct message belongs to: its subscriber, unless that is the
    // user (a message written to the user), then its sender. 0 for a conference message.
    int64_t ConversationOf(const Proto::Message& message);
    void UpdateUnreadedContacts();
    void UpdateUnreadedConferences();
    uint32_t CalcUnreadedContact(db::connection& connection, int64_t contact_id);
    uint32_t CalcUnreadedConference(db::connection& connection, std::string_view conference_tag);

    // --- contacts ---

    bool UpdateContacts(Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                        const std::vector<Proto::Member>& members);
    // The same, keeping the records handed in rather than copies of them (`members` is left
    // in a valid but unspecified state): a parsed directory of thousands of users then stays
    // where it was read, instead of copies scattered over the holes its parse left behind.
    bool UpdateContacts(Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                        std::vector<Proto::Member>&& members);
    void LoadContacts();
    void SortContacts();
    bool ChangeContactState(int64_t id, Proto::MemberState state);
    bool DeleteContact(int64_t id);
    bool ClearContacts();
    Proto::CONTACT_LIST::SortType GetContactSortType();
    bool GetShowNumbers();

    // --- groups ---

    // Writes the groups, rebuilds the tree from the file and tells the receivers. After
    // ClearGroups, the old rows are deleted in the same transaction, so a failure keeps
    // the previous tree whole.
    bool UpdateGroups(const std::vector<Proto::Group>& groups);
    // Arms the removal of every group row: it happens inside the transaction of the
    // UpdateGroups that follows (a group_list always brings the new tree), so the file
    // and the list are never left without a tree in between.
    void ClearGroups();
    // ClearGroups and UpdateGroups as one step.
    bool ReplaceGroups(const std::vector<Proto::Group>& groups);
    void LoadGroups();
    bool ChangeGroupRolled(int64_t id);
    // True when the group or one of its ancestors is folded.
    bool IsGroupRolled(int64_t id);

    // --- conferences ---

    // Writes the server's conference list, updates the listed conferences, tells the
    // receivers and stores an "added_to_conference" notice for each newly listed one.
    bool UpdateConferences(const std::vector<Proto::Conference>& conferences);
    void LoadConferences();
    void SortConferences();
    // A copy of the listed conference with that tag, or a default record.
    Proto::Conference GetConference(std::string_view tag);
    bool ChangeConferenceRolled(int64_t id);
    bool IsConferenceRolled(int64_t id);

private:
    // The file side of UpdateContacts, in a transaction of its own, without the store's lock:
    // the ids the records have in the file come back in `ids`.
    static bool WriteContacts(const std::string& path, Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                              const std::vector<Proto::Member>& members, std::vector<int64_t>& ids);
    // The list side under the lock, when building it outside kept losing to other changes:
    // the written records into contacts_, unread counts kept, then sorted.
    void MergeContacts(const std::vector<Proto::Member>& members, const std::vector<int64_t>& ids);
    // The contact list for a change in place, copied first while a build outside the lock
    // still reads it; its version moves on.
    std::vector<Proto::Member>& EditContacts();
    // Puts `list` in place of the contact list; its version moves on.
    void ReplaceContacts(std::vector<Proto::Member> list);
    // The file side of UpdateConferences, in a transaction of its own, without the store's
    // lock: the conferences it stored (a bad one is left out) and which of them are folded.
    static bool WriteConferences(const std::string& path, const std::vector<Proto::Conference>& conferences,
                                 std::vector<const Proto::Conference*>& stored_list,
                                 std::unordered_set<int64_t>& rolled_ids);
    // The list side: the stored conferences into conferences_; the tags newly listed in `added`.
    void MergeConferences(const std::vector<const Proto::Conference*>& stored_list,
                          const std::unordered_set<int64_t>& rolled_ids, std::vector<std::string>& added);
    bool BelongsToPage(const Proto::Message& message);
    // With mutex_ held: appends the next part of the page, the messages older than `before`
    // (0: no time limit) or with `after_read` those after the last row read, leaving out the
    // messages that joined the page otherwise.
    uint32_t LoadPart(int64_t before, bool after_read);
    Proto::Group* FindGroup(int64_t id);
    bool WriteGroups(const std::vector<Proto::Group>& groups, std::vector<Proto::Group>& accepted);

    mutable std::recursive_mutex mutex_;
    // Lets the contact list's file write learn the file without waiting for mutex_.
    mutable std::mutex path_mutex_;

    // written under mutex_ and path_mutex_, read under either
    std::string path_;
    // moves on with every change of contacts_ but unread counts; written under mutex_
    std::atomic<uint64_t> contacts_generation_{0};
    // moves on with every conference list merged; written under mutex_
    std::atomic<uint64_t> conferences_generation_{0};

    // guarded by mutex_
    int64_t my_client_id_ = 0; // 0: not read yet
    // The last row the page read from the file, by time and row id: the next part starts
    // after it. Messages joining the page by AddMessage or UpdateMessages leave it alone, as
    // they are not where the reading has got to.
    bool page_read_any_ = false;
    int64_t page_read_dt_ = 0;
    int64_t page_read_id_ = 0;
    // Messages put on the page by AddMessage or UpdateMessages; a later part skips them.
    std::unordered_set<std::string> page_joined_;
    int64_t page_contact_ = 0;
    uint32_t page_size_ = 0; // 0: no limit
    std::string page_conference_;
    std::vector<Proto::Message> messages_; // newest first
    // The row id of each message of messages_, at the same index: within a second the page is
    // ordered as the file cuts its parts, by row id.
    std::vector<int64_t> page_rows_;
    std::unordered_map<std::string, MessagesReceiver> message_receivers_;
    // Never null. A list being built outside the lock starts from a share of this one, so a
    // change while it is shared replaces it with a changed copy (EditContacts); the share is
    // dropped under the lock, so the store alone holding it means nobody else reads it.
    std::shared_ptr<std::vector<Proto::Member>> contacts_;
    // moves on with every change of contacts_, unread counts and order included, and with
    // the own client id that the counts follow
    uint64_t contacts_version_ = 0;
    std::unordered_map<std::string, ContactsReceiver> contact_receivers_;
    std::vector<Proto::Group> groups_;                // depth first
    std::unordered_map<int64_t, size_t> group_index_; // id -> first position in groups_
    std::unordered_map<std::string, GroupsReceiver> group_receivers_;
    std::vector<Proto::Conference> conferences_;
    std::unordered_map<std::string, ConferencesReceiver> conference_receivers_;
    int32_t contact_sort_type_ = 0; // 0: not read yet
    int32_t show_numbers_ = -1;     // -1: not read yet
    bool groups_clear_armed_ = false;
};

} // namespace Storage
