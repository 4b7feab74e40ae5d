#include "storage/Storage.h"

#include "storage/DBSchema.h"
#include "storage/db/connection.h"
#include "storage/db/query.h"
#include "storage/db/transaction.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>

namespace Storage
{

namespace
{

constexpr int32_t kSortByName = static_cast<int32_t>(Proto::CONTACT_LIST::SortType::ByName);
constexpr int32_t kSortByNumber = static_cast<int32_t>(Proto::CONTACT_LIST::SortType::ByNumber);
constexpr int32_t kStatusRead = static_cast<int32_t>(Proto::MessageStatus::Readed);
constexpr std::string_view kAddedToConference = R"({"type":"system_notice","event":"added_to_conference"})";

constexpr std::string_view kMessageColumns =
    "guid, dt, type, author_id, sender_id, subscriber_id, conference_tag, text_value, call_duration, call_result, "
    "data_preview, data_url, status";

// Unread rules, one per list, each one grouped query. A contact's chat counts text
// messages of others and "any author" messages; a conference's chat counts everything
// not written by the user (notices without author included).
constexpr std::string_view kUnreadContactsWhere =
    "status < 4 and conference_tag is null and ((type = 1 and author_id != ?) or type = 14)";
constexpr std::string_view kUnreadConferencesWhere =
    "status < 4 and subscriber_id is null and (author_id is null or author_id != ?)";

void LogError(std::string_view method, std::string_view what)
{
    spdlog::get("Error")->error("Storage :: {} :: {}", method, what);
}

// One operation's connection to the account's file. It keeps the statements it has
// prepared, keyed by their text, so that a list of thousands of records compiles only
// the few distinct statements it needs; and it logs each failure with SQLite's own
// text. Lives on the stack of one store operation, on that operation's thread.
class Op
{
public:
    enum class Result
    {
        Done,
        Rejected, // a constraint of the table refused this record
        Failed,
    };

    Op(const std::string& path, std::string_view method) : conn_(db::dbms::sqlite, path), method_(method) {}
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    db::connection& conn() { return conn_; }
    const std::string& last_error() const { return last_error_; }

    bool Open()
    {
        if (conn_.is_ok())
            return true;
        return Fail("open the database");
    }

    bool Begin()
    {
        tr_.emplace(conn_);
        if (tr_->start() == SQLITE_OK)
            return true;
        Fail("start a transaction");
        tr_.reset();
        return false;
    }

    bool Commit()
    {
        if (tr_->commit() == SQLITE_OK)
            return true;
        Fail("commit");
        tr_->rollback();
        return false;
    }

    void Rollback()
    {
        if (tr_)
            tr_->rollback();
    }

    // A statement ready for binding: compiled once per text, reset on every fetch.
    db::query* Prepare(std::string_view sql)
    {
        auto it = queries_.find(sql);
        if (it != queries_.end())
        {
            it->second->reset();
            return it->second.get();
        }
        auto q = std::make_unique<db::query>(conn_);
        if (q->prepare(sql) != SQLITE_OK)
        {
            Fail("prepare \"" + std::string(sql) + "\"");
            return nullptr;
        }
        return queries_.emplace(std::string(sql), std::move(q)).first->second.get();
    }

    bool Bind(db::query& q, const SQLValues& values, unsigned first = 0)
    {
        unsigned index = first;
        for (const auto& v : values)
        {
            int rc;
            if (std::holds_alternative<int64_t>(v))
                rc = q.set(index, std::get<int64_t>(v));
            else if (std::holds_alternative<std::string>(v))
                rc = q.set(index, std::string_view(std::get<std::string>(v)));
            else
                rc = q.set_null(index);
            if (rc != SQLITE_OK)
                return Fail("bind a value");
            ++index;
        }
        return true;
    }

    // Runs a statement that yields no rows and resets it. A refusal by a table
    // constraint is a result of its own only where the caller can drop the one record
    // (`may_refuse`); otherwise it is a failure like any other.
    Result Run(db::query& q, std::string_view what, bool may_refuse = false)
    {
        q.step();
        const int rc = q.get_step_result();
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
        {
            q.reset();
            return Result::Done;
        }
        last_error_ = conn_.get_error_message();
        q.reset();
        if (may_refuse && (rc & 0xff) == SQLITE_CONSTRAINT)
            return Result::Rejected;
        LogError(method_, "cannot " + std::string(what) + " (" + last_error_ + ")");
        return Result::Failed;
    }

    // Runs a statement that yields no rows; true when it ran.
    bool Exec(std::string_view sql, const SQLValues& values, std::string_view what)
    {
        db::query* q = Prepare(sql);
        return q != nullptr && Bind(*q, values) && Run(*q, what) == Result::Done;
    }

    // Runs a statement that gives at most one row: `found` tells whether it did, and
    // the row stays readable until the next fetch. False (logged) when it failed.
    bool Lookup(db::query& q, bool& found, std::string_view what)
    {
        found = q.step();
        if (found || q.get_step_result() == SQLITE_DONE)
            return true;
        return Fail(what);
    }

    // After the last step() of a row loop: true when the rows ended normally.
    bool RowsDone(db::query& q, std::string_view what)
    {
        if (q.get_step_result() == SQLITE_DONE)
            return true;
        return Fail(what);
    }

    bool Fail(std::string_view what)
    {
        last_error_ = conn_.get_error_message();
        LogError(method_, "cannot " + std::string(what) + " (" + last_error_ + ")");
        return false;
    }

private:
    // Destroyed in reverse order: statements, then the transaction, then the connection.
    db::connection conn_;
    std::string method_;
    std::optional<db::transaction> tr_;
    std::map<std::string, std::unique_ptr<db::query>, std::less<>> queries_;
    std::string last_error_;
};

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
void CreatePrivateFile(const std::string& path)
{
    if (path.empty())
        return;
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
    {
        const std::string folder = path.substr(0, slash);
        for (size_t pos = 1; pos <= folder.size(); ++pos)
        {
            if (pos != folder.size() && folder[pos] != '/')
                continue;
            const std::string prefix = folder.substr(0, pos);
            if (mkdir(prefix.c_str(), 0700) == 0)
                chmod(prefix.c_str(), 0700);
            else if (errno != EEXIST)
            {
                LogError("Connect", "cannot create the folder " + prefix + " (" + std::strerror(errno) + ")");
                return;
            }
        }
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

// The leading decimal integer of a number text (blanks and a sign allowed, 0 when there
// is none), held at the 64-bit limits.
int64_t NumberKey(const std::string& number)
{
    return std::strtoll(number.c_str(), nullptr, 10);
}

Proto::Message ReadMessageRow(db::query& q)
{
    Proto::Message m;
    m.guid = q.get_string(0);
    m.dt = q.get_int64(1);
    m.type = static_cast<Proto::MessageType>(q.get_int32(2));
    m.author_id = q.get_int64(3);
    m.sender_id = q.get_int64(4);
    m.subscriber_id = q.get_int64(5);
    m.conference_tag = q.get_string(6);
    m.text = q.get_string(7);
    m.call_duration = q.get_int32(8);
    m.call_result = static_cast<Proto::CallResult>(q.get_int32(9));
    m.preview = q.get_string(10);
    // The record's url is written to data_url, so it is read back into url.
    m.url = q.get_string(11);
    m.status = static_cast<Proto::MessageStatus>(q.get_int32(12));
    return m;
}

// Client id -> its group ids, in the order they were stored.
bool ReadMemberships(Op& op, std::unordered_map<int64_t, std::vector<int64_t>>& out)
{
    db::query* q = op.Prepare("select client_id, group_id from client_groups order by id");
    if (q == nullptr)
        return false;
    while (q->step())
        out[q->get_int64(0)].push_back(q->get_int64(1));
    return op.RowsDone(*q, "read the group memberships");
}

} // namespace

namespace
{

// Binds a text, or NULL for an empty one.
bool BindOrNull(Op& op, db::query& q, unsigned index, const std::string& value)
{
    const int rc = value.empty() ? q.set_null(index) : q.set(index, std::string_view(value));
    return rc == SQLITE_OK || op.Fail("bind a value");
}

// Binds a number, or NULL for 0.
bool BindOrNull(Op& op, db::query& q, unsigned index, int64_t value)
{
    const int rc = value == 0 ? q.set_null(index) : q.set(index, value);
    return rc == SQLITE_OK || op.Fail("bind a value");
}

// The names a stored message does not hold: its author's, sender's and subscriber's
// from the directory, its conference's from the conference list. Used within one
// operation, on its thread.
class MessageNames
{
public:
    explicit MessageNames(Op& op)
        : op_(op), user_(op.Prepare("select name from users where id = ?")),
          conference_(op.Prepare("select name from conferences where tag = ?"))
    {
    }

    bool Fill(Proto::Message& m)
    {
        return user_ != nullptr && conference_ != nullptr && User(m.author_id, m.author_name) &&
               User(m.sender_id, m.sender_name) && User(m.subscriber_id, m.subscriber_name) &&
               Conference(m.conference_tag, m.conference_name);
    }

private:
    bool User(int64_t id, std::string& name)
    {
        bool found = false;
        if (user_->set(0, id) != SQLITE_OK || !op_.Lookup(*user_, found, "look a name up"))
            return false;
        if (found)
            name = user_->get_string(0);
        user_->reset();
        return true;
    }

    bool Conference(const std::string& tag, std::string& name)
    {
        bool found = false;
        if (conference_->set(0, std::string_view(tag)) != SQLITE_OK ||
            !op_.Lookup(*conference_, found, "look a conference name up"))
            return false;
        if (found)
            name = conference_->get_string(0);
        conference_->reset();
        return true;
    }

    Op& op_;
    db::query* user_;
    db::query* conference_;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Column builders

namespace
{

void AddColumn(std::string_view column, SQLValue value, std::string& columns, std::string& values, SQLValues& binds,
               bool update)
{
    if (update)
    {
        values.append(column);
        values.append("=?,");
    }
    else
    {
        columns.append(column);
        columns.append(",");
        values.append("?,");
    }
    binds.push_back(std::move(value));
}

} // namespace

void AddSQLValue(std::string_view column, std::string_view value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update)
{
    AddColumn(column, value.empty() ? SQLValue{} : SQLValue{std::string(value)}, columns, values, binds, update);
}

void AddSQLValue(std::string_view column, const char* value, std::string& columns, std::string& values,
                 SQLValues& binds, bool update)
{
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
    if (value != 0)
        AddColumn(column, value, columns, values, binds, update);
}

namespace
{

// "insert into <table> (<columns>) values (<values>)" or
// "update <table> set <values> where <key> = ?", the trailing commas dropped.
std::string BuildWrite(std::string_view table, std::string columns, std::string values, bool update,
                       std::string_view key)
{
    if (!columns.empty())
        columns.pop_back();
    if (!values.empty())
        values.pop_back();
    std::string sql;
    if (update)
    {
        sql.append("update ").append(table).append(" set ").append(values).append(" where ").append(key).append(
            " = ?");
    }
    else
    {
        sql.append("insert into ").append(table).append(" (").append(columns).append(") values (").append(values).append(
            ")");
    }
    return sql;
}

} // namespace

namespace
{

// The message columns a stored or updated message writes, in order; a zero or empty
// field is left out, so a new row keeps NULL there and a stored row its value.
constexpr std::array<std::string_view, 13> kWrittenMessageColumns = {
    "guid",       "dt",           "type",        "author_id",    "sender_id", "subscriber_id", "conference_tag",
    "text_value", "call_duration", "call_result", "data_preview", "data_url",  "status"};

uint32_t CarriedColumns(const Proto::Message& m)
{
    const bool carried[] = {!m.guid.empty(),
                            m.dt != 0,
                            m.type != Proto::MessageType::Undefined,
                            m.author_id != 0,
                            m.sender_id != 0,
                            m.subscriber_id != 0,
                            !m.conference_tag.empty(),
                            !m.text.empty(),
                            m.call_duration != 0,
                            m.call_result != Proto::CallResult::Undefined,
                            !m.preview.empty(),
                            !m.url.empty(),
                            m.status != Proto::MessageStatus::Undefined};
    uint32_t mask = 0;
    for (size_t i = 0; i < std::size(carried); ++i)
        if (carried[i])
            mask |= 1u << i;
    return mask;
}

// "insert into messages (<carried>) values (?,...) on conflict(guid) do update set
// <carried>=excluded.<carried>,..." (guid itself excepted).
std::string MessageUpsert(uint32_t mask)
{
    std::string columns, values, binds_unused, assignments;
    SQLValues ignored;
    for (size_t i = 0; i < kWrittenMessageColumns.size(); ++i)
    {
        if ((mask & (1u << i)) == 0)
            continue;
        AddColumn(kWrittenMessageColumns[i], SQLValue{}, columns, values, ignored, false);
        if (i != 0)
        {
            assignments.append(kWrittenMessageColumns[i]).append("=excluded.");
            assignments.append(kWrittenMessageColumns[i]).append(",");
        }
    }
    std::string sql = BuildWrite("messages", columns, values, false, "");
    if (assignments.empty())
        return sql + " on conflict(guid) do nothing";
    assignments.pop_back();
    return sql + " on conflict(guid) do update set " + assignments;
}

bool BindCarried(Op& op, db::query& q, const Proto::Message& m)
{
    unsigned index = 0;
    bool ok = true;
    auto text = [&](const std::string& v) {
        if (!v.empty())
            ok = ok && q.set(index++, std::string_view(v)) == SQLITE_OK;
    };
    auto number = [&](int64_t v) {
        if (v != 0)
            ok = ok && q.set(index++, v) == SQLITE_OK;
    };
    text(m.guid);
    number(m.dt);
    number(static_cast<int32_t>(m.type));
    number(m.author_id);
    number(m.sender_id);
    number(m.subscriber_id);
    text(m.conference_tag);
    text(m.text);
    number(m.call_duration);
    number(static_cast<int32_t>(m.call_result));
    text(m.preview);
    text(m.url);
    number(static_cast<int32_t>(m.status));
    return ok || op.Fail("bind a value");
}

} // namespace

// ---------------------------------------------------------------------------------------
// Group tree

bool GetChildGroups(db::connection& connection, int64_t parent_id, int parent_level, std::vector<Proto::Group>& out)
{
    struct Row
    {
        int64_t id;
        int64_t parent_id;
        std::string tag;
        std::string name;
        int64_t owner_id;
        uint32_t grants;
    };
    std::vector<Row> rows;
    std::unordered_map<int64_t, std::vector<size_t>> children; // in name order
    std::unordered_set<int64_t> rolled;

    db::query q(connection);
    if (q.prepare("select id, parent_id, tag, name, owner_id, grants from groups where deleted is null "
                  "order by name, id") != SQLITE_OK)
    {
        LogError("GetChildGroups", std::string("cannot read the groups (") + connection.get_error_message() + ")");
        return false;
    }
    while (q.step())
    {
        rows.push_back(Row{q.get_int64(0), q.get_int64(1), q.get_string(2), q.get_string(3), q.get_int64(4),
                           static_cast<uint32_t>(q.get_int64(5))});
        children[rows.back().parent_id].push_back(rows.size() - 1);
    }
    if (q.get_step_result() != SQLITE_DONE)
    {
        LogError("GetChildGroups", std::string("cannot read the groups (") + connection.get_error_message() + ")");
        return false;
    }
    db::query r(connection);
    if (r.prepare("select id from group_rolled") != SQLITE_OK)
    {
        LogError("GetChildGroups", std::string("cannot read the folded groups (") + connection.get_error_message() +
                                       ")");
        return false;
    }
    while (r.step())
        rolled.insert(r.get_int64(0));
    if (r.get_step_result() != SQLITE_DONE)
    {
        LogError("GetChildGroups", std::string("cannot read the folded groups (") + connection.get_error_message() +
                                       ")");
        return false;
    }

    // Depth first with an explicit stack: each group is followed at once by its whole
    // subtree. A group is visited once, so a parent loop in the file cannot trap the walk.
    struct Frame
    {
        int64_t parent;
        size_t next;
        int level;
    };
    std::vector<Frame> stack{{parent_id, 0, parent_level}};
    std::unordered_set<int64_t> visited{parent_id};
    std::vector<Proto::Group> walked;
    while (!stack.empty())
    {
        const auto kids = children.find(stack.back().parent);
        if (kids == children.end() || stack.back().next >= kids->second.size())
        {
            stack.pop_back();
            continue;
        }
        const Row& row = rows[kids->second[stack.back().next++]];
        if (!visited.insert(row.id).second)
            continue;
        const int level = stack.back().level + 1;
        Proto::Group group(row.id, row.parent_id, row.tag, row.name, row.owner_id, "", row.grants, level, false);
        group.rolled = rolled.count(row.id) != 0;
        walked.push_back(std::move(group));
        stack.push_back(Frame{row.id, 0, level});
    }
    out.insert(out.end(), std::make_move_iterator(walked.begin()), std::make_move_iterator(walked.end()));
    return true;
}

std::string GetChildGroupsSQL(db::connection& connection, int64_t group_id)
{
    std::vector<Proto::Group> subtree;
    GetChildGroups(connection, group_id, -1, subtree);
    std::string sql = " in(";
    sql += std::to_string(group_id);
    for (const auto& g : subtree)
    {
        sql += ',';
        sql += std::to_string(g.id);
    }
    sql += ") ";
    return sql;
}

// ---------------------------------------------------------------------------------------
// Core

Storage::Storage() = default;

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
    path_ = std::string(path);
    // The cached settings belong to the file they were read from.
    my_client_id_ = 0;
    contact_sort_type_ = 0;
    show_numbers_ = -1;
    groups_clear_armed_ = false;

    CreatePrivateFile(path_);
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
    if (!op.Exec("update settings set value = ? where key='my_client_id'", {id}, "store the own client id") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    my_client_id_ = id;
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
    if (q == nullptr || !op.Lookup(*q, found, "read the own client id") || !found)
        return 0;
    return q->get_int64(0);
}

// ---------------------------------------------------------------------------------------
// Messages

bool Storage::BelongsToPage(const Proto::Message& m) const
{
    return (page_contact_ != 0 && page_contact_ == m.subscriber_id) ||
           (!page_conference_.empty() && page_conference_ == m.conference_tag);
}

bool Storage::AddMessage(const Proto::Message& message)
{
    std::lock_guard lock(mutex_);
    if (message.guid.empty())
    {
        LogError("AddMessage", "message without guid dropped");
        return false;
    }
    Op op(path_, "AddMessage");
    if (!op.Open() || !op.Begin())
        return false;
    // Every column written, zeros as 0 and empty texts as '' (not NULL).
    const SQLValues values = {message.guid,
                              message.dt,
                              int64_t{static_cast<int32_t>(message.type)},
                              message.author_id,
                              message.sender_id,
                              message.subscriber_id,
                              message.conference_tag,
                              message.text,
                              int64_t{message.call_duration},
                              int64_t{static_cast<int32_t>(message.call_result)},
                              message.preview,
                              message.url,
                              int64_t{static_cast<int32_t>(message.status)}};
    db::query* q = op.Prepare("insert into messages (" + std::string(kMessageColumns) +
                              ") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (q == nullptr || !op.Bind(*q, values))
        return false;
    if (op.Run(*q, "store the message " + message.guid) != Op::Result::Done || !op.Commit())
    {
        op.Rollback();
        return false;
    }

    if (BelongsToPage(message))
    {
        messages_.insert(messages_.begin(), message);
        Notify(message_receivers_, MessageAction::Added, std::vector<Proto::Message>{message});
    }
    return true;
}

bool Storage::UpdateMessages(const std::vector<Proto::Message>& messages)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "UpdateMessages");
    if (!op.Open() || !op.Begin())
        return false;

    std::vector<const Proto::Message*> stored;
    stored.reserve(messages.size());
    std::unordered_map<uint32_t, db::query*> statements;
    for (const auto& m : messages)
    {
        if (m.guid.empty())
        {
            LogError("UpdateMessages", "message without guid dropped");
            continue;
        }
        // One statement per set of carried columns: it inserts a new message or, for a
        // guid already stored, overwrites just the columns the record carries.
        const uint32_t carried = CarriedColumns(m);
        db::query*& write = statements[carried];
        if (write == nullptr)
            write = op.Prepare(MessageUpsert(carried));
        if (write == nullptr || !BindCarried(op, *write, m) || op.Run(*write, "store the message") != Op::Result::Done)
        {
            op.Rollback();
            return false;
        }
        stored.push_back(&m);
    }
    if (!op.Commit())
        return false;

    // The file holds every stored message now; the page follows.
    bool page_changed = false;
    std::unordered_map<std::string, size_t> on_page;
    for (size_t i = 0; i < messages_.size(); ++i)
        on_page.emplace(messages_[i].guid, i);
    messages_.reserve(messages_.size() + stored.size());
    for (const Proto::Message* m : stored)
    {
        const bool belongs = BelongsToPage(*m);
        if (!belongs && static_cast<int32_t>(m->status) != kStatusRead)
            continue;
        const auto it = on_page.find(m->guid);
        if (it == on_page.end())
        {
            // A read mark of another conversation changes nothing here: appending it would
            // put a stranger's (or an empty) message on the open page.
            if (!belongs)
                continue;
            messages_.push_back(*m);
            on_page.emplace(m->guid, messages_.size() - 1);
            page_changed = true;
            continue;
        }
        Proto::Message& p = messages_[it->second];
        if (m->dt != 0)
            p.dt = m->dt;
        if (m->type != Proto::MessageType::Undefined)
            p.type = m->type;
        if (m->author_id != 0)
            p.author_id = m->author_id;
        if (m->sender_id != 0)
            p.sender_id = m->sender_id;
        if (m->subscriber_id != 0)
            p.subscriber_id = m->subscriber_id;
        if (!m->conference_tag.empty())
            p.conference_tag = m->conference_tag;
        if (!m->text.empty())
            p.text = m->text;
        if (m->call_duration != 0)
            p.call_duration = m->call_duration;
        if (m->call_result != Proto::CallResult::Undefined)
            p.call_result = m->call_result;
        if (!m->preview.empty())
            p.preview = m->preview;
        if (!m->url.empty())
            p.url = m->url;
        if (m->status != Proto::MessageStatus::Undefined)
            p.status = m->status;
        page_changed = true;
    }
    if (page_changed)
    {
        std::stable_sort(messages_.begin(), messages_.end(),
                         [](const Proto::Message& a, const Proto::Message& b) { return a.dt > b.dt; });
        oldest_page_dt_ = messages_.back().dt;
    }

    UpdateUnreadedContacts();
    UpdateUnreadedConferences();

    if (stored.size() == messages.size())
    {
        Notify(message_receivers_, MessageAction::Updated, messages);
    }
    else
    {
        std::vector<Proto::Message> copy;
        copy.reserve(stored.size());
        for (const Proto::Message* m : stored)
            copy.push_back(*m);
        Notify(message_receivers_, MessageAction::Updated, copy);
    }
    return true;
}

uint32_t Storage::LoadMessages(int64_t before, int64_t contact_id, std::string_view conference_tag,
                               uint32_t page_size)
{
    std::lock_guard lock(mutex_);
    messages_.clear();
    page_contact_ = contact_id;
    page_conference_ = std::string(conference_tag);
    page_size_ = page_size;
    oldest_page_dt_ = 0;
    return LoadMessages(before);
}

uint32_t Storage::LoadMessages(int64_t before)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "LoadMessages");
    if (!op.Open())
        return 0;

    std::string sql = "select " + std::string(kMessageColumns) + " from messages";
    std::string where;
    SQLValues binds;
    if (before != 0)
    {
        where = "dt < ?";
        binds.emplace_back(before);
    }
    if (page_contact_ != 0)
    {
        where += where.empty() ? "subscriber_id = ?" : " and subscriber_id = ?";
        binds.emplace_back(page_contact_);
    }
    else if (!page_conference_.empty())
    {
        where += where.empty() ? "conference_tag = ?" : " and conference_tag = ?";
        binds.emplace_back(page_conference_);
    }
    if (!where.empty())
        sql += " where " + where;
    sql += " order by dt desc, id desc";
    if (page_size_ != 0)
    {
        sql += " limit ? offset 0";
        binds.emplace_back(int64_t{page_size_});
    }

    db::query* rows = op.Prepare(sql);
    MessageNames names(op);
    if (rows == nullptr || !op.Bind(*rows, binds))
        return 0;

    std::vector<Proto::Message> part;
    while (rows->step())
    {
        part.push_back(ReadMessageRow(*rows));
        if (!names.Fill(part.back()))
            return 0;
    }
    if (!op.RowsDone(*rows, "read the messages"))
        return 0;

    for (auto& m : part)
    {
        oldest_page_dt_ = m.dt;
        messages_.push_back(std::move(m));
    }
    return static_cast<uint32_t>(part.size());
}

uint32_t Storage::LoadNextMessages(int page_size)
{
    std::lock_guard lock(mutex_);
    page_size_ = page_size > 0 ? static_cast<uint32_t>(page_size) : 0;
    return LoadMessages(oldest_page_dt_);
}

std::vector<Proto::Message> Storage::GetUndeliveredMessages()
{
    std::lock_guard lock(mutex_);
    const int64_t me = GetMyClientId();
    std::vector<Proto::Message> result;
    Op op(path_, "GetUndeliveredMessages");
    if (!op.Open())
        return result;
    db::query* rows = op.Prepare("select " + std::string(kMessageColumns) +
                                 " from messages where sender_id = ? and type = 1 and status < 2");
    MessageNames names(op);
    if (rows == nullptr || rows->set(0, me) != SQLITE_OK)
        return result;
    while (rows->step())
    {
        result.push_back(ReadMessageRow(*rows));
        if (!names.Fill(result.back()))
            return {};
    }
    if (!op.RowsDone(*rows, "read the undelivered messages"))
        result.clear();
    return result;
}

int64_t Storage::GetLastMessageDT()
{
    std::lock_guard lock(mutex_);
    Op op(path_, "GetLastMessageDT");
    if (!op.Open())
        return 0;
    db::query* q = op.Prepare("select max(dt) from messages where type = 1 and status > 1");
    bool found = false;
    if (q == nullptr || !op.Lookup(*q, found, "read the last message time") || !found)
        return 0;
    return q->get_int64(0);
}

std::vector<int64_t> Storage::GetAbsentContacts(const std::vector<Proto::Message>& messages)
{
    std::lock_guard lock(mutex_);
    std::unordered_map<int64_t, const Proto::Member*> contacts;
    for (const auto& c : contacts_)
        contacts.emplace(c.id, &c);

    std::vector<int64_t> absent;
    for (const auto& m : messages)
    {
        if (m.author_id == 0)
            continue;
        const auto contact = contacts.find(m.author_id);
        if (contact == contacts.end())
        {
            absent.push_back(m.author_id);
            continue;
        }
        for (const auto& g : contact->second->groups)
        {
            // Unfold the group and its ancestors; a chain is at most as long as the list.
            Proto::Group* group = FindGroup(g.id);
            for (size_t steps = 0; group != nullptr && steps <= groups_.size(); ++steps)
            {
                group->rolled = false;
                if (group->parent_id == 0)
                    break;
                group = FindGroup(group->parent_id);
            }
        }
    }
    return absent;
}

void Storage::UpdateUnreadedContacts()
{
    std::lock_guard lock(mutex_);
    const int64_t me = GetMyClientId();
    if (me == 0)
        return;
    Op op(path_, "UpdateUnreadedContacts");
    if (!op.Open())
        return;
    db::query* q = op.Prepare("select subscriber_id, count(*) from messages where " +
                              std::string(kUnreadContactsWhere) + " group by subscriber_id");
    if (q == nullptr || q->set(0, me) != SQLITE_OK)
        return;
    std::unordered_map<int64_t, uint32_t> counts;
    while (q->step())
        counts[q->get_int64(0)] = static_cast<uint32_t>(q->get_int64(1));
    if (!op.RowsDone(*q, "count the unread messages"))
        return;
    for (auto& c : contacts_)
    {
        const auto it = counts.find(c.id);
        c.unreaded_count = it == counts.end() ? 0 : it->second;
    }
}

void Storage::UpdateUnreadedConferences()
{
    std::lock_guard lock(mutex_);
    const int64_t me = GetMyClientId();
    if (me == 0)
        return;
    Op op(path_, "UpdateUnreadedConferences");
    if (!op.Open())
        return;
    db::query* q = op.Prepare("select conference_tag, count(*) from messages where " +
                              std::string(kUnreadConferencesWhere) + " group by conference_tag");
    if (q == nullptr || q->set(0, me) != SQLITE_OK)
        return;
    std::unordered_map<std::string, uint32_t> counts;
    while (q->step())
        counts[q->get_string(0)] = static_cast<uint32_t>(q->get_int64(1));
    if (!op.RowsDone(*q, "count the unread messages"))
        return;
    for (auto& c : conferences_)
    {
        const auto it = counts.find(c.tag);
        c.unreaded_count = it == counts.end() ? 0 : it->second;
    }
}

uint32_t Storage::CalcUnreadedContact(db::connection& connection, int64_t contact_id)
{
    std::lock_guard lock(mutex_);
    const int64_t me = GetMyClientId();
    db::query q(connection);
    if (q.prepare("select count(*) from messages where " + std::string(kUnreadContactsWhere) +
                  " and subscriber_id = ?") != SQLITE_OK ||
        q.set(0, me) != SQLITE_OK || q.set(1, contact_id) != SQLITE_OK || !q.step())
    {
        LogError("CalcUnreadedContact", std::string("cannot count the unread messages (") +
                                            connection.get_error_message() + ")");
        return 0;
    }
    return static_cast<uint32_t>(q.get_int64(0));
}

uint32_t Storage::CalcUnreadedConference(db::connection& connection, std::string_view conference_tag)
{
    std::lock_guard lock(mutex_);
    const int64_t me = GetMyClientId();
    if (me == 0)
        return 0;
    db::query q(connection);
    if (q.prepare("select count(*) from messages where " + std::string(kUnreadConferencesWhere) +
                  " and conference_tag = ?") != SQLITE_OK ||
        q.set(0, me) != SQLITE_OK || q.set(1, conference_tag) != SQLITE_OK || !q.step())
    {
        LogError("CalcUnreadedConference", std::string("cannot count the unread messages (") +
                                               connection.get_error_message() + ")");
        return 0;
    }
    return static_cast<uint32_t>(q.get_int64(0));
}

// ---------------------------------------------------------------------------------------
// Contacts

bool Storage::UpdateContacts(Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                             const std::vector<Proto::Member>& members)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "UpdateContacts");
    if (!op.Open() || !op.Begin())
        return false;
    auto fail = [&] {
        op.Rollback();
        return false;
    };

    const int32_t sort = static_cast<int32_t>(sort_type);
    if (!op.Exec("update settings set value = ? where key = ?", {std::string(sort == kSortByName ? "0" : "1"),
                                                                  std::string("users_sort_type")},
                 "store the contact order") ||
        !op.Exec("update settings set value = ? where key = ?",
                 {std::string(show_numbers ? "1" : "0"), std::string("show_number_on_contact_list")},
                 "store the number setting"))
        return fail();

    // client id -> (row id, group id) of every stored membership.
    std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>> memberships;
    memberships.reserve(members.size());
    {
        db::query* rows = op.Prepare("select id, client_id, group_id from client_groups order by id");
        if (rows == nullptr)
            return fail();
        while (rows->step())
            memberships[rows->get_int64(1)].emplace_back(rows->get_int64(0), rows->get_int64(2));
        if (!op.RowsDone(*rows, "read the group memberships"))
            return fail();
    }

    // Ids the table assigned to records that came without one.
    std::vector<int64_t> ids(members.size());
    db::query* upsert = nullptr;
    db::query* add_membership = nullptr;
    for (size_t i = 0; i < members.size(); ++i)
    {
        const Proto::Member& member = members[i];
        ids[i] = member.id;

        if (member.deleted)
        {
            // The mark alone, on a stored contact; one never stored gets no row.
            if (!op.Exec("update users set deleted = 1 where id = ?", {member.id}, "mark the contact deleted"))
                return fail();
        }
        else
        {
            // One statement inserts a new contact or updates the stored one: the same
            // columns either way, empty texts and zero numbers as NULL.
            if (upsert == nullptr)
                upsert = op.Prepare("insert into users (id,login,name,number,state,deleted) values (?,?,?,?,?,NULL) "
                                    "on conflict(id) do update set login=excluded.login, name=excluded.name, "
                                    "number=excluded.number, state=excluded.state, deleted=excluded.deleted");
            if (upsert == nullptr || !BindOrNull(op, *upsert, 0, member.id) ||
                !BindOrNull(op, *upsert, 1, member.login) || !BindOrNull(op, *upsert, 2, member.name) ||
                !BindOrNull(op, *upsert, 3, member.number) ||
                !BindOrNull(op, *upsert, 4, static_cast<int32_t>(member.state)) ||
                op.Run(*upsert, "store the contact") != Op::Result::Done)
                return fail();
            if (member.id == 0)
            {
                db::query* last = op.Prepare("select last_insert_rowid()");
                if (last == nullptr || !last->step())
                    return fail();
                ids[i] = last->get_int64(0);
                last->reset();
            }
        }

        // Memberships: drop those the record no longer names, add the new ones. The
        // table has no index on client_id, so the rows were read once up front and are
        // changed here by their own key.
        auto found = memberships.find(ids[i]);
        if (found == memberships.end())
        {
            if (member.groups.empty())
                continue;
            found = memberships.emplace(ids[i], std::vector<std::pair<int64_t, int64_t>>{}).first;
        }
        auto& current = found->second;
        for (size_t k = 0; k < current.size();)
        {
            const int64_t group_id = current[k].second;
            const bool named = std::any_of(member.groups.begin(), member.groups.end(),
                                           [&](const Proto::Group& g) { return g.id == group_id; });
            if (named)
            {
                ++k;
                continue;
            }
            // A row added earlier in this list is known by its pair (row id 0).
            const bool ok = current[k].first != 0
                                ? op.Exec("delete from client_groups where id = ?", {current[k].first},
                                          "update the group memberships")
                                : op.Exec("delete from client_groups where client_id = ? and group_id = ?",
                                          {ids[i], group_id}, "update the group memberships");
            if (!ok)
                return fail();
            current.erase(current.begin() + static_cast<std::ptrdiff_t>(k));
        }
        for (const auto& group : member.groups)
        {
            if (std::any_of(current.begin(), current.end(), [&](const auto& row) { return row.second == group.id; }))
                continue;
            if (add_membership == nullptr)
                add_membership = op.Prepare("insert into client_groups (client_id, group_id) values (?, ?)");
            if (add_membership == nullptr || add_membership->set(0, ids[i]) != SQLITE_OK ||
                add_membership->set(1, group.id) != SQLITE_OK ||
                op.Run(*add_membership, "store the group membership") != Op::Result::Done)
                return fail();
            current.emplace_back(0, group.id);
        }
    }
    if (!op.Commit())
        return false;

    contact_sort_type_ = sort;
    show_numbers_ = show_numbers ? 1 : 0;

    std::unordered_map<int64_t, size_t> position;
    for (size_t i = 0; i < contacts_.size(); ++i)
        position.emplace(contacts_[i].id, i);
    std::vector<bool> removed(contacts_.size(), false);
    // The records copy rather than move, so growing the list must not copy it again.
    contacts_.reserve(contacts_.size() + members.size());
    for (size_t i = 0; i < members.size(); ++i)
    {
        const Proto::Member& member = members[i];
        const auto it = position.find(ids[i]);
        if (it != position.end())
        {
            if (member.deleted)
            {
                removed[it->second] = true;
                position.erase(it);
            }
            else
            {
                const uint32_t unread = contacts_[it->second].unreaded_count;
                contacts_[it->second] = member;
                contacts_[it->second].id = ids[i];
                contacts_[it->second].unreaded_count = unread;
            }
        }
        else if (!member.deleted)
        {
            contacts_.push_back(member);
            contacts_.back().id = ids[i];
            removed.push_back(false);
            position.emplace(ids[i], contacts_.size() - 1);
        }
    }
    if (std::find(removed.begin(), removed.end(), true) != removed.end())
    {
        std::vector<Proto::Member> kept;
        kept.reserve(contacts_.size());
        for (size_t i = 0; i < contacts_.size(); ++i)
            if (!removed[i])
                kept.push_back(std::move(contacts_[i]));
        contacts_ = std::move(kept);
    }

    UpdateUnreadedContacts();
    SortContacts();
    Notify(contact_receivers_, contacts_);
    return true;
}

void Storage::LoadContacts()
{
    std::lock_guard lock(mutex_);
    contacts_.clear();
    const bool by_name = static_cast<int32_t>(GetContactSortType()) == kSortByName;
    const int64_t me = GetMyClientId();

    Op op(path_, "LoadContacts");
    if (!op.Open())
        return;

    std::unordered_set<int64_t> group_ids;
    db::query* groups = op.Prepare("select id from groups");
    if (groups == nullptr)
        return;
    while (groups->step())
        group_ids.insert(groups->get_int64(0));
    if (!op.RowsDone(*groups, "read the groups"))
        return;

    std::unordered_map<int64_t, std::vector<int64_t>> memberships;
    if (!ReadMemberships(op, memberships))
        return;

    // One grouped count for the whole list (the rule of CalcUnreadedContact).
    std::unordered_map<int64_t, uint32_t> unread;
    db::query* counts = op.Prepare("select subscriber_id, count(*) from messages where " +
                                   std::string(kUnreadContactsWhere) + " group by subscriber_id");
    if (counts == nullptr || counts->set(0, me) != SQLITE_OK)
        return;
    while (counts->step())
        unread[counts->get_int64(0)] = static_cast<uint32_t>(counts->get_int64(1));
    if (!op.RowsDone(*counts, "count the unread messages"))
        return;

    db::query* users = op.Prepare(std::string("select id, state, login, name, number from users where deleted is null "
                                              "order by ") +
                                  (by_name ? "name" : "cast(number as integer)"));
    if (users == nullptr)
        return;
    std::vector<Proto::Member> list;
    while (users->step())
    {
        const int64_t id = users->get_int64(0);
        const auto it = memberships.find(id);
        if (it == memberships.end())
            continue;
        std::vector<Proto::Group> member_groups;
        bool listed_group = false;
        for (int64_t g : it->second)
        {
            member_groups.emplace_back(g, false);
            listed_group = listed_group || group_ids.count(g) != 0;
        }
        // A user outside every known group is not shown.
        if (!listed_group)
            continue;
        Proto::Member member(id, static_cast<Proto::MemberState>(users->get_int32(1)), users->get_string(2),
                             users->get_string(3), users->get_string(4), member_groups);
        const auto count = unread.find(id);
        member.unreaded_count = count == unread.end() ? 0 : count->second;
        list.push_back(std::move(member));
    }
    if (!op.RowsDone(*users, "read the contacts"))
        return;
    contacts_ = std::move(list);
    SortContacts();
}

void Storage::SortContacts()
{
    std::lock_guard lock(mutex_);
    const bool by_name = static_cast<int32_t>(GetContactSortType()) == kSortByName;
    struct Key
    {
        uint32_t unread;
        int64_t number;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(contacts_.size());
    for (size_t i = 0; i < contacts_.size(); ++i)
        keys.push_back(Key{contacts_[i].unreaded_count, by_name ? 0 : NumberKey(contacts_[i].number), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.unread != b.unread)
            return a.unread > b.unread;
        if (by_name)
            return contacts_[a.index].name < contacts_[b.index].name;
        return a.number < b.number;
    });
    std::vector<Proto::Member> sorted;
    sorted.reserve(contacts_.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(contacts_[k.index]));
    contacts_ = std::move(sorted);
}

bool Storage::ChangeContactState(int64_t id, Proto::MemberState state)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "ChangeContactState");
    if (!op.Open() || !op.Begin())
        return false;
    if (!op.Exec("update users set state = ? where id = ?", {int64_t{static_cast<int32_t>(state)}, id},
                 "store the contact state") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    for (auto& c : contacts_)
    {
        if (c.id == id)
        {
            c.state = state;
            Notify(contact_receivers_, std::vector<Proto::Member>{c});
            break;
        }
    }
    return true;
}

bool Storage::DeleteContact(int64_t id)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "DeleteContact");
    if (!op.Open() || !op.Begin())
        return false;
    if (!op.Exec("update users set deleted = 1 where id = ?", {id}, "mark the contact deleted") ||
        !op.Exec("delete from client_groups where client_id = ?", {id}, "remove the group memberships") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    const auto it = std::find_if(contacts_.begin(), contacts_.end(), [&](const Proto::Member& c) { return c.id == id; });
    if (it != contacts_.end())
        contacts_.erase(it);
    Notify(contact_receivers_, std::vector<Proto::Member>{Proto::Member(id)});
    return true;
}

bool Storage::ClearContacts()
{
    std::lock_guard lock(mutex_);
    Op op(path_, "ClearContacts");
    if (!op.Open() || !op.Begin())
        return false;
    if (!op.Exec("delete from users", {}, "delete the contacts") || !op.Commit())
    {
        op.Rollback();
        return false;
    }
    contacts_.clear();
    return true;
}

Proto::CONTACT_LIST::SortType Storage::GetContactSortType()
{
    std::lock_guard lock(mutex_);
    if (contact_sort_type_ != 0)
        return static_cast<Proto::CONTACT_LIST::SortType>(contact_sort_type_);
    Op op(path_, "GetContactSortType");
    if (!op.Open())
        return static_cast<Proto::CONTACT_LIST::SortType>(kSortByNumber);
    db::query* q = op.Prepare("select value from settings where key='users_sort_type'");
    if (q == nullptr)
        return static_cast<Proto::CONTACT_LIST::SortType>(kSortByNumber);
    const bool row = q->step();
    if (!row && q->get_step_result() != SQLITE_DONE)
    {
        op.Fail("read the contact order");
        return static_cast<Proto::CONTACT_LIST::SortType>(kSortByNumber);
    }
    contact_sort_type_ = row && q->get_string(0) == "0" ? kSortByName : kSortByNumber;
    return static_cast<Proto::CONTACT_LIST::SortType>(contact_sort_type_);
}

bool Storage::GetShowNumbers()
{
    std::lock_guard lock(mutex_);
    if (show_numbers_ != -1)
        return show_numbers_ == 1;
    Op op(path_, "GetShowNumbers");
    if (!op.Open())
        return true;
    db::query* q = op.Prepare("select value from settings where key='show_number_on_contact_list'");
    if (q == nullptr)
        return true;
    const bool row = q->step();
    if (!row && q->get_step_result() != SQLITE_DONE)
    {
        op.Fail("read the number setting");
        return true;
    }
    show_numbers_ = row && q->get_string(0) == "0" ? 0 : 1;
    return show_numbers_ == 1;
}

// ---------------------------------------------------------------------------------------
// Groups

bool Storage::WriteGroups(const std::vector<Proto::Group>& groups, std::vector<Proto::Group>& accepted)
{
    Op op(path_, "UpdateGroups");
    if (!op.Open() || !op.Begin())
        return false;
    auto fail = [&] {
        op.Rollback();
        return false;
    };
    if (groups_clear_armed_ && !op.Exec("delete from groups", {}, "delete the groups"))
        return fail();

    for (const auto& group : groups)
    {
        // Tag and name are required by the table; such a record can only be refused.
        if (!group.deleted && (group.tag.empty() || group.name.empty()))
        {
            LogError("UpdateGroups", "group " + std::to_string(group.id) + " without tag or name dropped");
            continue;
        }
        db::query* exists = op.Prepare("select id from groups where id = ?");
        if (exists == nullptr || exists->set(0, group.id) != SQLITE_OK)
            return fail();
        const bool stored = exists->step();
        if (!stored && exists->get_step_result() != SQLITE_DONE)
        {
            op.Fail("look the group up");
            return fail();
        }
        exists->reset();

        if (stored || !group.deleted)
        {
            std::string columns, values;
            SQLValues binds;
            if (!group.deleted)
            {
                AddSQLValue("id", group.id, columns, values, binds, stored, true);
                AddSQLValue("parent_id", group.parent_id, columns, values, binds, stored, false);
                AddSQLValue("tag", std::string_view(group.tag), columns, values, binds, stored);
                AddSQLValue("name", std::string_view(group.name), columns, values, binds, stored);
                AddSQLValue("owner_id", group.owner_id, columns, values, binds, stored, true);
                AddSQLValue("grants", group.grants, columns, values, binds, stored, true);
            }
            AddSQLValue("deleted", group.deleted, columns, values, binds, stored, true);
            if (stored)
                binds.emplace_back(group.id);
            db::query* write = op.Prepare(BuildWrite("groups", std::move(columns), std::move(values), stored, "id"));
            if (write == nullptr || !op.Bind(*write, binds))
                return fail();
            const auto result = op.Run(*write, "store the group", true);
            if (result == Op::Result::Rejected)
            {
                LogError("UpdateGroups", "group " + std::to_string(group.id) + " not stored (" + op.last_error() + ")");
                continue;
            }
            if (result != Op::Result::Done)
                return fail();
        }
        accepted.push_back(group);
    }
    if (!op.Commit())
        return false;
    groups_clear_armed_ = false;
    return true;
}

bool Storage::UpdateGroups(const std::vector<Proto::Group>& groups)
{
    std::lock_guard lock(mutex_);
    std::vector<Proto::Group> accepted;
    accepted.reserve(groups.size());
    if (!WriteGroups(groups, accepted))
        return false;
    LoadGroups();
    Notify(group_receivers_, accepted.size() == groups.size() ? groups : accepted);
    return true;
}

void Storage::ClearGroups()
{
    std::lock_guard lock(mutex_);
    groups_clear_armed_ = true;
}

bool Storage::ReplaceGroups(const std::vector<Proto::Group>& groups)
{
    std::lock_guard lock(mutex_);
    ClearGroups();
    return UpdateGroups(groups);
}

void Storage::LoadGroups()
{
    std::lock_guard lock(mutex_);
    groups_.clear();
    group_index_.clear();
    db::connection conn(db::dbms::sqlite, path_);
    if (!conn.is_ok())
    {
        LogError("LoadGroups", std::string("cannot open the database (") + conn.get_error_message() + ")");
        return;
    }
    std::vector<Proto::Group> tree;
    if (GetChildGroups(conn, 0, -1, tree))
        groups_ = std::move(tree);
    group_index_.clear();
    for (size_t i = 0; i < groups_.size(); ++i)
        group_index_.emplace(groups_[i].id, i);
}

Proto::Group* Storage::FindGroup(int64_t id)
{
    const auto it = group_index_.find(id);
    return it == group_index_.end() ? nullptr : &groups_[it->second];
}

bool Storage::ChangeGroupRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    Proto::Group* group = FindGroup(id);
    if (group == nullptr)
        return false;
    const bool rolled = !group->rolled;
    Op op(path_, "ChangeGroupRolled");
    if (!op.Open() || !op.Begin())
        return false;
    // The row may already be there: GetAbsentContacts unfolds groups in memory only.
    if (!op.Exec(rolled ? "insert or ignore into group_rolled (id) values (?)" : "delete from group_rolled where id = ?",
                 {id}, "store the folded state") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    group->rolled = rolled;
    return true;
}

bool Storage::IsGroupRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    // Walk up the ancestors; a chain is at most as long as the list.
    for (size_t steps = 0; steps <= groups_.size(); ++steps)
    {
        const Proto::Group* group = FindGroup(id);
        if (group == nullptr)
            return false;
        if (group->rolled)
            return true;
        if (group->parent_id == 0)
            return false;
        id = group->parent_id;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Conferences

bool Storage::UpdateConferences(const std::vector<Proto::Conference>& conferences)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "UpdateConferences");
    if (!op.Open() || !op.Begin())
        return false;
    auto fail = [&] {
        op.Rollback();
        return false;
    };

    std::vector<const Proto::Conference*> stored_list;
    stored_list.reserve(conferences.size());
    for (const auto& conference : conferences)
    {
        if (!conference.deleted && (conference.tag.empty() || conference.name.empty()))
        {
            LogError("UpdateConferences",
                     "conference " + std::to_string(conference.id) + " without tag or name dropped");
            continue;
        }
        // Each conference is all or nothing: its row and its member rows.
        if (!op.Exec("savepoint conference", {}, "start a savepoint"))
            return fail();
        auto refuse = [&](const std::string& why) {
            LogError("UpdateConferences", "conference " + std::to_string(conference.id) + " not stored (" + why + ")");
            return op.Exec("rollback to conference", {}, "roll the conference back") &&
                   op.Exec("release conference", {}, "release the savepoint");
        };

        db::query* exists = op.Prepare("select id from conferences where id = ?");
        if (exists == nullptr || exists->set(0, conference.id) != SQLITE_OK)
            return fail();
        const bool stored = exists->step();
        if (!stored && exists->get_step_result() != SQLITE_DONE)
        {
            op.Fail("look the conference up");
            return fail();
        }
        exists->reset();

        Op::Result result = Op::Result::Done;
        if (conference.deleted)
        {
            if (stored)
                result = op.Exec("update conferences set deleted = 1 where id = ?", {conference.id},
                                 "mark the conference deleted")
                             ? Op::Result::Done
                             : Op::Result::Failed;
        }
        else
        {
            // A tag still held by a conference the server removed earlier is free again.
            if (!op.Exec("delete from conferences where tag = ? and id != ? and deleted is not null",
                         {conference.tag, conference.id}, "free the conference tag"))
                return fail();
            std::string columns, values;
            SQLValues binds;
            AddSQLValue("id", conference.id, columns, values, binds, stored, true);
            AddSQLValue("tag", std::string_view(conference.tag), columns, values, binds, stored);
            AddSQLValue("name", std::string_view(conference.name), columns, values, binds, stored);
            AddSQLValue("descr", std::string_view(conference.descr), columns, values, binds, stored);
            AddSQLValue("founder_id", conference.founder_id, columns, values, binds, stored, true);
            AddSQLValue("type", static_cast<int>(conference.type), columns, values, binds, stored, true);
            AddSQLValue("grants", conference.grants, columns, values, binds, stored, true);
            AddSQLValue("duration", static_cast<int64_t>(conference.duration), columns, values, binds, stored, true);
            AddSQLValue("connect_members", conference.connect_members, columns, values, binds, stored, true);
            AddSQLValue("deleted", false, columns, values, binds, stored, true);
            if (stored)
                binds.emplace_back(conference.id);
            db::query* write =
                op.Prepare(BuildWrite("conferences", std::move(columns), std::move(values), stored, "id"));
            if (write == nullptr || !op.Bind(*write, binds))
                return fail();
            result = op.Run(*write, "store the conference", true);
        }
        if (result == Op::Result::Rejected)
        {
            if (!refuse(op.last_error()))
                return fail();
            continue;
        }
        if (result != Op::Result::Done)
            return fail();

        if (!op.Exec("delete from conference_members where conference_id = ?", {conference.id},
                     "replace the conference members"))
            return fail();
        std::unordered_set<int64_t> seen;
        for (const auto& member : conference.members)
        {
            // A member named twice keeps its first entry (the key is the pair of ids).
            if (!seen.insert(member.id).second)
                continue;
            if (!op.Exec("insert into conference_members (conference_id, user_id, grants) values (?, ?, ?)",
                         {conference.id, member.id, int64_t{member.grants}}, "store a conference member"))
                return fail();
        }
        if (!op.Exec("release conference", {}, "release the savepoint"))
            return fail();
        stored_list.push_back(&conference);
    }
    if (!op.Commit())
        return false;

    const int64_t me = GetMyClientId();
    std::vector<std::string> added;
    for (const Proto::Conference* c : stored_list)
    {
        auto by_id = [&](const Proto::Conference& x) { return x.id == c->id; };
        if (c->deleted)
        {
            const auto it = std::find_if(conferences_.begin(), conferences_.end(), by_id);
            if (it != conferences_.end())
                conferences_.erase(it);
            continue;
        }
        const auto it = std::find_if(conferences_.begin(), conferences_.end(),
                                     [&](const Proto::Conference& x) { return x.tag == c->tag; });
        const bool deactivated = (c->grants & Proto::ConferenceOption::DeactivateConference) != 0;
        if (it != conferences_.end())
        {
            const bool rolled = it->rolled;
            const uint32_t unread = it->unreaded_count;
            *it = *c;
            it->rolled = rolled;
            it->unreaded_count = unread;
        }
        else if (!deactivated || c->founder_id == me)
        {
            conferences_.push_back(*c);
            // Folded exactly when the file says so, as a load would show it.
            bool rolled = false;
            if (db::query* q = op.Prepare("select id from conference_rolled where id = ?");
                q != nullptr && q->set(0, c->id) == SQLITE_OK)
            {
                op.Lookup(*q, rolled, "read the folded state");
                // A found row keeps the read open; the notices below write on a connection
                // of their own, which would wait for it and fail as locked.
                q->reset();
            }
            conferences_.back().rolled = rolled;
            added.push_back(c->tag);
        }
        else
        {
            const auto old = std::find_if(conferences_.begin(), conferences_.end(), by_id);
            if (old != conferences_.end())
                conferences_.erase(old);
        }
    }

    if (stored_list.size() == conferences.size())
    {
        Notify(conference_receivers_, conferences);
    }
    else
    {
        std::vector<Proto::Conference> copy;
        copy.reserve(stored_list.size());
        for (const Proto::Conference* c : stored_list)
            copy.push_back(*c);
        Notify(conference_receivers_, copy);
    }

    if (!added.empty())
    {
        std::vector<Proto::Message> notices;
        notices.reserve(added.size());
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (const auto& tag : added)
        {
            notices.emplace_back(GUID(), now, Proto::MessageType::ConferenceNotice, 0, "", 0, "", 0, "", tag, "",
                                 Proto::MessageStatus::Created, kAddedToConference, 0, Proto::CallResult::Undefined,
                                 "", "", "");
        }
        UpdateMessages(notices);
    }
    return true;
}

void Storage::LoadConferences()
{
    std::lock_guard lock(mutex_);
    conferences_.clear();
    const int64_t me = GetMyClientId();
    Op op(path_, "LoadConferences");
    if (!op.Open())
        return;

    std::unordered_map<int64_t, std::vector<int64_t>> memberships;
    if (!ReadMemberships(op, memberships))
        return;
    std::unordered_map<std::string, uint32_t> unread;
    if (me != 0)
    {
        db::query* counts = op.Prepare("select conference_tag, count(*) from messages where " +
                                       std::string(kUnreadConferencesWhere) + " group by conference_tag");
        if (counts == nullptr || counts->set(0, me) != SQLITE_OK)
            return;
        while (counts->step())
            unread[counts->get_string(0)] = static_cast<uint32_t>(counts->get_int64(1));
        if (!op.RowsDone(*counts, "count the unread messages"))
            return;
    }

    db::query* members = op.Prepare("select user_id, grants from conference_members where conference_id = ?");
    db::query* user = op.Prepare("select state, login, name, number from users where id = ?");
    db::query* rolled = op.Prepare("select id from conference_rolled where id = ?");
    db::query* rows = op.Prepare("select id, tag, name, descr, founder_id, type, grants, duration, connect_members "
                                 "from conferences where deleted is null order by name");
    if (members == nullptr || user == nullptr || rolled == nullptr || rows == nullptr)
        return;

    std::vector<Proto::Conference> list;
    while (rows->step())
    {
        const int64_t id = rows->get_int64(0);
        const uint32_t grants = static_cast<uint32_t>(rows->get_int64(6));
        const int64_t founder_id = rows->get_int64(4);
        if ((grants & Proto::ConferenceOption::DeactivateConference) != 0 && founder_id != me)
            continue;

        std::vector<Proto::Member> people;
        if (members->set(0, id) != SQLITE_OK)
            return;
        while (members->step())
        {
            const int64_t user_id = members->get_int64(0);
            const uint32_t member_grants = static_cast<uint32_t>(members->get_int64(1));
            Proto::MemberState state = Proto::MemberState::Undefined;
            std::string login, name, number;
            bool found = false;
            if (user->set(0, user_id) != SQLITE_OK || !op.Lookup(*user, found, "read a conference member"))
                return;
            if (found)
            {
                state = static_cast<Proto::MemberState>(user->get_int32(0));
                login = user->get_string(1);
                name = user->get_string(2);
                number = user->get_string(3);
            }
            user->reset();
            std::vector<Proto::Group> member_groups;
            if (const auto it = memberships.find(user_id); it != memberships.end())
                for (int64_t g : it->second)
                    member_groups.emplace_back(g, false);
            people.emplace_back(user_id, state, login, name, number, member_groups, member_grants);
        }
        if (!op.RowsDone(*members, "read the conference members"))
            return;
        members->reset();

        bool is_rolled = false;
        if (rolled->set(0, id) != SQLITE_OK || !op.Lookup(*rolled, is_rolled, "read the folded state"))
            return;
        rolled->reset();

        Proto::Conference conference(id, rows->get_string(1), rows->get_string(2), rows->get_string(3), "",
                                     founder_id, static_cast<Proto::ConferenceType>(rows->get_int32(5)), grants,
                                     static_cast<uint64_t>(rows->get_int64(7)), people, rows->get_int64(8) != 0,
                                     false, false, is_rolled);
        const auto count = unread.find(conference.tag);
        conference.unreaded_count = count == unread.end() ? 0 : count->second;
        list.push_back(std::move(conference));
    }
    if (!op.RowsDone(*rows, "read the conferences"))
        return;
    conferences_ = std::move(list);
    SortConferences();
}

void Storage::SortConferences()
{
    std::lock_guard lock(mutex_);
    std::stable_sort(conferences_.begin(), conferences_.end(),
                     [](const Proto::Conference& a, const Proto::Conference& b) { return a.name < b.name; });
    std::stable_sort(conferences_.begin(), conferences_.end(),
                     [](const Proto::Conference& a, const Proto::Conference& b) {
                         return a.unreaded_count > b.unreaded_count;
                     });
}

Proto::Conference Storage::GetConference(std::string_view tag)
{
    std::lock_guard lock(mutex_);
    for (const auto& c : conferences_)
        if (c.tag == tag)
            return c;
    return Proto::Conference();
}

bool Storage::ChangeConferenceRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(conferences_.begin(), conferences_.end(),
                                 [&](const Proto::Conference& c) { return c.id == id; });
    if (it == conferences_.end())
        return false;
    const bool rolled = !it->rolled;
    Op op(path_, "ChangeConferenceRolled");
    if (!op.Open() || !op.Begin())
        return false;
    if (!op.Exec(rolled ? "insert or ignore into conference_rolled (id) values (?)"
                        : "delete from conference_rolled where id = ?",
                 {id}, "store the folded state") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    it->rolled = rolled;
    return true;
}

bool Storage::IsConferenceRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    for (const auto& c : conferences_)
        if (c.id == id)
            return c.rolled;
    return false;
}

} // namespace Storage
