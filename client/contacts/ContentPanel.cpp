// The chat pane as a window: its controls, docking into the main window or floating in a
// window of its own, its place in the main window in standby and while conferencing, and the
// layout of its controls.

#include "client/contacts/ContentPanel.h"

#include "app/config.h"
#include "client/common/UserEvents.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <algorithm>
#include <initializer_list>

namespace Client
{

namespace
{

constexpr lyr::window_style kPaneStyle = static_cast<lyr::window_style>(
    lyr::resizable | lyr::moving | lyr::close_button | lyr::pin_button);
constexpr int kContentMinSize = 240;
constexpr int kContentSplitterWidth = 5;
constexpr int kReplyStripHeight = 60;
constexpr int kDefaultWidth = 300;

} // namespace

ContentPanel::ContentPanel(std::weak_ptr<lyr::window> parent, Storage::Storage& store,
                           Controller::IController& controller, ContentPanelCallback& callback)
    : parent_(std::move(parent)), store_(store), controller_(controller), callback_(callback),
      window_(std::make_shared<lyr::window>("window", nullptr)),
      pane_splitter_(std::make_shared<lyr::splitter>(
          lyr::splitter_orientation::vertical, [this](int x, int y) { VertSplitterCallback(x, y); }, "splitter",
          nullptr)),
      input_splitter_(std::make_shared<lyr::splitter>(
          lyr::splitter_orientation::horizontal, [this](int x, int y) { InputSplitterCallback(x, y); }, "splitter",
          nullptr)),
      title_panel_(std::make_shared<lyr::panel>("content_title_panel", nullptr)),
      title_text_(std::make_shared<lyr::text>("", lyr::hori_alignment::left, lyr::vert_alignment::top,
                                              "content_title_text", nullptr)),
      message_list_(std::make_shared<lyr::list>("content_box", nullptr)),
      send_button_(std::make_shared<lyr::button>(lyr::locale("content_panel", "send_message"), [this] { SendMsg(); },
                                                 lyr::button_view::image, "ContentPanel/send.png", 25, "tool_button",
                                                 nullptr)),
      input_(std::make_shared<lyr::input>("", lyr::input_view::multi_line, lyr::input_content::any, 50000, "input",
                                          nullptr)),
      context_menu_(std::make_shared<lyr::menu>("menu", nullptr)),
      status_images_{std::make_shared<lyr::image>("ContentPanel/msg_created.png", nullptr),
                     std::make_shared<lyr::image>("ContentPanel/msg_sended.png", nullptr),
                     std::make_shared<lyr::image>("ContentPanel/msg_delivered.png", nullptr),
                     std::make_shared<lyr::image>("ContentPanel/msg_readed.png", nullptr)},
      reply_image_(std::make_shared<lyr::image>("ContentPanel/reply.png", nullptr)),
      reply_author_(
          std::make_shared<lyr::text>("", lyr::hori_alignment::left, lyr::vert_alignment::top, "author_text", nullptr)),
      reply_quote_(
          std::make_shared<lyr::text>("", lyr::hori_alignment::left, lyr::vert_alignment::center, "text", nullptr)),
      close_reply_button_(std::make_shared<lyr::button>(lyr::locale("content_panel", "close_reply"),
                                                        [this] { CloseReply(); }, lyr::button_view::image,
                                                        lyr::theme_image("window_close"), 24, "tool_button", nullptr))
{
    // Kept so that the destructor can take the receiver back: the store may be written after
    // the pane is gone (the main window's own notices), and the receiver points at the pane.
    receiver_id_ = store_.SubscribeMessagesReceiver(
        [this](Storage::MessageAction action, const std::vector<Proto::Message>& messages) {
            MessagesUpdatedCallback(action, messages);
        });
    event_subscription_ = window_->subscribe([this](const lyr::event& e) { ReceiveEvents(e); },
                                             lyr::event_type::internal);
    window_->set_min_size(kContentMinSize, kContentMinSize);
    pane_splitter_->hide();

    message_list_->set_item_count(0);
    message_list_->set_item_height_callback([this](int item, int& height) { ListItemHeightCallback(item, height); });
    message_list_->set_draw_callback([this](lyr::graphic& surface, int item, lyr::rect at, lyr::list::item_state state) {
        DrawListItem(surface, item, at, state);
    });
    message_list_->set_scroll_callback([this](lyr::scroll_state state, int position) {
        ListScrollCallback(state, position);
    });
    message_list_->set_item_click_callback([this](lyr::list::click_button button, int item, int x, int y) {
        if (button == lyr::list::click_button::right)
            RightClickItem(item, x, y);
    });
    input_->set_change_callback([this] { InputChanged(); });
    window_->set_default_push_control(send_button_);
}

ContentPanel::~ContentPanel()
{
    // The window and its controls may outlive the pane (the main window holds a docked pane's
    // window, the listener a floating one until it has closed): nothing they hold may call
    // back into it afterwards.
    alive_.reset();
    store_.UnsubscribeMessagesReceiver(receiver_id_);
    window_->unsubscribe(event_subscription_);
    window_->set_control_callback({});
    pane_splitter_->set_callback({});
    if (const auto main = MainWindow())
    {
        main->remove_control(pane_splitter_);
        main->remove_control(window_);
    }
    // A floating window is closed; its close callback finds the pane gone.
    if (window_->context().wnd != 0)
        window_->destroy();
}

// ---- state ------------------------------------------------------------------------------

bool ContentPanel::IsOpen() const
{
    // Docked, the window's context is the main window's; floating, its own.
    return window_->context().wnd != 0;
}

std::shared_ptr<lyr::window> ContentPanel::MainWindow() const
{
    return parent_.lock();
}

int ContentPanel::Left() const
{
    const auto main = MainWindow();
    if (!main)
        return 0;
    if (docked_ && IsOpen())
        return window_->position().left - kContentSplitterWidth;
    return main->position().width();
}

bool ContentPanel::IsShowed() const
{
    return docked_ && IsOpen();
}

void ContentPanel::ScrollToEnd()
{
    message_list_->scroll_to_end();
}

// ---- showing and closing ----------------------------------------------------------------

void ContentPanel::AddControls()
{
    for (const std::shared_ptr<lyr::i_control>& c :
         std::initializer_list<std::shared_ptr<lyr::i_control>>{title_panel_, title_text_, message_list_,
                                                                input_splitter_, send_button_, input_, context_menu_,
                                                                reply_image_, reply_author_, reply_quote_,
                                                                close_reply_button_})
        window_->add_control(c, {});
    // A reply still open from before keeps its strip, or it could not be closed but by sending.
    if (!ReplyOpen())
    {
        reply_image_->hide();
        close_reply_button_->hide();
    }
}

void ContentPanel::Run()
{
    AddControls();

    const auto main = MainWindow();
    if (docked_ && main)
    {
        main->add_control(pane_splitter_, {});
        if (standby_)
            pane_splitter_->hide();
        else
            pane_splitter_->show();
        main->add_control(window_, {});
        main->move_to_back(window_);
        const lyr::rect m = main->position();
        UpdateSize(m.width(), m.height());
    }

    lyr::rect place{};
    if (!docked_)
    {
        // A floating window keeps the place it had; one never sized gets the smallest size.
        const lyr::rect p = window_->position();
        if (p.width() < kContentMinSize || p.height() < kContentMinSize)
            place = {-1, -1, std::max(p.width(), kContentMinSize), std::max(p.height(), kContentMinSize)};
    }
    const std::weak_ptr<int> alive = alive_;
    window_->init("", place, kPaneStyle, [this, alive] {
        if (alive.lock())
            CloseCallback();
    });
    window_->set_control_callback([this, alive](lyr::window_control control, std::string& text, bool& go_on) {
        if (alive.lock())
            ControlCallback(control, text, go_on);
    });

    if (!measuring_surface_)
    {
        measuring_context_ = window_->context();
        measuring_surface_ = std::make_unique<lyr::graphic>(measuring_context_);
        const lyr::rect p = window_->position();
        measuring_surface_->init({0, 0, std::max(p.width(), 1), std::max(p.height(), 1)}, 0);
    }
    status_icon_width_ = status_images_[3]->width();

    for (const std::shared_ptr<lyr::i_control>& c : std::initializer_list<std::shared_ptr<lyr::i_control>>{
             title_panel_, message_list_, input_splitter_, input_, send_button_, context_menu_, status_images_[0],
             status_images_[1], status_images_[2], status_images_[3], reply_image_, reply_author_, reply_quote_,
             close_reply_button_})
        c->update_theme(nullptr);
    // While the pane was closed its window took no events: rows the store put on the open
    // chat's page meanwhile (a call's notices, messages from the server) are not items yet.
    // The chat opens on its newest row, whatever came.
    ShowNewest();
}

void ContentPanel::End()
{
    window_->destroy();
}

void ContentPanel::CloseCallback()
{
    // A floating window that closes because the pane docked again is no closing of the pane.
    if (docked_ && IsOpen())
        return;
    callback_.ContentPanelClosed();
}

void ContentPanel::ControlCallback(lyr::window_control control, std::string& text, bool&)
{
    if (control != lyr::window_control::pin)
        return;
    if (docked_)
    {
        text = lyr::locale("window", "pin");
        Unpin();
    }
    else
    {
        text = lyr::locale("window", "unpin");
        Pin();
    }
    callback_.ContentPanelPinChanged();
}

void ContentPanel::Pin()
{
    if (docked_)
        return;
    docked_ = true;
    if (const auto main = MainWindow())
        Dock(main);
}

void ContentPanel::Dock(const std::shared_ptr<lyr::window>& main)
{
    // Attached first and placed after: attaching asks the floating window to close, so that
    // request is ahead of anything the move makes the window manager send about it.
    main->add_control(pane_splitter_, {});
    main->add_control(window_, {});
    main->move_to_back(window_);
    if (standby_)
        pane_splitter_->hide();
    else
        pane_splitter_->show();
    const lyr::rect m = main->position();
    UpdateSize(m.width(), m.height());
}

void ContentPanel::Unpin()
{
    if (!docked_)
        return;
    docked_ = false;
    if (const auto main = MainWindow())
    {
        main->remove_control(window_);
        pane_splitter_->hide();
    }
    Run();
}

void ContentPanel::SetStandbyMode()
{
    standby_ = true;
    pane_splitter_->hide();
}

void ContentPanel::SetConferencingMode()
{
    standby_ = false;
    const auto main = MainWindow();
    if (!docked_ || !IsOpen() || !main)
        return;
    main->add_control(window_, {});
    main->move_to_back(window_);
    pane_splitter_->show();
    const lyr::rect m = main->position();
    UpdateSize(m.width(), m.height());
}

// ---- place in the main window -------------------------------------------------------------

void ContentPanel::PlaceSplitter(lyr::rect at, int right_limit)
{
    pane_splitter_->set_position(at);
    const int left_limit = lyr::config::get_int("RenderersBox", "Showed", 0) != 0 ? 490 : 290;
    pane_splitter_->set_margins(left_limit, right_limit);
}

void ContentPanel::MovePane(lyr::rect place)
{
    const lyr::rect old = window_->position();
    window_->set_position(place);
    // What the pane leaves is the main window's again: erased, and redrawn with what lies
    // there.
    const auto main = MainWindow();
    if (main && window_->parent().lock() && !old.is_null() && old != place)
    {
        main->redraw(old, true);
        main->redraw(place, false);
    }
}

void ContentPanel::UpdateSize(int width, int height)
{
    if (!docked_)
        return;
    const int cw = lyr::config::get_int("ContentPanel", "Width", kDefaultWidth);
    const int x = standby_ ? left_ : width - cw;
    if (width == 0 && height == 0 && top_ == 0 && x == 0)
        return;
    MovePane({x, top_, width, height});
    if (pane_splitter_->showed())
        PlaceSplitter({width - cw - kContentSplitterWidth, top_, width - cw, height + top_}, width - 250);
}

void ContentPanel::UpdateLeft(int left)
{
    left_ = left;
    const lyr::rect p = window_->position();
    if (docked_ && !p.is_null())
        MovePane({left, p.top, p.right, p.bottom});
}

void ContentPanel::UpdateTop(int top)
{
    top_ = top;
    const lyr::rect p = window_->position();
    if (!docked_ || p.is_null())
        return;
    MovePane({p.left, top, p.right, p.bottom});
    PlaceSplitter({p.left - kContentSplitterWidth, p.top, p.left, p.bottom}, p.right - 250);
}

void ContentPanel::VertSplitterCallback(int x, int)
{
    if (!docked_)
        return;
    if (const auto main = MainWindow())
    {
        lyr::config::set_int("ContentPanel", "Width", main->position().width() - x);
        const lyr::rect p = window_->position();
        window_->set_position({x + kContentSplitterWidth, p.top, p.right, p.bottom});
        main->redraw({x + kContentSplitterWidth, 0, p.right, p.bottom}, true);
    }
    callback_.ContentPanelWidthChanged(x);
}

// ---- layout inside the pane ---------------------------------------------------------------

void ContentPanel::ReceiveEvents(const lyr::event& e)
{
    if (e.type != lyr::event_type::internal)
        return;
    switch (e.internal_event.type)
    {
    case lyr::internal_event_type::size_changed:
        LayoutForSize();
        break;
    case lyr::internal_event_type::user_emitted:
        switch (e.internal_event.x)
        {
        case UserEventId::ChatAddedLocally:
            ShowCount(true);
            break;
        case UserEventId::ChatFromServer:
            ShowCount(false);
            break;
        case UserEventId::ChatSendReceipts:
            SendReaded(static_cast<std::size_t>(std::max(e.internal_event.y, 0)));
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

void ContentPanel::SetInputSplitterLimits(int height, bool reply)
{
    input_splitter_->set_margins(150, reply ? height - 100 : height - 40);
}

void ContentPanel::PlaceReplyControls(int y, int width)
{
    const int m = Margin();
    const int a = ReplyLeft();
    reply_image_->set_position({m, y + 8, 35, y + 33});
    reply_author_->set_position({a, y + 8, width - 45, y + 23});
    // Ends 6 pixels above the input, which starts 68 below the strip's top.
    reply_quote_->set_position({a, y + 26, width - 45, y + 62});
    close_reply_button_->set_position({width - 34, y + 8, width - 10, y + 32});
}

void ContentPanel::PlaceList(lyr::rect place)
{
    // A list that shows its newest row goes on showing it: kept at the same distance from its
    // top, a list made shorter, or rows wrapped anew taller (the pane narrowed beside a call),
    // would push the newest rows out of view.
    const bool newest_shown = message_list_->get_scroll_pos() >= message_list_->scroll_area();
    message_list_->set_position(place);
    // Messages are wrapped to the list's width: kept at an old width they would run past a
    // narrower pane's edge, or leave a wider one half empty.
    if (place.width() != wrap_list_width_)
    {
        wrap_list_width_ = place.width();
        if (!posts_.empty())
        {
            DropPosts();
            message_list_->set_item_count(message_list_->get_item_count());
        }
    }
    if (newest_shown)
        message_list_->scroll_to_end();
}

void ContentPanel::LayoutForSize()
{
    const lyr::rect p = window_->position();
    if (p.is_null())
        return;
    const int W = p.width();
    const int H = p.height();
    const int m = Margin();
    const int lb = H - bottom_height_;
    const bool reply = ReplyOpen();
    title_panel_->set_position({m, 45, W - 10, 70});
    title_text_->set_position({TitleLeft(), 50, W - 5, 65});
    PlaceList({m, 80, W - 10, lb - 2});
    input_splitter_->set_position({m, lb + 2, W - 10, lb + 8});
    SetInputSplitterLimits(H, reply);
    if (reply)
        PlaceReplyControls(lb, W);
    input_->set_position({m, reply ? lb + 68 : lb + 8, W - 45, H - 10});
    send_button_->set_position({W - 35, H - 35, W - 10, H - 10});
}

void ContentPanel::LayoutBelowSplitter(int y)
{
    const lyr::rect p = window_->position();
    if (p.is_null())
        return;
    const int W = p.width();
    const int H = p.height();
    const int m = Margin();
    const bool reply = ReplyOpen();
    PlaceList({m, 80, W - 10, y - 2});
    if (reply)
        PlaceReplyControls(y, W);
    input_->set_position({m, reply ? y + 68 : y + 8, W - 45, H - 10});
    RedrawWhole();
}

void ContentPanel::LayoutReply(bool open, int upper)
{
    const lyr::rect p = window_->position();
    if (p.is_null())
        return;
    const int W = p.width();
    const int H = p.height();
    const int m = Margin();
    const int lb = H - bottom_height_;
    PlaceList({m, 80, W - 10, lb});
    input_splitter_->set_position({m, lb + 1, W - 10, lb + 7});
    SetInputSplitterLimits(H, open);
    if (open)
        PlaceReplyControls(lb, W);
    input_->set_position({m, open ? lb + 68 : lb + 8, W - 45, H - 10});
    // The list's old bottom too: a strip that closed leaves its pixels above the new line.
    RedrawPane({m, std::min(lb, upper), W, H}, false);
}

void ContentPanel::InputSplitterCallback(int, int y)
{
    LayoutBelowSplitter(y);
}

void ContentPanel::InputChanged()
{
    const lyr::rect p = window_->position();
    if (p.is_null())
        return;
    const int fs = lyr::theme_font("input", "font").size;
    const int n = static_cast<int>(input_->get_lines().size());
    const int before = bottom_height_;
    bottom_height_ = std::min(n, 7) * fs + 2 * fs + (ReplyOpen() ? kReplyStripHeight : 0);
    const int input_height = input_->position().height();
    if (input_height >= bottom_height_ && n >= 8)
        return;
    const int lb = p.height() - bottom_height_;
    // The splitter spans the pane as the size layout places it.
    const lyr::rect splitter{Margin(), lb + 2, p.width() - 10, lb + 8};
    // A keystroke that changes nothing of the layout repaints nothing either.
    if (bottom_height_ == before && PaneRect(input_splitter_->position()) == splitter)
        return;
    input_splitter_->set_position(splitter);
    LayoutBelowSplitter(lb);
}

void ContentPanel::RedrawPane(lyr::rect area, bool clear)
{
    // A docked pane draws on the main window's surface, where its controls sit offset by the
    // pane's own place.
    if (window_->parent().lock())
    {
        const lyr::rect p = window_->position();
        area = {area.left + p.left, area.top + p.top, area.right + p.left, area.bottom + p.top};
    }
    window_->redraw(area, clear);
}

lyr::rect ContentPanel::PaneRect(lyr::rect r) const
{
    if (!window_->parent().lock())
        return r;
    const lyr::rect p = window_->position();
    return {r.left - p.left, r.top - p.top, r.right - p.left, r.bottom - p.top};
}

int ContentPanel::ListBottom() const
{
    return PaneRect(message_list_->position()).bottom;
}

void ContentPanel::RedrawWhole()
{
    const lyr::rect p = window_->position();
    if (window_->parent().lock())
        window_->redraw(p, false);
    else
        window_->redraw({0, 0, p.width(), p.height()}, true);
}

} // namespace Client
