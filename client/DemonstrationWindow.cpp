/*
 * Shows a shared screen in its own window, either scaled to fit or at full size with scroll bars,
 * and passes mouse and keyboard input to the session while control is granted. Window events enter
 * through ReceiveEvents: size changes go to Resize, which places the picture and sets scale_ and
 * the offsets, and input goes to Input, which uses those values to turn window points into stream
 * pixels. Redraw is paced by gate_, whose token comes back in a marker event. Button and bar
 * handlers reach the object through link_, which the destructor cuts first.
 */
#include "client/DemonstrationWindow.h"

#include "client/common/UserEvents.h"
#include "media/Resolution.h"
#include "proto/CmdMemberAction.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace Client
{

namespace
{

constexpr int kButton = 32;
constexpr int kBar = 14;
// While the sharer's screen is under control, a drag in the viewer is a drag on that screen.
constexpr auto kControlStyle = static_cast<lyr::window_style>(lyr::resizable | lyr::expand_button | lyr::minimize_button);

bool Moves(lyr::scroll_state state)
{
    // The toolkit's bar reports the two ends instead of a move: the picture follows those too.
    return state == lyr::scroll_state::moved || state == lyr::scroll_state::at_start ||
           state == lyr::scroll_state::at_end;
}

} // namespace

DemonstrationWindow::DemonstrationWindow(std::shared_ptr<RendererSession::RendererVideoSession> session,
                                         Controller::IController& controller, lyr::rect bounds)
    : session_(std::move(session)), controller_(controller),
      window_(std::make_shared<lyr::window>("window", nullptr)),
      link_(std::make_shared<OwnerLink<DemonstrationWindow>>(*this))
{
    // The handlers hold a copy of the shared link instead of this, so the link object lives as
    // long as any control or subscription still keeps its handler.
    const auto link = link_;
    control_button_ = std::make_shared<lyr::button>(
        lyr::locale("screen_capturer", "enable_remote_control"),
        [link] { link->With([](DemonstrationWindow& v) { v.OnRemoteControl(); }); }, lyr::button_view::image,
        "ScreenCapture/remote_control.png", kButton, "tool_button", nullptr);
    scale_button_ = std::make_shared<lyr::button>(
        lyr::locale("screen_capturer", "scale_rc_to_window"),
        [link] { link->With([](DemonstrationWindow& v) { v.OnScale(); }); }, lyr::button_view::image,
        "ScreenCapture/scale.png", kButton, "tool_button", nullptr);
    vertical_ = std::make_shared<lyr::scroll>(
        0, 0, lyr::orientation::vertical,
        [link](lyr::scroll_state state, int position) {
            link->With([&](DemonstrationWindow& v) { v.OnVertScroll(state, position); });
        },
        "scroll", nullptr);
    horizontal_ = std::make_shared<lyr::scroll>(
        0, 0, lyr::orientation::horizontal,
        [link](lyr::scroll_state state, int position) {
            link->With([&](DemonstrationWindow& v) { v.OnHorScroll(state, position); });
        },
        "scroll", nullptr);

    subscription_ = window_->subscribe([link](const lyr::event& e) {
        link->With([&](DemonstrationWindow& v) { v.ReceiveEvents(e); });
    },
                                       static_cast<lyr::event_type>(15));
    // Scaling is on from the start, so the first Resize fits the picture to the window and the
    // bars stay hidden.
    scale_button_->turn(true);

    // The tile sits in one window at a time: this one from now on.
    const auto tile = session_->GetControl();
    if (const auto holder = tile->parent().lock(); holder && holder != window_)
        holder->remove_control(tile);
    window_->add_control(tile, {});
    window_->add_control(control_button_, {});
    // Only a starting place: Resize moves both buttons to the middle of the top edge.
    window_->add_control(scale_button_, {132, 0, 164, 32});
    window_->add_control(vertical_, {});
    window_->add_control(horizontal_, {});
    vertical_->hide();
    horizontal_->hide();

    const auto size = Video::GetValues(session_->GetResolution());
    // A stream of no stated size opens at the bounds, empty bounds at the stream's size.
    const auto fit = [](int stream, int bound) { return stream == 0 ? bound : bound <= 0 ? stream : std::min(stream, bound); };
    // Each axis is limited on its own, so the stream's proportions may change: 1920x1080 within
    // bounds of 1600x1200 opens at 1600x1080.
    const int width = fit(size.width, bounds.width());
    const int height = fit(size.height, bounds.height());
    const std::string caption = std::string(session_->GetName()) + " - " + lyr::locale("device", "screen_capturer");
    // A failed init is only logged; the object stays usable for its owner and is taken down by the
    // destructor as usual.
    if (!window_->init(caption, {-1, -1, width, height}, full_style, [] {}))
        spdlog::get("Error")->error("DemonstrationWindow :: the window is not shown: {0}", window_->get_error().str());
}

DemonstrationWindow::~DemonstrationWindow()
{
    // Cut before anything is taken apart, since the handlers behind the link use the session, the
    // buttons and the bars.
    link_->Cut();
    window_->unsubscribe(subscription_);
    // The tile leaves before the session can go: the window may draw a moment longer.
    const auto tile = session_->GetControl();
    // Another window may have taken the tile since; it is then left where it is.
    if (tile->parent().lock() == window_)
        window_->remove_control(tile);
    window_->destroy();
}

void DemonstrationWindow::Redraw()
{
    // Loaded once, so the check and the repaint use the same size. The size is checked before the
    // gate is opened, because a token taken without a repaint would have no marker to bring it
    // back.
    const int width = width_.load();
    const int height = height_.load();
    if (width <= 0 || height <= 0)
        return;
    // Token 0 means no repaint this time. Any other token travels as the marker's second value,
    // and ReceiveEvents hands it to gate_.Done.
    const std::int32_t token = gate_.Open();
    if (token == 0)
        return;
    window_->redraw({0, 0, width, height}, false);
    // Behind the repaint, the marker that tells it has been drawn.
    window_->emit_event(UserEventId::ViewerRepainted, token);
}

void DemonstrationWindow::EnableRC(bool on)
{
    // A grant passes only after a request or while control is already on. Switching off passes at
    // any time and also clears a pending request, so a grant that follows a refusal is ignored
    // until the user asks again.
    if (on && !requested_ && !control_button_->turned())
    {
        spdlog::get("Error")->warn("DemonstrationWindow :: a grant of control by {0} that was not asked for, ignored",
                                   session_->GetClientId());
        return;
    }
    requested_ = false;
    control_button_->turn(on);
    window_->set_style(on ? kControlStyle : full_style);
}

long DemonstrationWindow::GetClientId() const
{
    return session_->GetClientId();
}

unsigned DemonstrationWindow::GetDeviceId() const
{
    return session_->GetDeviceId();
}

int DemonstrationWindow::NormMouseX(int x) const
{
    // Undoes the placement: take off the picture's offset, then divide by the scale. With an
    // offset of 75 and a scale of 0.5, window position 300 becomes stream pixel 450.
    return static_cast<int>((x - offset_x_) / scale_);
}

int DemonstrationWindow::NormMouseY(int y) const
{
    return static_cast<int>((y - offset_y_) / scale_);
}

void DemonstrationWindow::Resize(int width, int height)
{
    width_ = width;
    height_ = height;
    // The two buttons are centred as a pair: a width of 800 gives x0 = 368, so they cover 368 to
    // 400 and 400 to 432.
    const int x0 = (width - 2 * kButton) / 2;
    control_button_->set_position({x0, 0, x0 + kButton, kButton});
    scale_button_->set_position({x0 + kButton, 0, x0 + 2 * kButton, kButton});
    // The vertical bar starts below the button row, and both bars end kBar short of the corner so
    // that they do not overlap there.
    vertical_->set_position({width - kBar, kButton + 2, width, height - kBar});
    horizontal_->set_position({0, height - kBar, width - kBar, height});

    if (scale_button_->turned())
    {
        UpdateRendererPos(width, height);
        return;
    }

    // At full size a window pixel is a stream pixel, so mouse positions need only the offset taken
    // off.
    scale_ = 1.0;
    const auto size = Video::GetValues(session_->GetResolution());
    const int w = size.width;
    const int h = size.height;
    // A picture wider than the window is where its bar says (a bar beyond the new overflow
    // starts again at 0); a narrower one is centred.
    if (w > width)
    {
        // A 1920-wide stream in a 1280-wide window overflows by 640, and a bar at 500 puts the
        // left edge at -500. Widening the window to 1500 leaves an overflow of 420, so the bar
        // goes back to 0.
        if (horizontal_->get_scroll_pos() > w - width)
            horizontal_->set_scroll_pos(0);
        horizontal_->set_area(w - width);
        horizontal_->show();
        offset_x_ = -horizontal_->get_scroll_pos();
    }
    else
    {
        horizontal_->hide();
        // A 640-wide stream in a 1000-wide window gets a margin of 180 on the left.
        offset_x_ = (width - w) >> 1;
    }
    if (h > height)
    {
        if (vertical_->get_scroll_pos() > h - height)
            vertical_->set_scroll_pos(0);
        vertical_->set_area(h - height);
        vertical_->show();
        offset_y_ = -vertical_->get_scroll_pos();
    }
    else
    {
        vertical_->hide();
        offset_y_ = (height - h) >> 1;
    }
    session_->GetControl()->set_position({offset_x_, offset_y_, offset_x_ + w, offset_y_ + h});
}

void DemonstrationWindow::UpdateRendererPos(int width, int height)
{
    const auto size = Video::GetValues(session_->GetResolution());
    // A stream without a size would divide by zero below; the last scale, offsets and tile
    // position are kept.
    if (size.width == 0 || size.height == 0)
        return;
    const double w = size.width;
    const double h = size.height;
    // The smaller ratio lets the whole picture fit. For 1600x900 in an 800x600 window the ratios
    // are 0.667 and 0.5, so the picture becomes 800x450 with margins of 75 above and below.
    scale_ = std::min(height / h, width / w);
    const int sw = static_cast<int>(w * scale_);
    const int sh = static_cast<int>(h * scale_);
    offset_x_ = (width - sw) / 2;
    offset_y_ = (height - sh) / 2;
    session_->GetControl()->set_position({offset_x_, offset_y_, offset_x_ + sw, offset_y_ + sh});
}

void DemonstrationWindow::MoveRenderer(std::optional<int> x, std::optional<int> y)
{
    // In scaled mode the offsets belong to UpdateRendererPos; a bar event arriving then would
    // shift both the picture and the mouse mapping.
    if (scale_button_->turned())
        return;
    // An axis that is not given keeps its offset, so each bar moves the picture in its own
    // direction only.
    if (x)
        offset_x_ = *x;
    if (y)
        offset_y_ = *y;
    const auto size = Video::GetValues(session_->GetResolution());
    if (size.width == 0 || size.height == 0)
        return;
    session_->GetControl()->set_position({offset_x_, offset_y_, offset_x_ + size.width, offset_y_ + size.height});
}

void DemonstrationWindow::OnScale()
{
    scale_button_->turn(!scale_button_->turned());
    // Only switching scaling on needs this. When it goes off, Resize decides from the overflow
    // which bars to show.
    if (scale_button_->turned())
    {
        vertical_->hide();
        horizontal_->hide();
    }
    // The window's size has not changed, so no size event would come; the layout is redone here
    // with the current size.
    const lyr::rect r = window_->position();
    Resize(r.width(), r.height());
    // The margins the picture leaves in its new place are cleared of the old one.
    window_->redraw({0, 0, r.width(), r.height()}, true);
}

void DemonstrationWindow::OnRemoteControl()
{
    const std::vector<int64_t> sharer{session_->GetClientId()};
    if (!control_button_->turned())
    {
        // Asked for: the button comes on only with the sharer's grant (EnableRC).
        requested_ = true;
        controller_.SendMemberAction(sharer, Proto::MEMBER_ACTION::Action::RemoteControlRequest, 0);
        return;
    }
    // Ending needs no answer from the sharer: with the button off, ReceiveEvents stops passing
    // input at once, and a later grant counts only after a new request.
    control_button_->turn(false);
    window_->set_style(full_style);
    controller_.SendMemberAction(sharer, Proto::MEMBER_ACTION::Action::RemoteControlEnd, 0);
}

void DemonstrationWindow::OnVertScroll(lyr::scroll_state state, int position)
{
    // The sign turns because the picture moves against the bar: position 300 puts its top edge at
    // -300.
    if (Moves(state))
        MoveRenderer(std::nullopt, -position);
}

void DemonstrationWindow::OnHorScroll(lyr::scroll_state state, int position)
{
    if (Moves(state))
        MoveRenderer(-position, std::nullopt);
}

void DemonstrationWindow::ReceiveEvents(const lyr::event& e)
{
    // Internal events are handled whether or not control is granted. Their x and y depend on the
    // type: marker id and token for the repaint marker, new width and height for a size change.
    if (e.type == lyr::event_type::internal)
    {
        if (e.internal_event.type == lyr::internal_event_type::user_emitted &&
            e.internal_event.x == UserEventId::ViewerRepainted)
            gate_.Done(e.internal_event.y);
        if (e.internal_event.type == lyr::internal_event_type::size_changed ||
            e.internal_event.type == lyr::internal_event_type::window_expanded)
            Resize(e.internal_event.x, e.internal_event.y);
        return;
    }
    // Input reaches the sharer only while this user holds the grant.
    if (control_button_->turned())
        Input(e);
}

void DemonstrationWindow::Input(const lyr::event& e)
{
    auto& s = *session_;
    if (e.type == lyr::event_type::mouse)
    {
        // The session gets stream pixels, so the same point of the picture gives the same position
        // at any window size, up to rounding.
        const int x = NormMouseX(e.mouse_event.x);
        const int y = NormMouseY(e.mouse_event.y);
        switch (static_cast<std::int32_t>(e.mouse_event.type))
        {
        case 0: s.MouseMove(x, y); break;
        case 3: s.MouseRightDown(x, y); break;
        case 4: s.MouseRightUp(x, y); break;
        case 5: s.MouseCenterDown(x, y); break;
        case 6: s.MouseCenterUp(x, y); break;
        case 7: s.MouseLeftDown(x, y); break;
        case 8: s.MouseLeftUp(x, y); break;
        case 9: s.MouseLeftDblClick(x, y); break;
        case 10: s.MouseWheel(e.mouse_event.wheel_delta); break;
        default: break; // enter and leave
        }
        return;
    }
    if (e.type == lyr::event_type::keyboard)
    {
        // A key_size of 3 is sent as it is; with key_size 0, a first byte of 38 gives size 1 and a
        // first byte of 0 gives size 0.
        const auto& k = e.keyboard_event;
        // A named key and every release carry the X keycode in the first byte with no size:
        // the keycode is what the sharer needs, so it is sent as one byte.
        const auto size = static_cast<unsigned char>(k.key_size != 0 ? k.key_size : (k.key[0] != 0 ? 1 : 0));
        if (k.type == lyr::keyboard_event_type::down)
            s.KeyDown(k.modifier, k.key, size);
        else if (k.type == lyr::keyboard_event_type::up)
            s.KeyUp(k.modifier, k.key, size);
        // Typed text (a key with its character) is not sent.
    }
}

} // namespace Client
