/*
 * Builds the toolbar's controls, places them in the window and keeps each toggle button's picture
 * and tooltip in step with its state. Clicks go straight to the IControlActions object, while
 * state changes come back through the Enable methods and ChangeRendererMode. Run adds the controls
 * and subscribes to the window, after which the normal_mode_ flag decides whether events matter.
 * In full-screen mode the timer counts idle ticks and posts an event, and ReceiveEvents turns that
 * into Hide, or a mouse event into Show.
 */
#include "client/MainToolBar.h"

#include "app/config.h"
#include "client/common/UserEvents.h"
#include "toolkit/locale_selector.h"

namespace Client
{

namespace
{

// The image sizes match the places: a full button is 48 wide and spans 32 to 80 vertically in the
// normal strip, and a small one is 16 wide. Neighbouring places in kPlaces are 3 pixels apart.
constexpr int kImageSize = 48;
constexpr int kSmallImageSize = 16;
constexpr int kNormalTop = 30;
constexpr int kNormalBottom = 80;

// The horizontal places of the controls before the menu button, in member order (the
// panel and the menu button are placed apart).
constexpr std::pair<int, int> kPlaces[] = {
    {2, 50},    {53, 101},  {104, 152}, {155, 160}, {163, 211}, {214, 262}, {265, 281},
    {284, 332}, {335, 351}, {354, 359}, {362, 410}, {413, 418}, {421, 469}, {472, 477},
    {480, 528}, {531, 536}, {539, 587}, {590, 638}, {641, 646}, {649, 697},
};

std::shared_ptr<lyr::button> ImageButton(const std::string& tooltip_key, const std::string& image,
                                         std::function<void()> click, int size = kImageSize)
{
    return std::make_shared<lyr::button>(lyr::locale("toolbar", tooltip_key), std::move(click),
                                         lyr::button_view::image, image, size, "tool_button", nullptr);
}

// The first look comes from the stored setting, read once here; later changes arrive through
// SetState.
std::shared_ptr<lyr::button> StateButton(Button which, std::function<void()> click)
{
    const auto [tooltip, image] = Params(which);
    return ImageButton(tooltip, image, std::move(click));
}

std::shared_ptr<lyr::image> Separator()
{
    return std::make_shared<lyr::image>("MainToolbar/separator.png", nullptr);
}

} // namespace

// The tooltip names what a click will do and the image shows the present state, so an enabled
// camera pairs "camera_off" with camera.png. The Enable methods and ChangeRendererMode repeat
// these pairs, so a change here must be made there too.
std::pair<std::string, std::string> Params(Button button)
{
    struct Row
    {
        const char* section;
        const char* key;
        const char* on_tooltip;
        const char* on_image;
        const char* off_tooltip;
        const char* off_image;
    };
    // Rows are indexed by the enum's value, so their order must follow Button: RendererMode is 3
    // and takes the fourth row.
    static constexpr Row rows[] = {
        {"CaptureDevices", "CameraEnabled", "camera_off", "MainToolbar/camera.png", "camera_on",
         "MainToolbar/camera_disabled.png"},
        {"CaptureDevices", "MicrophoneEnabled", "microphone_off", "MainToolbar/microphone.png", "microphone_on",
         "MainToolbar/microphone_disabled.png"},
        {"AudioRenderer", "Enabled", "speaker_off", "MainToolbar/loudspeaker.png", "speaker_on",
         "MainToolbar/loudspeaker_disabled.png"},
        {"VideoRenderer", "GridType", "renderer_mode_big", "MainToolbar/biggrid.png", "renderer_mode_grid",
         "MainToolbar/evengrid.png"},
        {"ListPanel", "Enabled", "list_off", "MainToolbar/listpanel.png", "list_on",
         "MainToolbar/listpanel_disabled.png"},
        {"ContentPanel", "Enabled", "content_off", "MainToolbar/contentpanel.png", "content_on",
         "MainToolbar/contentpanel_disabled.png"},
    };
    const int index = static_cast<int>(button);
    if (index < 0 || index >= static_cast<int>(std::size(rows)))
        return {};
    const Row& row = rows[index];
    // The default of 1 makes a setting that was not stored count as on; any non-zero value does
    // too.
    if (lyr::config::get_int(row.section, row.key, 1) != 0)
        return {row.on_tooltip, row.on_image};
    return {row.off_tooltip, row.off_image};
}

// The click handlers keep a reference to `actions`, so it must outlive the buttons, which are
// shared with the window. They pass fixed arguments whatever state the button shows. Screen
// sharing has no row in Params and therefore starts with its off look. The timer is only created
// here; FullScreen starts it.
MainToolBar::MainToolBar(std::weak_ptr<lyr::window> window, IControlActions& actions, int idle_tick_ms)
    : window_(std::move(window)),
      panel_(std::make_shared<lyr::panel>("toolbar_panel", nullptr)),
      call_(ImageButton("call", "MainToolbar/call.png", [&actions] { actions.ActionCall(); })),
      conference_(ImageButton("conference", "MainToolbar/conference.png", [&actions] { actions.ActionConference(); })),
      hangup_(ImageButton("hangup", "MainToolbar/hangup.png", [&actions] { actions.ActionHangup(); })),
      separator1_(Separator()),
      camera_(StateButton(Button::Camera, [&actions] { actions.ActionTurnCamera(true, -1, ""); })),
      microphone_(StateButton(Button::Microphone, [&actions] { actions.ActionTurnMicrophone(true, -1, ""); })),
      gain_(ImageButton("gain", "MainToolbar/expand.png", [&actions] { actions.ActionVolumeMicrophone(); },
                        kSmallImageSize)),
      loudspeaker_(StateButton(Button::Loudspeaker, [&actions] { actions.ActionTurnLoudspeaker(); })),
      volume_(ImageButton("volume", "MainToolbar/expand.png", [&actions] { actions.ActionVolumeLoudspeaker(); },
                          kSmallImageSize)),
      separator2_(Separator()),
      screen_share_(ImageButton("screen_capturer_on", "MainToolbar/screencapture_disabled.png",
                                [&actions] { actions.ActionTurnDemonstration(true, -1, ""); })),
      separator3_(Separator()),
      renderer_mode_(StateButton(Button::RendererMode, [&actions] { actions.ActionTurnRendererGrid(); })),
      separator4_(Separator()),
      hand_(ImageButton("hand", "MainToolbar/hand.png", [&actions] { actions.ActionHand(true); })),
      separator5_(Separator()),
      list_panel_(StateButton(Button::ListPanel, [&actions] { actions.ActionTurnListPanel(); })),
      content_panel_(StateButton(Button::ContentPanel, [&actions] { actions.ActionTurnContentPanel(); })),
      separator6_(Separator()),
      full_screen_(ImageButton("fullscreen", "MainToolbar/fullscreen.png", [&actions] { actions.ActionFullScreen(); })),
      menu_(ImageButton("menu", "MainToolbar/menu.png", [&actions] { actions.ActionMenu(); })),
      idle_tick_ms_(idle_tick_ms),
      idle_timer_([this] { IdleTick(); })
{
}

MainToolBar::~MainToolBar()
{
    // Stopped before the members go: idle_counter_ is declared after the timer and so is destroyed
    // before it, while IdleTick still uses it.
    idle_timer_.stop();
    // The subscribed handler holds a bare `this`, so it must not stay with a window that outlives
    // the toolbar.
    if (const auto w = window_.lock(); w && !subscriber_id_.empty())
        w->unsubscribe(subscriber_id_);
}

// The order is a contract with LayOut: the panel is at index 0, the twenty controls of kPlaces are
// at 1 to 20, and the menu button is last. A new control needs its entry at the same spot in both
// lists.
std::vector<std::shared_ptr<lyr::i_control>> MainToolBar::Controls() const
{
    return {panel_,       call_,          conference_, hangup_,     separator1_,    camera_,
            microphone_,  gain_,          loudspeaker_, volume_,    separator2_,    screen_share_,
            separator3_,  renderer_mode_, separator4_, hand_,       separator5_,    list_panel_,
            content_panel_, separator6_,  full_screen_, menu_};
}

void MainToolBar::Run()
{
    const auto w = window_.lock();
    if (!w)
        return;
    // Added with empty rectangles, since LayOut gives the real positions right after.
    for (const auto& control : Controls())
        w->add_control(control, {0, 0, 0, 0});
    LayOut(false);
    // End leaves the subscription in place, so a later Run finds the id set and does not subscribe
    // twice.
    if (subscriber_id_.empty())
        subscriber_id_ = w->subscribe([this](const lyr::event& e) { ReceiveEvents(e); },
                                      static_cast<lyr::event_type>(static_cast<std::uint32_t>(lyr::event_type::mouse) |
                                                                   static_cast<std::uint32_t>(lyr::event_type::internal)));
}

void MainToolBar::End()
{
    const auto w = window_.lock();
    if (!w)
        return;
    for (const auto& control : Controls())
        w->remove_control(control);
}

void MainToolBar::LayOut(bool full_screen)
{
    const auto w = window_.lock();
    if (!w)
        return;
    const lyr::rect area = w->position();
    const int width = area.width();
    const int height = area.height();
    const auto controls = Controls();
    if (!full_screen)
    {
        panel_->set_position({0, kNormalTop, width, kNormalBottom});
        // The shift by one skips the panel: kPlaces[0] belongs to controls[1], the call button.
        for (std::size_t i = 0; i < std::size(kPlaces); ++i)
            controls[i + 1]->set_position({kPlaces[i].first, kNormalTop + 2, kPlaces[i].second, kNormalBottom});
        menu_->set_position({width - 50, kNormalTop + 2, width - 2, kNormalBottom});
    }
    else
    {
        // Truncated toward zero: a window narrower than the bar starts it left of the edge.
        const int e = (width - kFullScreenWidth) / 2;
        // In a window 1920 wide, e is (1920 - 731) / 2 = 594, so the panel spans 594 to 1325 and
        // the menu button 1294 to 1342.
        panel_->set_position({e, height - 52, e + kFullScreenWidth, height});
        for (std::size_t i = 0; i < std::size(kPlaces); ++i)
            controls[i + 1]->set_position({e + kPlaces[i].first, height - 50, e + kPlaces[i].second, height});
        menu_->set_position({e + 700, height - 50, e + 748, height});
    }
    w->redraw({0, 0, width, height}, true);
}

// Only the panel and the menu button depend on the width; the rest are fixed from the left edge.
// Precondition: normal mode, as these are the top strip's coordinates. At 1280 the menu button
// spans 1230 to 1278.
void MainToolBar::UpdateWidth(int width)
{
    panel_->set_position({0, kNormalTop, width, kNormalBottom});
    menu_->set_position({width - 50, kNormalTop + 2, width - 2, kNormalBottom});
}

// The height taken up at the window's top: 50 + 30 = 80 once laid out in normal mode, and 0 in
// full-screen mode, where the bar floats over the content.
int MainToolBar::Bottom() const
{
    if (!normal_mode_ || !panel_)
        return 0;
    const lyr::rect r = panel_->position();
    return r.height() + kNormalTop;
}

// Changes the look only: neither the setting nor the device is touched.
void MainToolBar::SetState(lyr::button& button, const char* image, const char* tooltip_key)
{
    button.set_image(std::string_view(image));
    button.set_caption(lyr::locale("toolbar", tooltip_key));
}

void MainToolBar::EnableCamera(bool on)
{
    SetState(*camera_, on ? "MainToolbar/camera.png" : "MainToolbar/camera_disabled.png",
             on ? "camera_off" : "camera_on");
}

void MainToolBar::EnableMicrophone(bool on)
{
    SetState(*microphone_, on ? "MainToolbar/microphone.png" : "MainToolbar/microphone_disabled.png",
             on ? "microphone_off" : "microphone_on");
}

void MainToolBar::EnableLoudspeaker(bool on)
{
    SetState(*loudspeaker_, on ? "MainToolbar/loudspeaker.png" : "MainToolbar/loudspeaker_disabled.png",
             on ? "speaker_off" : "speaker_on");
}

void MainToolBar::EnableScreenCapturer(bool on)
{
    SetState(*screen_share_, on ? "MainToolbar/screencapture.png" : "MainToolbar/screencapture_disabled.png",
             on ? "screen_capturer_off" : "screen_capturer_on");
}

void MainToolBar::ChangeRendererMode(bool big)
{
    SetState(*renderer_mode_, big ? "MainToolbar/biggrid.png" : "MainToolbar/evengrid.png",
             big ? "renderer_mode_big" : "renderer_mode_grid");
}

void MainToolBar::EnableList(bool on)
{
    SetState(*list_panel_, on ? "MainToolbar/listpanel.png" : "MainToolbar/listpanel_disabled.png",
             on ? "list_off" : "list_on");
}

void MainToolBar::EnableContent(bool on)
{
    SetState(*content_panel_, on ? "MainToolbar/contentpanel.png" : "MainToolbar/contentpanel_disabled.png",
             on ? "content_off" : "content_on");
}

// A second call while already in full-screen mode does nothing, so it does not restart the idle
// count.
void MainToolBar::FullScreen()
{
    if (!normal_mode_)
        return;
    normal_mode_ = false;
    // Cleared before the timer starts, so that the bar gets its whole idle period.
    idle_counter_ = 0;
    LayOut(true);
    for (const auto& control : Controls())
        control->set_topmost(true);
    if (!idle_timer_.running())
        idle_timer_.start(static_cast<std::uint32_t>(idle_tick_ms_));
}

void MainToolBar::Normalize()
{
    if (normal_mode_)
        return;
    normal_mode_ = true;
    // Stopped before the window check, so the timer ends even when the window is already gone.
    idle_timer_.stop();
    if (!window_.lock())
        return;
    idle_counter_ = 0;
    // The panel's visibility stands for that of all the controls, since Show and Hide treat them
    // as one group.
    if (!panel_->showed())
        for (const auto& control : Controls())
            control->show();
    LayOut(false);
}

void MainToolBar::Show()
{
    idle_counter_ = 0;
    if (!panel_->showed())
        for (const auto& control : Controls())
            control->show();
}

// Does nothing in normal mode, where the bar has to stay in view. The timer runs on after hiding,
// so repeated hide events end at the visibility check.
void MainToolBar::Hide()
{
    if (normal_mode_ || !panel_->showed())
        return;
    for (const auto& control : Controls())
        control->hide();
    // Hidden controls leave their pixels behind: the renderer area shows through again.
    if (const auto w = window_.lock())
    {
        const lyr::rect area = w->position();
        w->redraw({0, 0, area.width(), area.height()}, true);
    }
}

// With kIdleTicks at 10, ticks 1 to 10 only count and the 11th posts. Each later tick posts again
// until Show, FullScreen or Normalize clears the counter.
void MainToolBar::IdleTick()
{
    // Timer thread: the counter and a post, nothing else.
    if (++idle_counter_ > kIdleTicks)
        if (const auto w = window_.lock())
            w->emit_event(UserEventId::ToolbarHide, 0);
}

void MainToolBar::ReceiveEvents(const lyr::event& e)
{
    // A hide event posted just before Normalize may still arrive after it; this check drops it.
    if (normal_mode_)
        return;
    if (e.type == lyr::event_type::mouse)
        Show();
    else if (e.type == lyr::event_type::internal && e.internal_event.type == lyr::internal_event_type::user_emitted &&
             e.internal_event.x == UserEventId::ToolbarHide)
        Hide();
}

} // namespace Client
