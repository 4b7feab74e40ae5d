#include "storage/StoreHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Storage::detail
{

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

bool CountUnreadContacts(Op& op, int64_t me, std::unordered_map<int64_t, uint32_t>& out)
{
    db::query* q = op.Prepare("select " + std::string(kConversation) + ", count(*) from messages where " +
                              std::string(kUnreadContactsWhere) + " group by 1");
    if (q == nullptr)
        return false;
    if (q->set(0, me) != SQLITE_OK)
        return op.Fail("bind a value");
    while (q->step())
        out[q->get_int64(0)] = static_cast<uint32_t>(q->get_int64(1));
    return op.RowsDone(*q, "count the unread messages");
}

void SortContactList(std::vector<Proto::Member>& list, bool by_name)
{
    struct Key
    {
        uint32_t unread;
        int64_t number;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        keys.push_back(Key{list[i].unreaded_count, by_name ? 0 : NumberKey(list[i].number), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.unread != b.unread)
            return a.unread > b.unread;
        if (by_name)
            return list[a.index].name < list[b.index].name;
        return a.number < b.number;
    });
    std::vector<Proto::Member> sorted;
    sorted.reserve(list.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(list[k.index]));
    list = std::move(sorted);
}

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

} // namespace Storage::detail
