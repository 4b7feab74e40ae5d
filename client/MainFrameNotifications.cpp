// New chat messages: the store reports every change of its messages; the main window compares
// the total of unread messages over all contacts and conferences with the total it saw last
// and, when it grew, plays the new-message sound (and shows a tray notice when the program is
// not in front). The changed messages themselves are not looked at.
//
//   store (the thread that changed it) --emit MessagesNotice--> UI: count under the store's
//   lock --> grew? ring 6 (+ tray notice) --> remember the total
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
    {
        std::lock_guard lock(storage_.Mutex());
        for (const Proto::Member& contact : storage_.GetContacts())
            total += contact.unreaded_count;
        for (const Proto::Conference& conference : storage_.GetConferences())
            total += conference.unreaded_count;
    }
    if (!unread_counted_)
    {
        // What was unread before this run has been announced before, or will be read anyway.
        unread_counted_ = true;
        unread_total_ = total;
    }
    if (total != 0 && total > unread_total_)
    {
        system_log_->info("MainFrame :: New messages, {0} unread", total);
        ringer_.Ring(Ringer::NewMessage);
        if (!Common::IsForegroundProcess() && tray_icon_)
            tray_icon_->show_message(lyr::locale("client", "title"),
                                     lyr::locale("message", "new_message_received") + std::to_string(total));
    }
    unread_total_ = total;
}

} // namespace Client
