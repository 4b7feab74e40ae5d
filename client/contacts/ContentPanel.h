#pragma once

// The chat pane: the title of the open contact or conference, its message history as an
// owner-drawn list of bubbles, a multi-line input with a send button, a reply strip above the
// input and a context menu on messages. It lives docked inside the main window (pinned) or in
// a window of its own, and in the main window takes either the space right of the list panel
// (standby) or a user-sized strip at the right edge beside the renderer grid (conferencing).
//
//   store writer's thread: store --MessagesUpdatedCallback--> emit_event 11000 / 11001
//   UI thread: ReceiveEvents --> list item count, scrolling, read receipts (SendReaded)
//              list --height / draw callbacks--> posts measured once per message (FormatPost)
//              send button / Enter --> SendMsg --> store (AddMessage) --> controller (delivery)
//
// The messages stay in the store's page (newest first); the pane reads it only while holding
// the store's mutex and keeps nothing of it but the message being replied to and the measured
// posts, which are found by the message's guid through an index.
//
// Threads: everything runs on the UI thread except MessagesUpdatedCallback, which runs on the
// store writer's thread with the store's mutex held and only posts an event.

#include "client/contacts/ContentPanelCallback.h"
#include "client/contacts/FormattedPost.h"
#include "controller/IController.h"
#include "proto/Message.h"
#include "storage/Storage.h"
#include "toolkit/button.h"
#include "toolkit/graphic.h"
#include "toolkit/image.h"
#include "toolkit/input.h"
#include "toolkit/list.h"
#include "toolkit/menu.h"
#include "toolkit/message.h"
#include "toolkit/panel.h"
#include "toolkit/scroll.h"
#include "toolkit/splitter.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Client
{

class ContentPanel
{
public:
    ContentPanel(std::weak_ptr<lyr::window> parent, Storage::Storage& store, Controller::IController& controller,
                 ContentPanelCallback& callback);
    ~ContentPanel();
    ContentPanel(const ContentPanel&) = delete;
    ContentPanel& operator=(const ContentPanel&) = delete;

    // Shows the pane: docked into a live main window, or in a window of its own.
    void Run();
    // Closes the pane's window; its close callback follows.
    void End();

    void SetStandbyMode();
    void SetConferencingMode();
    // The left edge used in standby, the top edge, and the main window's size, all in main
    // window coordinates; only stored while the pane floats.
    void UpdateLeft(int left);
    void UpdateTop(int top);
    void UpdateSize(int width, int height);

    bool Pinned() const { return docked_; }
    // Where the renderer grid must end: the docked, open pane's left edge less the splitter;
    // otherwise the main window's width, or 0 when the main window is gone.
    int Left() const;
    // True while the pane is docked and open.
    bool IsShowed() const;
    void ScrollToEnd();

    // Open a contact's or a conference's chat; nothing while the pane is closed, for an empty
    // id or tag, or for the chat already open.
    void SetUser(int64_t id, std::string_view name);
    void SetConference(std::string_view tag, std::string_view name);
    // No operation of the pane deletes messages.
    void DeleteMessage(const Proto::Message& message);

    // Measures one message for the list into `post`, whose type, time and author are set:
    // its wrapped lines, the reply's author and lines, the line height and the bubble's
    // size. Nothing before the first Run, which makes the measuring surface. Public so that
    // its cost can be measured apart from the list.
    void FormatPost(std::string_view text, FormattedPost& post);

    // Read-only views for the owner's layout and for tests.
    const std::shared_ptr<lyr::window>& Window() const { return window_; }
    const std::shared_ptr<lyr::splitter>& PaneSplitter() const { return pane_splitter_; }
    const std::shared_ptr<lyr::splitter>& InputSplitter() const { return input_splitter_; }
    const std::shared_ptr<lyr::list>& MessageList() const { return message_list_; }
    const std::shared_ptr<lyr::input>& Input() const { return input_; }
    const std::shared_ptr<lyr::button>& SendButton() const { return send_button_; }
    const std::shared_ptr<lyr::text>& TitleText() const { return title_text_; }
    const std::shared_ptr<lyr::text>& ReplyQuote() const { return reply_quote_; }
    const std::shared_ptr<lyr::menu>& ContextMenu() const { return context_menu_; }
    int BottomHeight() const { return bottom_height_; }
    bool ReplyOpen() const { return !replied_.guid.empty(); }
    const std::vector<FormattedPost>& Posts() const { return posts_; }
    // How many times a message has been measured for the list since the pane was made.
    std::size_t MeasuredCount() const { return measured_count_; }

private:
    // ---- window, docking and layout (ContentPanel.cpp) ----
    bool IsOpen() const;
    std::shared_ptr<lyr::window> MainWindow() const;
    void AddControls();
    void CloseCallback();
    void ControlCallback(lyr::window_control control, std::string& text, bool& go_on);
    void Pin();
    void Unpin();
    void Dock(const std::shared_ptr<lyr::window>& main);
    void PlaceSplitter(lyr::rect at, int right_limit);
    void MovePane(lyr::rect place);
    void PlaceList(lyr::rect place);
    void ReceiveEvents(const lyr::event& e);
    void VertSplitterCallback(int x, int y);
    void InputSplitterCallback(int x, int y);
    void InputChanged();
    // The pane's insets: list and input margin, reply text left, title text left.
    int Margin() const { return docked_ ? 2 : 10; }
    int ReplyLeft() const { return docked_ ? 37 : 45; }
    int TitleLeft() const { return docked_ ? 7 : 15; }
    void LayoutForSize();
    void LayoutBelowSplitter(int y);
    // The lower area after a reply opened or closed; `upper` is where the list ended before.
    void LayoutReply(bool open, int upper);
    void PlaceReplyControls(int y, int width);
    void SetInputSplitterLimits(int height, bool reply);
    // Repaints a rectangle given in pane coordinates.
    void RedrawPane(lyr::rect area, bool clear);
    void RedrawWhole();
    // A control's rectangle (top-level surface coordinates) in pane coordinates.
    lyr::rect PaneRect(lyr::rect r) const;
    // The message list's bottom edge in pane coordinates.
    int ListBottom() const;

    // ---- posts (ContentPanelPosts.cpp) ----
    void ListItemHeightCallback(int item, int& height);
    void DrawListItem(lyr::graphic& surface, int item, lyr::rect at, lyr::list::item_state state);
    FormattedPost* FindPost(const std::string& guid);
    void DropPosts();

    // ---- conversation (ContentPanelConversation.cpp) ----
    void OpenConversation(int64_t id, std::string_view tag, std::string_view name);
    void MessagesUpdatedCallback(Storage::MessageAction action, const std::vector<Proto::Message>& messages);
    void ListScrollCallback(lyr::scroll_state state, int position);
    void ListClick(lyr::list::click_button button, int item, int x, int y);
    void SendMsg();
    // Read receipts for the open chat's unread messages from others: all of the page's, or
    // only its `oldest` oldest ones (a page that came in at the top).
    void SendReaded(std::size_t oldest = 0);
    void ReplyMessage(const Proto::Message& message);
    void CloseReply();
    void CopyMessage(const Proto::Message& message);
    void RightClickItem(int item, int x, int y);
    void ShowCount(bool scroll);
    // The list brought up to the store's page and scrolled to its newest row; receipts for
    // what it did not show before.
    void ShowNewest();
    // An error box over the pane with the "message" locale text of that key.
    void ShowError(std::string_view key);

    std::weak_ptr<lyr::window> parent_;
    Storage::Storage& store_;
    Controller::IController& controller_;
    ContentPanelCallback& callback_;
    std::shared_ptr<lyr::window> window_;
    std::shared_ptr<lyr::splitter> pane_splitter_;
    std::shared_ptr<lyr::splitter> input_splitter_;
    std::shared_ptr<lyr::panel> title_panel_;
    std::shared_ptr<lyr::text> title_text_;
    std::shared_ptr<lyr::list> message_list_;
    std::shared_ptr<lyr::button> send_button_;
    std::shared_ptr<lyr::input> input_;
    std::shared_ptr<lyr::menu> context_menu_;
    std::shared_ptr<lyr::message> message_; // made on the first error
    std::array<std::shared_ptr<lyr::image>, 4> status_images_; // created, sent, delivered, read
    std::shared_ptr<lyr::image> reply_image_;
    std::shared_ptr<lyr::text> reply_author_;
    std::shared_ptr<lyr::text> reply_quote_;
    std::shared_ptr<lyr::button> close_reply_button_;
    // The measuring surface keeps a reference to its X handles: it gets a copy of its own,
    // since the window it was made for may close (a floating pane that docks again).
    lyr::system_context measuring_context_{};
    std::unique_ptr<lyr::graphic> measuring_surface_;
    int status_icon_width_ = 0;
    bool docked_ = true;
    bool standby_ = true;
    int left_ = 0;
    int top_ = 0;
    int bottom_height_ = 45;
    // Read by MessagesUpdatedCallback on the store writer's thread: guarded by store_.Mutex().
    int64_t open_contact_id_ = 0;
    std::string open_conference_tag_;
    std::string open_contact_name_;
    std::string open_conference_name_;
    std::vector<FormattedPost> posts_;
    int wrap_list_width_ = 0; // the list's width the posts were wrapped for
    std::size_t measured_count_ = 0;
    std::unordered_map<std::string, std::size_t> post_index_; // message guid -> index in posts_
    Proto::Message replied_;
    std::string receiver_id_;
    std::string event_subscription_;
    // Expires with the pane: the window's close and caption callbacks may run after it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Client
