// The store's core: construction, receivers, the file and the account, and the column
// builders of the writers.

#include "storage/Storage.h"

#include "storage/DBSchema.h"
#include "storage/MessageNames.h"
#include "storage/StoreHelpers.h"
#include "storage/StoreOp.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

namespace Storage
{

using namespace detail;

// Holds what the store's other operations build on: registering receivers, switching to an
// account's file, keeping the own client id and assembling SQL columns. Connect comes first, as it
// sets the path that later connections open and then loads contacts, groups and conferences.
// Methods that touch the store's state take the recursive mutex_, so they can call one another on
// one thread. The column builders keep no state; they fill the caller's columns, values and binds
// side by side, so the order of calls fixes the order of the parameters.
Storage::Storage() : contacts_(std::make_shared<std::vector<Proto::Member>>()) {}

Storage::~Storage() = default;

std::string Storage::SubscribeMessagesReceiver(MessagesReceiver receiver)
{
    std::lock_guard lock(mutex_);
    return Subscribe(message_receivers_, std::move(receiver));
}

std::string Storage::SubscribeContactsReceiver(ContactsReceiver receiver)
{
    std::lock_guard lock(mutex_);
    return Subscribe(contact_receivers_, std::move(receiver));
}

std::string Storage::SubscribeGroupsReceiver(GroupsReceiver receiver)
{
    std::lock_guard lock(mutex_);
    return Subscribe(group_receivers_, std::move(receiver));
}

std::string Storage::SubscribeConferencesReceiver(ConferencesReceiver receiver)
{
    std::lock_guard lock(mutex_);
    return Subscribe(conference_receivers_, std::move(receiver));
}

void Storage::UnsubscribeMessagesReceiver(std::string_view id)
{
    // Receivers run under this lock, so the call waits for a notification in progress on another
    // thread, and the receiver is not called after it returns.
    std::lock_guard lock(mutex_);
    Unsubscribe(message_receivers_, id);
}

void Storage::UnsubscribeContactsReceiver(std::string_view id)
{
    std::lock_guard lock(mutex_);
    Unsubscribe(contact_receivers_, id);
}

void Storage::UnsubscribeGroupsReceiver(std::string_view id)
{
    std::lock_guard lock(mutex_);
    Unsubscribe(group_receivers_, id);
}

void Storage::UnsubscribeConferencesReceiver(std::string_view id)
{
    std::lock_guard lock(mutex_);
    Unsubscribe(conference_receivers_, id);
}

// ---------------------------------------------------------------------------------------
// File and account

void Storage::Connect(std::string_view path)
{
    std::lock_guard lock(mutex_);
    {
        // Taken inside mutex_ and held only for the assignment; code that reads the path under
        // path_mutex_ alone then never sees a half-written string.
        std::lock_guard path_lock(path_mutex_);
        path_ = std::string(path);
    }
    // The cached settings belong to the file they were read from.
    my_client_id_ = 0;
    contact_sort_type_ = 0;
    show_numbers_ = -1;
    // A ClearGroups armed for the previous file would otherwise delete the group rows of this one
    // at the next UpdateGroups.
    groups_clear_armed_ = false;

    // The file has to exist with its private permissions before SQLite opens it, since SQLite
    // would create a missing one with default permissions.
    CreatePrivateFile(path_);
    // The loads below read tables that this call creates or migrates, so it stays ahead of them.
    // It locks mutex_ a second time, which only a recursive mutex allows.
    UpdateDB();
    LoadContacts();
    LoadGroups();
    LoadConferences();
}

bool Storage::UpdateDB()
{
    std::lock_guard lock(mutex_);
    db::connection conn(db::dbms::sqlite, path_);
    return DBSchema::Update(conn);
}

bool Storage::SetMyClientId(int64_t id)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "SetMyClientId");
    if (!op.Open() || !op.Begin())
        return false;
    // The schema and its migration both put this row in place, so an update is enough. The column
    // is TEXT: SQLite stores the integer 42 as '42', and GetMyClientId reads it back as a number.
    if (!op.Exec("update settings set value = ? where key='my_client_id'", {id}, "store the own client id") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    my_client_id_ = id;
    // The unread counts of the contact list follow the own id.
    ++contacts_version_;
    return true;
}

int64_t Storage::GetMyClientId()
{
    std::lock_guard lock(mutex_);
    if (my_client_id_ != 0)
        return my_client_id_;
    Op op(path_, "GetMyClientId");
    if (!op.Open())
        return 0;
    db::query* q = op.Prepare("select value from settings where key='my_client_id'");
    bool found = false;
    // 0 stands alike for the initial '0', a missing row and a failed read, so callers cannot tell
    // these apart.
    if (q == nullptr || !op.Lookup(*q, found, "read the own client id") || !found)
        return 0;
    return q->get_int64(0);
}

// ---------------------------------------------------------------------------------------
// Column builders

void AddSQLValue(std::string_view column, std::string_view value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update)
{
    // An empty text is bound as NULL, so in an UPDATE it wipes the stored value, where
    // AddOnlyDataSQLValue would leave it alone.
    AddColumn(column, value.empty() ? SQLValue{} : SQLValue{std::string(value)}, columns, values, binds, update);
}

void AddSQLValue(std::string_view column, const char* value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update)
{
    // A null pointer counts as an empty text. The explicit string_view selects the text overload;
    // a plain const char* would call this function again without end.
    AddSQLValue(column, std::string_view(value ? value : ""), columns, values, binds, update);
}

void AddSQLValue(std::string_view column, int value, std::string& columns, std::string& values, SQLValues& binds,
                 bool update, bool null_if_zero)
{
    AddSQLValue(column, static_cast<int64_t>(value), columns, values, binds, update, null_if_zero);
}

void AddSQLValue(std::string_view column, unsigned value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update, bool null_if_zero)
{
    AddSQLValue(column, static_cast<int64_t>(value), columns, values, binds, update, null_if_zero);
}

void AddSQLValue(std::string_view column, int64_t value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update, bool null_if_zero)
{
    AddColumn(column, value == 0 && null_if_zero ? SQLValue{} : SQLValue{value}, columns, values, binds, update);
}

void AddSQLValue(std::string_view column, bool value, std::string& columns, std::string& values, SQLValues& binds,
                 bool update, bool null_if_zero)
{
    AddColumn(column, !value && null_if_zero ? SQLValue{} : SQLValue{int64_t{value ? 1 : 0}}, columns, values, binds,
              update);
}

void AddOnlyDataSQLValue(std::string_view column, std::string_view value, std::string& columns, std::string& values,
                         SQLValues& binds, bool update)
{
    if (!value.empty())
        AddColumn(column, std::string(value), columns, values, binds, update);
}

void AddOnlyDataSQLValue(std::string_view column, int value, std::string& columns, std::string& values,
                         SQLValues& binds, bool update)
{
    AddOnlyDataSQLValue(column, static_cast<int64_t>(value), columns, values, binds, update);
}

void AddOnlyDataSQLValue(std::string_view column, int64_t value, std::string& columns, std::string& values,
                         SQLValues& binds, bool update)
{
    // A zero cannot be written this way: resetting a stored 5 to 0 takes AddSQLValue with
    // null_if_zero false.
    if (value != 0)
        AddColumn(column, value, columns, values, binds, update);
}

} // namespace Storage
