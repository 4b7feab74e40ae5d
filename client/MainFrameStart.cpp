// The main window's start, its event subscriber, its user events, menu and tray icon, and
// the ways the window is closed, hidden to the tray or the application ended.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/StartupSteps.h"
#include "app/config.h"
#include "toolkit/framework.h"
#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{

constexpr std::uint8_t kEscapeKey = 9;
// Resizable borders, moving, close, expand and minimize buttons, caption text and the
// theme switch.
constexpr auto kMainStyle = static_cast<lyr::window_style>(0x45F);

std::string OfflineCaption()
{
    return lyr::locale("client", "title") + "2.5 - " + lyr::locale("common", "offline");
}

} // namespace

std::vector<HotPlugStep> HotPlugSchedule(const lyr::system_event& e)
{
    using lyr::device_type;
    if (e.type == lyr::system_event_type::device_connected)
    {
        switch (e.device)
        {
        case device_type::camera: return {{1400, CameraAdded}};
        case device_type::microphone: return {{1400, MicrophoneAdded}};
        case device_type::speaker: return {{400, LoudspeakerAdded}};
        case device_type::media: return {{400, LoudspeakerAdded}, {1000, MicrophoneAdded}};
        default: return {};
        }
    }
    if (e.type == lyr::system_event_type::device_disconnected)
    {
        switch (e.device)
        {
        case device_type::usb: return {{200, CameraRemoved}, {200, MicrophoneRemoved}, {200, LoudspeakerRemoved}};
        case device_type::camera: return {{200, CameraRemoved}};
        case device_type::microphone: return {{200, MicrophoneRemoved}};
        case device_type::speaker: return {{200, LoudspeakerRemoved}};
        case device_type::media: return {{200, MicrophoneRemoved}, {200, LoudspeakerRemoved}};
        default: return {};
        }
    }
    return {};
}

bool MainFrame::Run(bool autorun)
{
    system_log_->info("The application started");
    if (autorun)
    {
        window_->minimize();
        // Out of the taskbar too: the window comes up only when the user restores it.
        window_->hide();
    }
    window_->add_control(title_progress_, {0, 0, 0, 0});

    // Hot-plug reports arrive on the device-watch thread and wait there before they post;
    // that branch holds no reference to the main window, so a wait never holds up the UI
    // thread's callbacks or the main window's destruction.
    const std::weak_ptr<lyr::window> weak_window = window_;
    const Sleeper sleeper = sleeper_;
    const auto system_log = system_log_;
    window_->subscribe(
        [link = link_, weak_window, sleeper, system_log](const lyr::event& e) {
            if (e.type != lyr::event_type::system)
            {
                link->With([&](MainFrame& frame) { frame.ReceiveEvents(e); });
                return;
            }
            if (system_log)
                system_log->debug("MainFrame::ReceiveEvents :: system(type: {0}, device: {1})",
                                  lyr::to_string(e.system_event.type), lyr::to_string(e.system_event.device));
            for (const HotPlugStep& step : HotPlugSchedule(e.system_event))
            {
                sleeper(std::chrono::milliseconds(step.delay_ms));
                const auto w = weak_window.lock();
                if (!w)
                    return;
                w->emit_event(step.event, 0);
            }
        },
        static_cast<lyr::event_type>(static_cast<std::uint32_t>(lyr::event_type::internal) |
                                     static_cast<std::uint32_t>(lyr::event_type::system) |
                                     static_cast<std::uint32_t>(lyr::event_type::keyboard)));

    const int width = lyr::config::get_int("MainFrame", "Width", 1200);
    const int height = lyr::config::get_int("MainFrame", "Height", 700);
    const bool shown = window_->init(OfflineCaption(), {-1, -1, width > 0 ? width : 1200, height > 0 ? height : 700},
                                     kMainStyle, [link = link_] { link->With([](MainFrame& f) { f.CloseCallback(); }); });
    window_open_ = shown;
    if (!shown)
    {
        error_log_->error("MainFrame :: Run, the window is not shown: {0}", window_->get_error().str());
        return false;
    }
    Common::StartupStep("window asked for");

    window_->enable_device_change_handling(true);
    tray_icon_ = std::make_shared<lyr::tray_icon>(
        window_, "inactive_icon.png",
        lyr::locale("client", "title") + "(" + lyr::locale("common", "offline") + ")",
        [link = link_](lyr::tray_icon_action action) {
            link->With([&](MainFrame& frame) { frame.TrayIconCallback(action); });
        });
    return true;
}

void MainFrame::Init()
{
    Common::StartupStep("window created");
    toolbar_.Run();
    if (lyr::config::get_int("ListPanel", "Enabled", 1) != 0)
    {
        list_panel_.Run();
        list_panel_.UpdateTop(toolbar_.Bottom());
    }
    if (lyr::config::get_int("ContentPanel", "Enabled", 1) != 0)
    {
        content_panel_.Run();
        content_panel_.UpdateTop(toolbar_.Bottom());
        content_panel_.UpdateLeft(lyr::config::get_int("ListPanel", "Enabled", 1) != 0
                                      ? lyr::config::get_int("ListPanel", "Width", 300) + 2
                                      : 0);
    }
    UpdateTitle("", 0);

    if (window_->state() == lyr::window_state::minimized)
        window_->hide();
    const bool big = lyr::config::get_int("VideoRenderer", "GridType", 1) != 0;
    toolbar_.ChangeRendererMode(big);
    renderers_box_.SetGridType(big ? Video::BigSpeakerGrid : Video::EvenGrid);
    Common::StartupStep("panels made");
}

void MainFrame::StartServices()
{
    if (services_started_)
        return;
    services_started_ = true;
    Common::StartupStep("services started");
    // Before the sign-in: the controller writes the lists it receives into the store.
    if (!lyr::config::get_string("Connection", "Address", "").empty())
    {
        storage_.Connect(GetStoragePath() + "local.db");
        // The list was drawn from a store not yet open: what it holds from earlier sessions.
        contact_list_.UpdateItems();
    }
    Common::StartupStep("store opened");
    Authorize();
    Common::StartupStep("sign-in started");
    // While the server answers: the devices, which only the toolbar's buttons and a
    // conference need.
    LoadCameras(cameras_);
    toolbar_.EnableCamera(IsCameraEnabled() && cameras_.size() > 1);
    LoadMicrophones(microphones_);
    toolbar_.EnableMicrophone(IsMicrophoneEnabled() && !microphones_.empty());
    LoadLoudspeakers();
    UpdateLoudspeakerDevice();
    Common::StartupStep("devices listed");
}

void MainFrame::ReceiveEvents(const lyr::event& e)
{
    if (e.type == lyr::event_type::keyboard)
    {
        if (static_cast<std::uint8_t>(e.keyboard_event.key[0]) != kEscapeKey)
            return;
        if (e.keyboard_event.type == lyr::keyboard_event_type::down)
            escape_for_popup_ = PopupOpen();
        else if (e.keyboard_event.type == lyr::keyboard_event_type::up)
        {
            // A release without its press (the press went to another window) counts as
            // the press: only an open popup keeps the window as it is.
            const bool popup = escape_for_popup_ || PopupOpen();
            escape_for_popup_ = false;
            if (popup)
                system_log_->debug("MainFrame::ReceiveEvents :: Esc closes a popup");
            else
            {
                system_log_->debug("MainFrame::ReceiveEvents :: FullScreen by Esc");
                ActionFullScreen();
            }
        }
        return;
    }
    if (e.type != lyr::event_type::internal)
        return;
    const auto& in = e.internal_event;
    switch (in.type)
    {
    case lyr::internal_event_type::window_created:
        system_log_->debug("MainFrame::ReceiveEvents :: window_created");
        lyr::init_text_measurer(window_->get_graphic());
        Init();
        // A window that starts hidden draws nothing: nothing to wait for. A shown one is drawn
        // as soon as it is mapped; the request posted then comes after the server's exposures.
        if (window_->state() == lyr::window_state::minimized || !window_->showed())
            window_->emit_event(MyEvent::StartServices, 0);
        else
            services_wait_for_map_ = true;
        break;
    case lyr::internal_event_type::window_mapped:
        if (std::exchange(services_wait_for_map_, false))
        {
            Common::StartupStep("window mapped");
            window_->emit_event(MyEvent::StartServices, 0);
        }
        break;
    case lyr::internal_event_type::size_changed: OnSizeChanged(in.x, in.y); break;
    case lyr::internal_event_type::window_expanded: OnExpanded(in.x, in.y); break;
    case lyr::internal_event_type::window_normalized: OnNormalized(in.x, in.y); break;
    case lyr::internal_event_type::window_minimized:
        system_log_->debug("MainFrame::ReceiveEvents :: window_minimized");
        // The small self view stands in for the window during a conference; the grid hands
        // it its first tile.
        if (controller_.GetState() == Controller::State::Conferencing &&
            lyr::config::get_int("User", "ShowMiniWindow", 1) != 0)
        {
            mini_window_.Run();
            renderers_box_.Update();
        }
        break;
    case lyr::internal_event_type::user_emitted: ReceiveUserEvent(in.x, in.y); break;
    default: break;
    }
}

bool MainFrame::PopupOpen() const
{
    const auto open = [](const std::shared_ptr<lyr::menu>& menu) { return menu && menu->get_list()->showed(); };
    return open(menu_) || volume_box_->showed() || open(contact_list_.GetMenu()) ||
           open(content_panel_.ContextMenu()) || open(member_list_.GetDevicesMenu());
}

void MainFrame::ReceiveUserEvent(std::int32_t id, std::int32_t value)
{
    static constexpr std::pair<MyEvent, const char*> logged[] = {
        {MyEvent::ShowBusy, "ShowBusy"},
        {MyEvent::SetBusyProgress, "SetBusyProgress"},
        {MyEvent::HideBusy, "HideBusy"},
        {MyEvent::Normalize, "Normalize"},
        {MyEvent::CredentialsReady, "CredentialsReady"},
        {MyEvent::NewCredentials, "NewCredentials"},
        {MyEvent::SpeedTestCompleted, "SpeedTestCompleted"},
        {MyEvent::ConnectivityTestCompleted, "ConnectivityTestCompleted"},
        {MyEvent::RingerEnd, "RingerEnd"},
        {MyEvent::CallTimeOut, "CallTimeOut"},
    };
    for (const auto& [known, name] : logged)
        if (id == known)
            system_log_->debug("MainFrame::ReceiveEvents :: User.{0}", name);

    switch (id)
    {
    case MyEvent::ShowBusy:
    {
        std::string text;
        {
            std::lock_guard lock(texts_mutex_);
            text = busy_text_;
        }
        busy_box_.Run(text);
        break;
    }
    case MyEvent::SetBusyProgress:
    {
        std::string text;
        {
            std::lock_guard lock(texts_mutex_);
            text = progress_text_;
        }
        busy_box_.SetProgress(text, value);
        break;
    }
    case MyEvent::HideBusy: busy_box_.End(); break;
    case MyEvent::SetMainProgress:
    {
        system_log_->debug("MainFrame::ReceiveEvents :: User.SetMainProgress: {}", value);
        std::string text;
        {
            std::lock_guard lock(texts_mutex_);
            text = progress_text_;
        }
        UpdateTitle(text, value);
        break;
    }
    case MyEvent::Normalize:
        mini_window_.End();
        window_->normal();
        break;
    case MyEvent::ActivateMessage: OnActivateMessage(); break;
    case MyEvent::JoinRequested: OnJoinRequested(); break;
    case MyEvent::LinkSilent: OnLinkSilent(); break;
    case MyEvent::StartServices: StartServices(); break;
    case MyEvent::CredentialsReady: OnCredentialsReady(value); break;
    case MyEvent::NewCredentials: OnNewCredentials(); break;
    case MyEvent::SpeedTestCompleted: OnSpeedTestCompleted(); break;
    case MyEvent::ConnectivityTestCompleted: OnConnectivityTestCompleted(); break;
    case MyEvent::RingerEnd: OnRingerEnd(value); break;
    case MyEvent::CallTimeOut: OnCallTimeOut(value); break;
    case MyEvent::MessagesNotice: OnMessagesNotice(); break;
    case MyEvent::ReconnectDue: OnReconnectDue(); break;
    case MyEvent::UpdateRefused: OnUpdateRefused(); break;
    case MyEvent::AutoRegistration: OnAutoRegistrationDone(); break;
    case MyEvent::SsoStepDone: OnSsoStepDone(); break;
    case MyEvent::CameraAdded: ProcessAddCamera(); break;
    case MyEvent::CameraRemoved: ProcessRemoveCamera(); break;
    case MyEvent::MicrophoneAdded: ProcessAddMicrophone(); break;
    case MyEvent::MicrophoneRemoved: ProcessRemoveMicrophone(); break;
    case MyEvent::LoudspeakerAdded: ProcessAddLoudspeaker(); break;
    case MyEvent::LoudspeakerRemoved: ProcessRemoveLoudspeaker(); break;
    case MyEvent::ControllerEvent: ProcessControllerEvent(); break;
    default: break;
    }
}

void MainFrame::OnCredentialsReady(int value)
{
    storage_.Connect(GetStoragePath() + "local.db");
    controller_.SetCredentials(credentials_dialog_.login, credentials_dialog_.password);
    controller_.SetSSOMode(lyr::config::get_int("Credentials", "SSO", 0) != 0);
    ResetSso();
    // The user confirmed sign-in settings: they hold again over an earlier server change.
    server_changed_ = false;
    UpdateTitle("", 0);
    if (controller_.Connected())
    {
        // The close comes back as Disconnected, which reconnects with the new settings.
        controller_.Disconnect();
        return;
    }
    if (value == 0)
    {
        CancelReconnect();
        ControllerConnect();
    }
}

void MainFrame::OnNewCredentials()
{
    controller_.SetCredentials(credentials_dialog_.login, credentials_dialog_.password);
    server_changed_ = false;
    UpdateTitle("", 0);
    // The folder follows the account the form named.
    storage_.Connect(GetStoragePath() + "local.db");
    CancelReconnect();
    ControllerConnect();
}

void MainFrame::OnSpeedTestCompleted()
{
    unsigned input = 0;
    unsigned output = 0;
    {
        std::lock_guard lock(texts_mutex_);
        input = speed_input_;
        output = speed_output_;
    }
    // The server may cap what this client sends; a faster line does not lift the cap.
    const unsigned limit = controller_.GetMaxOutputBitrate();
    if (limit != 0 && limit < output)
        output = limit;
    lyr::config::set_int("User", "MaxInputBitrate", static_cast<int>(input));
    lyr::config::set_int("User", "MaxOutputBitrate", static_cast<int>(output));

    controller_.SetMaxBitrate(static_cast<std::uint32_t>(lyr::config::get_int("User", "MaxInputBitrate", 1024)));
    UpdateTitle("", 0);
    if (settings_dialog_)
        settings_dialog_->UpdateNetSpeed();
}

void MainFrame::OnUpdateRefused()
{
    std::string reason;
    {
        std::lock_guard lock(texts_mutex_);
        reason = update_refusal_;
    }
    system_log_->info("MainFrame :: Update refused: {0}", reason);
    HideBusy();
    ShowMessage("title_error", lyr::locale("message", "update_by_hand"));
}

void MainFrame::OnConnectivityTestCompleted()
{
    const bool passed = udp_tester_.TestPassed();
    const std::vector<std::string> silent = udp_tester_.SilentAddresses();
    std::string list;
    for (const std::string& address : silent)
        list += (list.empty() ? "" : ", ") + address;
    system_log_->info("MainFrame :: Connectivity checked, UDP {0}, silent: {1}", passed ? "passed" : "failed",
                      list.empty() ? "none" : list);
    if (connectivity_report_)
    {
        // "All addresses answered" only when all did. A relay that stays silent while others
        // answer is named (media goes through the others), and so is every one when none
        // answered: the user, or whoever looks at the network, needs to know which.
        std::string text;
        if (silent.empty())
            text = lyr::locale("net_test", "connectivity_ok");
        else
        {
            if (!passed)
                text = lyr::locale("net_test", "connectivity_tcp_only") + "\n";
            text += udp_tester_.GetErrorMessage();
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
        }
        message_box_->show(text, lyr::locale("message", "title_notification"),
                           silent.empty() ? lyr::message_icon::info : lyr::message_icon::alert,
                           lyr::message_button::ok, nullptr);
    }
    UpdateTitle("", 0);
}

void MainFrame::WindowControlCallback(lyr::window_control control, std::string& text, bool& proceed)
{
    switch (control)
    {
    case lyr::window_control::close:
        // A running conference is left here first, whether the window then hides or closes.
        ActionHangup();
        if (lyr::config::get_int("MainFrame", "HideToTray", 1) != 0 && !exit_requested_)
        {
            proceed = false;
            HideToTaskbar();
        }
        break;
    case lyr::window_control::state:
        // While a conference fills the screen: no borders, caption or caption buttons.
        if (text == "expand" && !controller_.GetCurrentConference().tag.empty())
            window_->set_style(lyr::topmost);
        break;
    case lyr::window_control::switch_theme:
    {
        const std::string next = lyr::get_next_app_theme();
        lyr::error error;
        lyr::set_default_theme_from_name(next, error);
        if (error.type != lyr::error_type::ok)
        {
            error_log_->critical("Change theme problem: {0}", "LYR error :: type: " + std::string(lyr::str(error.type)) +
                                                                  ", component: " + error.component +
                                                                  ", message: " + error.message);
            break;
        }
        lyr::config::set_string("User", "Theme", next);
        window_->update_theme(nullptr);
        timer_bar_.UpdateTheme();
        break;
    }
    default: break;
    }
}

void MainFrame::CloseCallback()
{
    system_log_->info("MainFrame :: the window closes");
    // A running conference is left here first (cancelling an outgoing call), once conferences land.
    window_open_ = false;
    tray_icon_.reset();
    running_ = false;
    // No reconnection after the window closed: a wait under way ends without its connect.
    reconnect_pending_ = false;
    reconnect_timer_.Stop();
    call_timeouts_.Stop();
    speed_tester_.Stop();
    // A registration waiting for its server ends here, its worker with it: none runs on while
    // the program ends.
    StopRegistrations();
    // A single sign-on step waiting for the KDC is left to finish alone.
    ResetSso();
    // The conference's watchdog reports to the window that is closing.
    if (conference_)
        conference_->StopWatchdog();
    system_log_->info("The application perform ending");
    lyr::framework::stop();
}

void MainFrame::ConfirmClose(bool hide_on_no)
{
    message_box_->show(lyr::locale("message", "confirm_app_close"), lyr::locale("message", "title_notification"),
                       lyr::message_icon::alert, lyr::message_button::yes_no,
                       [link = link_, hide_on_no](lyr::message_result result) {
                           link->With([&](MainFrame& frame) {
                               if (result == lyr::message_result::yes)
                               {
                                   frame.exit_requested_ = true;
                                   frame.window_->destroy();
                               }
                               else if (hide_on_no)
                                   frame.HideToTaskbar();
                           });
                       });
}

void MainFrame::TrayIconCallback(lyr::tray_icon_action action)
{
    switch (action)
    {
    case lyr::tray_icon_action::clicked:
    case lyr::tray_icon_action::double_clicked: Restore(); break;
    case lyr::tray_icon_action::exit_requested: ConfirmClose(false); break;
    default: break;
    }
}

std::vector<lyr::menu_item> MainFrame::MenuItems() const
{
    auto item = [link = link_](std::int32_t id, std::string text, lyr::menu_item_state state,
                               std::string hotkey = {}) {
        lyr::menu_item m;
        m.id = id;
        m.state = state;
        m.text = std::move(text);
        m.hotkey = std::move(hotkey);
        m.click = [link, id](int) { link->With([id](MainFrame& frame) { frame.MenuClick(id); }); };
        return m;
    };
    using S = lyr::menu_item_state;
    lyr::menu_item settings = item(1, lyr::locale("menu", "settings"), S::separator);
    settings.click = nullptr; // it opens its children
    settings.children = {
        item(11, lyr::locale("settings", "camera"), S::normal),
        item(12, lyr::locale("settings", "microphone"), S::normal),
        item(13, lyr::locale("settings", "loudspeaker"), S::normal),
        item(14, lyr::locale("settings", "account"), S::normal),
        item(15, lyr::locale("settings", "connection"), S::normal),
        item(16, lyr::locale("settings", "preferences"), S::normal),
        item(17, lyr::locale("settings", "record"), S::separator),
    };
    const bool recording = lyr::config::get_int("Record", "Enabled", 0) != 0;
    return {
        settings,
        item(2, recording ? lyr::locale("menu", "disable_record") : lyr::locale("menu", "enable_record"), S::separator,
             "Ctrl+R"),
        item(3, lyr::locale("menu", "help"), S::normal),
        item(4, lyr::locale("menu", "about"), S::separator),
        item(5, lyr::locale("menu", "exit"), S::normal, "Alt+F4"),
    };
}

void MainFrame::MenuClick(int id)
{
    switch (id)
    {
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: OpenSettings(static_cast<SettingsSection>(id - 11)); break;
    case 2: ActionTurnRecord(); break;
    case 3: ShowHelp(); break;
    case 4: about_dialog_.Run(); break;
    case 5: ConfirmClose(true); break;
    default: break;
    }
}

void MainFrame::HideToTaskbar()
{
    window_->hide();
    window_->minimize();
}

void MainFrame::Restore()
{
    if (window_->state() == lyr::window_state::minimized)
        window_->normal();
    // Maps the window back, into the taskbar, and asks the manager to bring it forward.
    window_->show();
}

std::string MainFrame::PendingConference() const
{
    std::lock_guard lock(texts_mutex_);
    return pending_conference_;
}

void MainFrame::ActivateCallback(std::string_view message)
{
    // The watcher's thread: the message is copied and handed to the UI thread.
    {
        std::lock_guard lock(texts_mutex_);
        activation_messages_.emplace_back(message);
    }
    window_->emit_event(MyEvent::ActivateMessage, 0);
}

void MainFrame::ShowBusy(std::string_view text)
{
    {
        std::lock_guard lock(texts_mutex_);
        busy_text_ = std::string(text);
    }
    window_->emit_event(MyEvent::ShowBusy, 0);
}

void MainFrame::SetBusyProgess(std::string_view text, int value)
{
    {
        std::lock_guard lock(texts_mutex_);
        progress_text_ = std::string(text);
    }
    window_->emit_event(MyEvent::SetBusyProgress, value);
}

void MainFrame::SetMainProgess(std::string_view text, int value)
{
    {
        std::lock_guard lock(texts_mutex_);
        progress_text_ = std::string(text);
    }
    window_->emit_event(MyEvent::SetMainProgress, value);
}

void MainFrame::HideBusy()
{
    window_->emit_event(MyEvent::HideBusy, 0);
}

} // namespace Client
