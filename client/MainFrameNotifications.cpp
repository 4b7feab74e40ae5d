// New chat messages: the store reports every change of its messages; the main window compares
// each contact's and each conference's count of unread messages with the count it saw last
// and, when one of them grew, plays the new-message sound (and shows a tray notice with the
// total when the program is not in front). The changed messages themselves are not looked at.
// Counts are compared one by one, not as a total: a message that arrives while another
// conversation is being read (both counted in one check) leaves the total where it was, and
// it would go unannounced.
//
//   store (the thread that changed it) --emit MessagesNotice--> UI: count under the store's
//   lock --> one grew? ring 6 (+ tray notice) --> remember the counts
//
// UI thread only.

#include "client/MainFrame.h"

#include "app/UserInfo.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

void MainFrame::OnMessagesNotice()
{
    std::uint64_t total = 0;
    bool grew = false;
    std::map<std::int64_t, std::uint32_t> contacts;
    std::map<std::string, std::uint32_t, std::less<>> conferences;
    {
        std::lock_guard lock(storage_.Mutex());
        for (const Proto::Member& contact : storage_.GetContacts())
        {
            if (contact.unreaded_count == 0)
                continue;
            total += contact.unreaded_count;
            contacts[contact.id] = contact.unreaded_count; // one conversation, however many groups list it
        }
        for (const Proto::Conference& conference : storage_.GetConferences())
        {
            if (conference.unreaded_count == 0)
                continue;
            total += conference.unreaded_count;
            conferences[conference.tag] = conference.unreaded_count;
        }
    }
    for (const auto& [id, count] : contacts)
    {
        const auto seen = unread_of_contacts_.find(id);
        grew = grew || count > (seen == unread_of_contacts_.end() ? 0 : seen->second);
    }
    for (const auto& [tag, count] : conferences)
    {
        const auto seen = unread_of_conferences_.find(tag);
        grew = grew || count > (seen == unread_of_conferences_.end() ? 0 : seen->second);
    }
    if (!unread_counted_)
    {
        // What was unread before this run has been announced before, or will be read anyway.
        unread_counted_ = true;
        grew = false;
    }
    if (total != 0 && grew)
    {
        system_log_->info("MainFrame :: New messages, {0} unread", total);
        ringer_.Ring(Ringer::NewMessage);
        if (!Common::IsForegroundProcess() && tray_icon_)
            tray_icon_->show_message(lyr::locale("client", "title"),
                                     lyr::locale("message", "new_message_received") + std::to_string(total));
    }
    unread_of_contacts_ = std::move(contacts);
    unread_of_conferences_ = std::move(conferences);
}

} // namespace Client
