// What the chat pane does with messages: opening a contact's or a conference's chat, paging
// older messages in at the top, following the store's changes, sending, replying, the context
// menu, and read receipts.
//
//   store (writer's thread) --MessagesUpdatedCallback--> emit 11000 / 11001 --> ShowCount
//   SetUser / SetConference / paging --> emit 11002 --> SendReaded
//   SendMsg --> store.AddMessage (status 1) --> controller.DeliveryMessages --> server echo
//               (status 2) --> store.UpdateMessages --> 11001 --> the list shows the new icon

#include "client/contacts/ContentPanel.h"

#include "app/StorageGUID.h"
#include "app/Logger.h"
#include "app/UserInfo.h"
#include "client/common/ConferenceTitle.h"
#include "client/common/UserEvents.h"
#include "client/contacts/MessageText.h"
#include "toolkit/clipboard_tools.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/message.h"

#include <spdlog/spdlog.h>

#include <ctime>
#include <mutex>

namespace Client
{

namespace
{

constexpr uint32_t kPageSize = 20;
constexpr int kConversationReplyStripHeight = 60;

} // namespace

// ---- opening a conversation ---------------------------------------------------------------

void ContentPanel::SetUser(int64_t id, std::string_view name)
{
    if (!IsOpen() || id == 0 || id == open_contact_id_)
        return;
    OpenConversation(id, {}, name);
}

void ContentPanel::SetConference(std::string_view tag, std::string_view name)
{
    if (!IsOpen() || tag.empty() || tag == open_conference_tag_)
        return;
    OpenConversation(0, tag, name);
}

void ContentPanel::OpenConversation(int64_t id, std::string_view tag, std::string_view name)
{
    // A quote belongs to the chat it was taken from: sent into another one it would answer a
    // message nobody there has seen.
    if (ReplyOpen())
        CloseReply();
    DropPosts();
    {
        std::lock_guard lock(store_.Mutex());
        open_contact_id_ = id;
        open_contact_name_ = id != 0 ? std::string(name) : std::string();
        open_conference_tag_ = std::string(tag);
        open_conference_name_ = tag.empty() ? std::string() : std::string(name);
    }
    // A call's conference has no name: its title says what it is, not its random tag.
    title_text_->set_text(tag.empty() ? std::string(name) : ConferenceTitle(name));
    uint32_t n = 0;
    {
        std::lock_guard lock(store_.Mutex());
        n = store_.LoadMessages(0, id, tag, kPageSize);
    }
    message_list_->set_item_count(static_cast<int>(n));
    message_list_->scroll_to_end();
    if (n != 0)
        window_->emit_event(UserEventId::ChatSendReceipts, 0);
}

void ContentPanel::ListScrollCallback(lyr::scroll_state state, int)
{
    if (state != lyr::scroll_state::at_start)
        return;
    uint32_t n = 0;
    {
        std::lock_guard lock(store_.Mutex());
        n = store_.LoadNextMessages(static_cast<int>(kPageSize));
    }
    if (n == 0)
        return;
    // The older messages come in as items 0 to n - 1 and every item shown so far moves down
    // by n. The posts stay measured (they are found by guid, and the wrap width is the same)
    // and the list keeps their heights: only the new page is measured and asked for, however
    // long the chat already loaded is.
    message_list_->insert_items(0, static_cast<int>(n));
    // The newest of the older messages, right above the one that was first: the view stays
    // where the reader was, and the top can be reached again for the next page.
    message_list_->select_item(static_cast<int>(n) - 1);
    message_list_->make_selected_visible();
    // Receipts for the page that came in: the messages shown before had theirs.
    window_->emit_event(UserEventId::ChatSendReceipts, static_cast<int32_t>(n));
}

// ---- following the store ------------------------------------------------------------------

void ContentPanel::MessagesUpdatedCallback(Storage::MessageAction action, const std::vector<Proto::Message>& messages)
{
    // The store's writer's thread, with the store's mutex held: the open chat is read under
    // the same mutex the UI thread changes it with. A message added is told only when it went
    // into the open chat's page.
    if (action == Storage::MessageAction::Added && !messages.empty())
    {
        window_->emit_event(UserEventId::ChatAddedLocally, 0);
        return;
    }
    for (const auto& m : messages)
    {
        // A contact's message to the user names the user as subscriber: the store knows whose
        // conversation it is.
        const bool contact = open_contact_id_ != 0 && store_.ConversationOf(m) == open_contact_id_;
        const bool conference = !m.conference_tag.empty() && m.conference_tag == open_conference_tag_;
        if (contact || conference || m.status == Proto::MessageStatus::Readed)
        {
            window_->emit_event(action == Storage::MessageAction::Updated ? UserEventId::ChatFromServer
                                                                           : UserEventId::ChatAddedLocally,
                                0);
            return;
        }
    }
}

void ContentPanel::ShowCount(bool added_locally)
{
    const int old = message_list_->get_item_count();
    int n = 0;
    {
        std::lock_guard lock(store_.Mutex());
        n = static_cast<int>(store_.GetMessages().size());
    }
    message_list_->set_item_count(n);
    // A change of statuses alone repaints the list where the reader is and asks for nothing.
    if (added_locally ? n == 0 : n == old)
        return;
    message_list_->scroll_to_end();
    SendReaded();
}

void ContentPanel::ShowNewest()
{
    const int old = message_list_->get_item_count();
    int n = 0;
    {
        std::lock_guard lock(store_.Mutex());
        n = static_cast<int>(store_.GetMessages().size());
    }
    message_list_->set_item_count(n);
    message_list_->scroll_to_end();
    if (n != old)
        SendReaded();
}

// ---- read receipts ------------------------------------------------------------------------

void ContentPanel::SendReaded(std::size_t oldest)
{
    if (!Common::IsForegroundProcess())
        return;
    const int64_t me = controller_.GetMyClientId();
    std::vector<Proto::Message> contact_receipts;
    std::vector<Proto::Message> conference_receipts;
    {
        std::lock_guard lock(store_.Mutex());
        const auto& page = store_.GetMessages();
        // The page is newest first: the oldest messages are its last ones.
        const std::size_t from = oldest == 0 || oldest > page.size() ? 0 : page.size() - oldest;
        for (auto it = page.begin() + static_cast<std::ptrdiff_t>(from); it != page.end(); ++it)
        {
            const Proto::Message& m = *it;
            if ((m.sender_id == me && m.type != Proto::MessageType::AnyAuthor) ||
                static_cast<int32_t>(m.status) > static_cast<int32_t>(Proto::MessageStatus::Delivered))
                continue;
            Proto::Message receipt;
            receipt.guid = m.guid;
            receipt.status = Proto::MessageStatus::Readed;
            if (m.conference_tag.empty())
                contact_receipts.push_back(std::move(receipt));
            else if (m.conference_tag == open_conference_tag_)
                conference_receipts.push_back(std::move(receipt));
        }
    }
    if (!contact_receipts.empty())
    {
        store_.UpdateMessages(contact_receipts);
        controller_.DeliveryMessages(contact_receipts);
    }
    // Who read a conference's messages is nobody else's business: kept here only.
    if (!conference_receipts.empty())
        store_.UpdateMessages(conference_receipts);
}

// ---- sending ------------------------------------------------------------------------------

void ContentPanel::SendMsg()
{
    // Without a chat there is nobody to send to: a message to subscriber 0 would be stored
    // and offered to the server again at every logon.
    if (open_contact_id_ == 0 && open_conference_tag_.empty())
        return;
    const std::string text = TrimMessageText(input_->text());
    if (text.empty())
        return;

    const std::string body = ReplyOpen() ? WriteReplyMessageJSON(replied_, text) : WriteSimpleMessageJSON(text);

    Proto::Message record;
    record.guid = Storage::GUID();
    record.dt = static_cast<int64_t>(std::time(nullptr));
    record.type = Proto::MessageType::Text;
    record.author_id = controller_.GetMyClientId();
    record.sender_id = record.author_id;
    record.author_name = controller_.GetMyClientName();
    record.sender_name = record.author_name;
    record.subscriber_id = open_contact_id_;
    record.subscriber_name = open_contact_name_;
    record.conference_tag = open_conference_tag_;
    record.conference_name = open_conference_name_;
    record.status = Proto::MessageStatus::Created;
    record.text = std::move(body);

    // What the store refused exists nowhere else: the typed text and the quote stay where the
    // user can send them again.
    if (!store_.AddMessage(record))
    {
        Common::FetchLogger("Error")->error("ContentPanel::SendMsg :: the store did not take the message to {0}",
                                    open_conference_tag_.empty() ? std::to_string(open_contact_id_)
                                                                 : open_conference_tag_);
        ShowError("message_not_stored");
        return;
    }
    if (ReplyOpen())
        CloseReply();
    // Not sent now (the link is down), it keeps status 1 and leaves after the next logon.
    controller_.DeliveryMessages({record});
    input_->set_text("");
}

void ContentPanel::ShowError(std::string_view key)
{
    if (!message_)
        message_ = std::make_shared<lyr::message>(window_, true, nullptr);
    message_->show(lyr::locale("message", key), lyr::locale("message", "title_error"), lyr::message_icon::alert,
                   lyr::message_button::ok, {});
}

// ---- replies ------------------------------------------------------------------------------

void ContentPanel::ReplyMessage(const Proto::Message& message)
{
    const int upper = ListBottom();
    if (!ReplyOpen())
        bottom_height_ += kConversationReplyStripHeight;
    // Open for the layout: the strip's controls are placed and the input moves below them.
    replied_ = message;
    LayoutReply(true, upper);
    reply_image_->show();
    reply_author_->show();
    reply_quote_->show();
    close_reply_button_->show();

    reply_author_->set_text(message.author_name);
    std::string shown;
    ParseMessageJSON(message.text, shown, nullptr, nullptr);
    std::string quote;
    if (!shown.empty() && measuring_surface_)
    {
        const lyr::rect place = reply_quote_->position();
        quote = QuoteText(shown, place.width(), place.height(), *measuring_surface_);
    }
    // An empty quote replaces the previous one rather than leaving it under a new author.
    reply_quote_->set_text(quote);
}

void ContentPanel::CloseReply()
{
    if (!ReplyOpen())
        return;
    const int upper = ListBottom();
    reply_image_->hide();
    reply_author_->hide();
    reply_quote_->hide();
    close_reply_button_->hide();
    bottom_height_ -= kConversationReplyStripHeight;
    replied_.Clear();
    LayoutReply(false, upper);
}

// ---- context menu -------------------------------------------------------------------------

void ContentPanel::RightClickItem(int item, int x, int y)
{
    if (item < 0 || !measuring_surface_)
        return;
    Proto::Message m;
    {
        std::lock_guard lock(store_.Mutex());
        const auto& page = store_.GetMessages();
        const int n = static_cast<int>(page.size());
        if (item >= n)
            return;
        m = page[static_cast<std::size_t>(n - 1 - item)];
    }
    // Each action works on this copy: the page may change while the menu is open. Deleting is
    // not offered, since nothing deletes messages.
    std::vector<lyr::menu_item> items(2);
    items[0].id = 0;
    items[0].text = lyr::locale("content_panel", "reply");
    items[0].click = [this, m](int) { ReplyMessage(m); };
    items[1].id = 1;
    items[1].text = lyr::locale("content_panel", "copy");
    items[1].click = [this, m](int) { CopyMessage(m); };
    context_menu_->set_items(items);
    context_menu_->show_on_point(x, y);
}

void ContentPanel::CopyMessage(const Proto::Message& message)
{
    std::string shown;
    ParseMessageJSON(message.text, shown, nullptr, nullptr);
    lyr::clipboard_put(shown, window_->context());
}

void ContentPanel::DeleteMessage(const Proto::Message&)
{
}

} // namespace Client
