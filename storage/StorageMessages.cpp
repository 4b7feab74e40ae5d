// Messages in the store: one page of a chat in memory, every message in the file, and
// the unread counts.

#include "storage/Storage.h"

#include "storage/DBSchema.h"
#include "storage/MessageNames.h"
#include "storage/StoreHelpers.h"
#include "storage/StoreOp.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace Storage
{

using namespace detail;

namespace
{

// The row id of a stored message, 0 when it cannot be read (it then sorts last in its second).
int64_t RowOf(Op& op, const std::string& guid)
{
    db::query* q = op.Prepare("select id from messages where guid = ?");
    bool found = false;
    if (q == nullptr || q->set(0, std::string_view(guid)) != SQLITE_OK || !op.Lookup(*q, found, "read a message's row") ||
        !found)
        return 0;
    return q->get_int64(0);
}

} // namespace

int64_t Storage::ConversationOf(const Proto::Message& m)
{
    std::lock_guard lock(mutex_);
    if (!m.conference_tag.empty())
        return 0;
    const int64_t me = GetMyClientId();
    // Written to the user: the conversation is the sender's (the rule of kConversation).
    if (me != 0 && m.subscriber_id == me)
        return m.sender_id != 0 ? m.sender_id : m.author_id;
    return m.subscriber_id;
}

bool Storage::BelongsToPage(const Proto::Message& m)
{
    if (!page_conference_.empty())
        return page_conference_ == m.conference_tag;
    if (page_contact_ == 0)
        return false;
    // The rule the page is read by (LoadMessages), conference tag or not: a one-to-one call's
    // notices name the call's conference and still belong to the partner's chat, where a
    // reload shows them.
    const int64_t me = GetMyClientId();
    const int64_t conversation =
        me != 0 && m.subscriber_id == me ? (m.sender_id != 0 ? m.sender_id : m.author_id) : m.subscriber_id;
    return conversation == page_contact_;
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
        page_rows_.insert(page_rows_.begin(), RowOf(op, message.guid));
        page_joined_.insert(message.guid);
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

    // The file holds every stored message now; the page follows, in the file's order (by time,
    // then by the order the rows were stored), so that a reload shows it alike.
    bool page_changed = false;
    std::unordered_map<std::string, size_t> on_page;
    for (size_t i = 0; i < messages_.size(); ++i)
        on_page.emplace(messages_[i].guid, i);
    std::vector<Proto::Message> fresh;
    std::unordered_map<std::string, size_t> fresh_index;
    for (const Proto::Message* m : stored)
    {
        const bool belongs = BelongsToPage(*m);
        if (!belongs && static_cast<int32_t>(m->status) != kStatusRead)
            continue;
        Proto::Message* target = nullptr;
        if (const auto it = on_page.find(m->guid); it != on_page.end())
            target = &messages_[it->second];
        else if (const auto f = fresh_index.find(m->guid); f != fresh_index.end())
            target = &fresh[f->second];
        if (target == nullptr)
        {
            // A read mark of another conversation changes nothing here: adding it would
            // put a stranger's (or an empty) message on the open page.
            if (!belongs)
                continue;
            fresh_index.emplace(m->guid, fresh.size());
            fresh.push_back(*m);
            page_joined_.insert(m->guid);
            page_changed = true;
            continue;
        }
        Proto::Message& p = *target;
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
        for (auto& m : fresh)
        {
            const int64_t row = RowOf(op, m.guid);
            messages_.push_back(std::move(m));
            page_rows_.push_back(row);
        }
        // Where the next part starts stays where the reading got to: a message stamped older
        // than the page's oldest (another client's clock) must not make it skip the ones between.
        // Such a message is not shown above that point either: the next parts come after
        // it, so it would stand between two of them, above newer messages; and one the page
        // showed, stamped anew below that point, would be read a second time. It leaves the
        // page, and the part that reaches its place brings it.
        const auto read_past = [&](std::size_t i) {
            return page_read_any_ && (messages_[i].dt < page_read_dt_ ||
                                      (messages_[i].dt == page_read_dt_ && page_rows_[i] < page_read_id_));
        };
        std::vector<std::size_t> order;
        order.reserve(messages_.size());
        for (std::size_t i = 0; i < messages_.size(); ++i)
        {
            if (!read_past(i))
                order.push_back(i);
            else
                page_joined_.erase(messages_[i].guid);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (messages_[a].dt != messages_[b].dt)
                return messages_[a].dt > messages_[b].dt;
            return page_rows_[a] > page_rows_[b];
        });
        std::vector<Proto::Message> page;
        std::vector<int64_t> rows;
        page.reserve(order.size());
        rows.reserve(order.size());
        for (const std::size_t i : order)
        {
            page.push_back(std::move(messages_[i]));
            rows.push_back(page_rows_[i]);
        }
        messages_ = std::move(page);
        page_rows_ = std::move(rows);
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
    page_rows_.clear();
    page_contact_ = contact_id;
    page_conference_ = std::string(conference_tag);
    page_size_ = page_size;
    page_read_any_ = false;
    page_read_dt_ = 0;
    page_read_id_ = 0;
    page_joined_.clear();
    return LoadPart(before, false);
}

uint32_t Storage::LoadMessages(int64_t before)
{
    std::lock_guard lock(mutex_);
    return LoadPart(before, false);
}

uint32_t Storage::LoadNextMessages(int page_size)
{
    std::lock_guard lock(mutex_);
    page_size_ = page_size > 0 ? static_cast<uint32_t>(page_size) : 0;
    return LoadPart(0, true);
}

uint32_t Storage::LoadPart(int64_t before, bool after_read)
{
    Op op(path_, "LoadMessages");
    if (!op.Open())
        return 0;

    // Parts are cut by time and then by row id, newest first. A part that went on from the
    // oldest time alone would lose the messages of that second the limit left out.
    std::string sql = "select " + std::string(kMessageColumns) + ", id from messages";
    std::string where;
    SQLValues binds;
    if (after_read && page_read_any_)
    {
        where = "(dt, id) < (?, ?)";
        binds.emplace_back(page_read_dt_);
        binds.emplace_back(page_read_id_);
    }
    else if (before != 0)
    {
        where = "dt < ?";
        binds.emplace_back(before);
    }
    if (page_contact_ != 0)
    {
        // The contact's conversation: the rule of kConversation with plain placeholders, as
        // the bounds before it take the first ones.
        where += std::string(where.empty() ? "" : " and ") +
                 "(case when subscriber_id = ? then coalesce(sender_id, author_id) else subscriber_id end) = ?";
        binds.emplace_back(GetMyClientId());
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
        // The messages that joined the page may come up among the rows and are skipped: a
        // part still brings `page_size_` others when there are so many.
        sql += " limit ? offset 0";
        binds.emplace_back(static_cast<int64_t>(page_size_ + page_joined_.size()));
    }

    db::query* rows = op.Prepare(sql);
    MessageNames names(op);
    if (rows == nullptr || !op.Bind(*rows, binds))
        return 0;

    std::vector<Proto::Message> part;
    std::vector<int64_t> part_rows;
    std::vector<std::string> met; // joined messages read past
    bool read_any = false;
    int64_t read_dt = 0;
    int64_t read_id = 0;
    const auto full = [&] { return page_size_ != 0 && part.size() >= page_size_; };
    while (!full() && rows->step())
    {
        read_any = true;
        read_dt = rows->get_int64(1);
        read_id = rows->get_int64(13);
        std::string guid = rows->get_string(0);
        if (page_joined_.count(guid) != 0)
        {
            met.push_back(std::move(guid));
            continue;
        }
        part.push_back(ReadMessageRow(*rows));
        part_rows.push_back(read_id);
        if (!names.Fill(part.back()))
            return 0;
    }
    if (!full() && !op.RowsDone(*rows, "read the messages"))
        return 0;

    if (read_any)
    {
        page_read_any_ = true;
        page_read_dt_ = read_dt;
        page_read_id_ = read_id;
    }
    // Read past once, never met again: the next parts start after them.
    for (const auto& guid : met)
        page_joined_.erase(guid);
    for (auto& m : part)
        messages_.push_back(std::move(m));
    page_rows_.insert(page_rows_.end(), part_rows.begin(), part_rows.end());
    return static_cast<uint32_t>(part.size());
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
    for (const auto& c : *contacts_)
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
    std::unordered_map<int64_t, uint32_t> counts;
    if (!op.Open() || !CountUnreadContacts(op, me, counts))
        return;
    for (auto& c : EditContacts())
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
    if (q.prepare("select count(*) from messages where " + std::string(kUnreadContactsWhere) + " and " +
                  std::string(kConversation) + " = ?2") != SQLITE_OK ||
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

} // namespace Storage
