// Into a conference and out of it: the joins (contact list, conference dialog, links, a second
// start, announced conferences), entering conferencing mode, the conference's watchdog (run by
// the JoinedConference), leaving with every session released, standby, the raise-hand button.
//
//   join request --ConnectToConference--> server --ConferenceConnected--> SetConferencingMode
//   hang-up / limit / server / removal / closed link --DisconnectFromConference-->
//       controller (renderer_disconnect..., device_disconnect..., disconnect_from_conference)
//       --ConferenceLeft--> SetStanbyMode
//   the conference's watchdog thread (500 ms) --LinkSilent--> UI: the silent link is closed
//       --Disconnected--> the conference is left and the reconnect starts

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "controller/Grants.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace Client
{

namespace
{

constexpr std::string_view kConnectPrefix = "connect_to_conference:";
constexpr std::uint32_t kAutoConnectMembers = 0x10;
constexpr std::uint32_t kDenySelfConnect = 0x400;
constexpr std::uint32_t kDenyTurnSpeak = 0x1;
constexpr std::uint32_t kMicrophoneFollowsSpeaker = 0x2;
constexpr std::uint32_t kCameraFollowsSpeaker = 0x4;
// Borderless and above the others while a conference fills the screen; the normal style
// (resizable, movable, close, expand, minimize, theme switch, caption) when it ends.
constexpr auto kConferenceFullStyle = static_cast<lyr::window_style>(0x800);
constexpr auto kNormalStyle = static_cast<lyr::window_style>(0x45F);

// The tag a second start's message names, empty when it names none.
std::string TagOf(std::string_view message)
{
    if (message.size() <= kConnectPrefix.size() || message.find(kConnectPrefix) == std::string_view::npos)
        return {};
    return std::string(message.substr(kConnectPrefix.size()));
}

} // namespace

void MainFrame::ActionConference()
{
    if (!License::Parse(controller_.GetGrants()).conference_creating)
    {
        ShowMessage("title_error", lyr::locale("message", "conference_creating_denied"));
        return;
    }
    if (controller_.GetState() == Controller::State::Conferencing)
    {
        ShowMessage("title_error", lyr::locale("message", "conference_creating_not_possible_in_conference"));
        return;
    }
    // A conference the user creates is joined at once.
    conference_dialog_.Run(Proto::Conference(), [link = link_](std::string_view tag) {
        link->With([tag](MainFrame& frame) { frame.ConferenceConnect(tag); });
    });
}

void MainFrame::ConferenceConnect(std::string_view tag)
{
    const Proto::Conference conference = storage_.GetConference(tag);
    if (conference.founder_id == controller_.GetMyClientId())
    {
        ConnectToConference(tag, (conference.grants & kAutoConnectMembers) != 0);
        return;
    }
    if ((conference.grants & kDenySelfConnect) != 0)
    {
        ShowMessage("title_error", lyr::locale("message", "conference_connecting_denied"));
        return;
    }
    ConnectToConference(tag, false);
}

void MainFrame::ConnectToConference(std::string_view tag, bool connectMembers)
{
    if (tag.empty() || controller_.GetState() != Controller::State::Ready)
        return;
    const bool hasCamera =
        IsCameraEnabled() && IsCameraExists() && lyr::config::get_int("User", "MaxOutputBitrate", 2048) > 255;
    const bool hasMicrophone = IsMicrophoneEnabled() && IsMicrophoneExists();
    const bool hasDemonstration = static_cast<bool>(ScreenSession());
    system_log_->info("MainFrame :: ConnectToConference, tag: {0}", tag);
    // The stored record carries the conference's type and duration, so the current
    // conference does too once the server lets the user in.
    Proto::Conference conference = storage_.GetConference(tag);
    conference.tag = std::string(tag);
    conference.connect_members = connectMembers;
    controller_.ConnectToConference(conference, hasCamera, hasMicrophone, hasDemonstration);
}

void MainFrame::ForceConnectToConference(std::string_view tag)
{
    if (tag.empty())
        return;
    // Any thread (the command line's is the main one): the tag waits with the session's pending
    // one and the UI thread, which owns the conference state, makes the join.
    {
        std::lock_guard lock(texts_mutex_);
        pending_conference_ = std::string(tag);
    }
    window_->emit_event(MyEvent::JoinRequested, 0);
}

void MainFrame::OnJoinRequested()
{
    if (controller_.GetState() != Controller::State::Ready)
        return; // joined as the session becomes ready
    std::string pending;
    {
        std::lock_guard lock(texts_mutex_);
        pending.swap(pending_conference_);
    }
    JoinNamedConference(pending);
}

void MainFrame::JoinNamedConference(std::string_view tag)
{
    if (tag.empty())
        return;
    system_log_->info("MainFrame :: ForceConnectToConference, tag: {0}", tag);
    if (controller_.GetState() != Controller::State::Ready)
    {
        // No session yet: the conference is joined once the session is ready.
        std::lock_guard lock(texts_mutex_);
        pending_conference_ = std::string(tag);
        return;
    }
    controller_.AddMeToConference(tag, "");
    ConnectToConference(tag, false);
}

void MainFrame::OnActivateMessage()
{
    std::deque<std::string> messages;
    {
        std::lock_guard lock(texts_mutex_);
        messages.swap(activation_messages_);
    }
    for (const std::string& message : messages)
    {
        system_log_->info("MainFrame :: ActivateCallback, message: {0}", message);
        JoinNamedConference(TagOf(message));
    }
    // A second start brings the running instance back to the screen, whatever it asked.
    Restore();
}

void MainFrame::SetConferencingMode()
{
    conferencing_ = true;
    lyr::config::set_int("RenderersBox", "Showed", 1);
    list_panel_.ActivateMembers();
    content_panel_.SetConferencingMode();
    UpdateVideoRendererPosition();
    if (window_->state() == lyr::window_state::maximized)
    {
        window_->set_style(kConferenceFullStyle);
        toolbar_.FullScreen();
        list_panel_.UpdateTop(0);
    }
    mixer_.Start(48000, true);
    StartLoudspeaker();

    const lyr::rect window = window_->position();
    renderers_box_.Run({list_panel_.Right(), toolbar_.Bottom(), content_panel_.Left(), window.bottom - window.top});
}

void MainFrame::EndConferencing()
{
    conferencing_ = false;
}

LinkWatch MainFrame::WatchTheLink()
{
    LinkWatch watch;
    // The conference is destroyed before the controller and the window (members made before it).
    watch.alive = [this] { return controller_.Connected(); };
    watch.silent = [this] {
        error_log_->error("Controller is disconnect for the server, end conference and reconnect");
        // The UI thread closes the link (Disconnected then leaves and reconnects) and drains
        // what the controller raised meanwhile.
        window_->emit_event(MyEvent::LinkSilent, 0);
    };
    watch.period = watchdog_period_;
    return watch;
}

void MainFrame::OnLinkSilent()
{
    // The server stopped answering, but the socket may still look open: without closing it
    // here the user would stay in a dead conference and no reconnect would start.
    if (!controller_.Connected() && controller_.GetState() != Controller::State::Ended)
        controller_.Disconnect();
    ProcessControllerEvent();
}

void MainFrame::DisconnectFromConference()
{
    EndConferencing();
    if (!controller_.GetCurrentConference().tag.empty())
        ringer_.Ring(Ringer::ConferenceLeft);

    remote_control_grantee_ = -1;
    if (ScreenSession())
        LogRemoteInput(*ScreenSession());

    // The capturers the server made for the sessions built; announcements still awaited end
    // with the conference (their answers carry its join and are dropped).
    std::vector<Controller::DeviceValues> own;
    for (const auto type : {Proto::DeviceType::Microphone, Proto::DeviceType::Camera, Proto::DeviceType::Demonstration})
        if (const OwnSource* source = OwnSourceOf(type); source && source->built_id != 0)
        {
            Controller::DeviceValues device;
            device.device_id = source->built_id;
            own.push_back(std::move(device));
        }

    std::vector<Controller::DeviceValues> remote;
    auto close = [&remote](unsigned deviceId, unsigned ssrc) {
        Controller::DeviceValues device;
        device.device_id = deviceId;
        device.receiver_ssrc = ssrc;
        remote.push_back(std::move(device));
    };
    if (conference_)
    {
        for (const auto& [deviceId, session] : conference_->AudioSessions())
            close(deviceId, session->GetSSRC());
        for (const auto& session : conference_->VideoSessions())
            // Avatar tiles are the client's own: the server sends nothing for them.
            if (session->GetDeviceType() != Proto::DeviceType::Avatar)
                close(session->GetDeviceId(), session->GetSSRC());
    }
    // From here on nothing the server or a session says of this join acts, and a "connected"
    // of it still queued (the user left before it was handled) is not entered.
    left_join_ = std::max({left_join_, controller_.JoinId(), conference_ ? conference_->Join() : 0});
    // Everything of the conference goes with it: a running recording, the watchdog, the timer
    // bar's run, the own capture sessions, the viewers and tiles of the received streams and
    // their sessions.
    conference_.reset();

    controller_.DisconnectFromConference(std::move(own), std::move(remote));
}

void MainFrame::SetStanbyMode()
{
    question_pending_ = false;
    list_panel_.DeactivateMembers();
    content_panel_.SetStandbyMode();
    content_panel_.UpdateLeft(list_panel_.Right());
    if (window_->state() == lyr::window_state::maximized)
    {
        window_->set_style(kNormalStyle);
        toolbar_.Normalize();
        list_panel_.UpdateTop(toolbar_.Bottom());
    }
    StopLoudspeaker();
    mixer_.Stop();
    renderers_box_.End();
}

void MainFrame::ActionHangup()
{
    // An outgoing call still ringing is cancelled first.
    if (!callee_.Empty())
        CancelCall();
    if (controller_.GetState() == Controller::State::Conferencing)
        DisconnectFromConference();
}

void MainFrame::ActionHand(bool raise)
{
    const std::uint32_t grants = controller_.GetCurrentConference().grants;
    const bool readOnly = member_list_.IsMeReadOnly();
    if (raise && ((grants & kDenyTurnSpeak) != 0 || readOnly) && !member_list_.IsMeSpeaker() &&
        !member_list_.IsMePresenter() && !member_list_.IsMeModerator())
    {
        controller_.SendWantSpeak();
        message_box_->show(lyr::locale("message", "turning_speaker_denied"),
                           lyr::locale("message", "title_notification"), lyr::message_icon::alert,
                           lyr::message_button::ok, nullptr);
        return;
    }
    member_list_.TurnMeSpeaker();
    controller_.SendTurnSpeaker();
    const bool speaker = member_list_.IsMeSpeaker();
    if ((grants & kCameraFollowsSpeaker) != 0 || readOnly)
    {
        if (speaker && !camera_on_)
        {
            lyr::config::set_int("CaptureDevices", "CameraEnabled", 1);
            ActionTurnCamera(true, -1, "");
        }
        else if (!speaker && camera_on_)
        {
            lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
            StopCamera();
        }
    }
    if ((grants & kMicrophoneFollowsSpeaker) != 0 || readOnly)
    {
        if (speaker && !microphone_on_)
        {
            lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 1);
            StartMicrophone();
        }
        else if (!speaker && microphone_on_)
        {
            lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
            StopMicrophone();
        }
    }
}

} // namespace Client
