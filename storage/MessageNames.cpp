/*
 * Fills in the names of a message from its ids and conference tag, using two statements prepared
 * once and run again for each lookup; an unknown id or tag leaves the name as it was and is no
 * failure.
 */
#include "storage/MessageNames.h"

namespace Storage::detail
{

MessageNames::MessageNames(Op& op)
    : op_(op), user_(op.Prepare("select name from users where id = ?")),
      conference_(op.Prepare("select name from conferences where tag = ?"))
{
}

bool MessageNames::Fill(Proto::Message& m)
{
    return user_ != nullptr && conference_ != nullptr && User(m.author_id, m.author_name) &&
           User(m.sender_id, m.sender_name) && User(m.subscriber_id, m.subscriber_name) &&
           Conference(m.conference_tag, m.conference_name);
}

bool MessageNames::User(int64_t id, std::string& name)
{
    bool found = false;
    if (user_->set(0, id) != SQLITE_OK || !op_.Lookup(*user_, found, "look a name up"))
        return false;
    if (found)
        name = user_->get_string(0);
    // The next call binds this same statement again, and SQLite refuses a bind on a statement that
    // returned a row and was not reset.
    user_->reset();
    return true;
}

bool MessageNames::Conference(const std::string& tag, std::string& name)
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

} // namespace Storage::detail
