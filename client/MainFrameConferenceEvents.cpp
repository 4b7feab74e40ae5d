// The controller events of a conference and its media, on the UI thread: the server's
// answers for the own streams and the other members' streams, speaking members, resolution
// changes, the failures devices and sessions report, the conference refused, entered and
// left, the member list changing and the server's ping.

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

#include <cstdio>

namespace Client
{

namespace
{

constexpr std::uint32_t kMicrophoneFollowsSpeakerBit = 0x2;
constexpr std::uint32_t kCameraFollowsSpeakerBit = 0x4;
constexpr std::uint32_t kKeepSpeakerInPlace = 0x20;
constexpr std::uint32_t kCameraOnAtConnect = 0x800;
constexpr std::uint32_t kMicrophoneOnAtConnect = 0x1000;
// A camera error the camera reports when it is taken away on purpose: stopped without a box.
constexpr std::uint32_t kSilentCameraError = 0xC00D3EA2;
constexpr std::size_t kMaxBoxText = 1023;

// The locale text `key` used as a printf format with the code (unsigned 32-bit) and the
// message; a format the locale got wrong (anything but one %u-like and one %s) is not
// handed to printf, the code and message are appended instead.
std::string FillErrorText(std::string_view key, std::int64_t code, std::string_view message)
{
    const std::string format = lyr::locale("message", key);
    // Only the two conversions the text is meant to hold: anything else would read past the
    // arguments.
    int conversions = 0;
    bool safe = true;
    for (std::size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != '%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == '%')
        {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() && std::string_view("0123456789#-+ .l").find(format[j]) != std::string_view::npos)
            ++j;
        if (j >= format.size())
        {
            safe = false;
            break;
        }
        const char c = format[j];
        const bool number = std::string_view("uxXd").find(c) != std::string_view::npos;
        if ((conversions == 0 && !number) || (conversions == 1 && c != 's') || conversions > 1 ||
            format.substr(i, j - i).find('l') != std::string::npos)
        {
            safe = false;
            break;
        }
        ++conversions;
        i = j;
    }
    const std::string text(message);
    const auto value = static_cast<unsigned>(static_cast<std::uint32_t>(code));
    if (!safe || conversions != 2)
    {
        std::string out = format + " " + std::to_string(value) + " " + text;
        if (out.size() > kMaxBoxText)
            out.resize(kMaxBoxText);
        return out;
    }
    char buffer[kMaxBoxText + 1] = {};
    std::snprintf(buffer, sizeof(buffer), format.c_str(), value, text.c_str());
    return buffer;
}

} // namespace

void MainFrame::ProcessConferenceEvent(const Controller::Event& event)
{
    using E = Controller::Event;
    system_log_->debug("MainFrame::ProcessControllerEvent :: conference event {0}", static_cast<int>(event.type));
    switch (event.type)
    {
    case E::DeviceNoMemory: OnDeviceNoMemory(event); break;
    case E::CpuOverload: ReduceComplexity(event.device); break;
    case E::RendererTooSlow:
        if (const auto session = GetRendererVideoSession(event.device.device_id))
        {
            controller_.DisconnectRenderer(session->GetDeviceId(), session->GetSSRC());
            DeleteVideoRenderer(session->GetDeviceId(), session->GetClientId(), session->GetDeviceType());
        }
        ShowMessage("title_error", lyr::locale("message", "videorenderer_disabled_lacks_performance"));
        break;
    case E::CaptureResolutionChanged:
        if (const auto session = GetCaptureVideoSession(event.device.device_type))
        {
            ChangeCaptureResolution(*session, static_cast<unsigned>(event.value));
        }
        break;
    case E::CameraParams:
    case E::MicrophoneParams: OnCaptureParams(event); break;
    case E::CameraConnected:
    case E::MicrophoneConnected: OnCaptureConnected(event); break;
    case E::MicrophoneActive:
    case E::MicrophoneSilent:
        if (MicrophoneSession())
            controller_.MicrophoneActive(MicrophoneSession()->GetDeviceId(),
                                         event.type == E::MicrophoneActive
                                             ? Proto::MICROPHONE_ACTIVE::ActiveType::Speaking
                                             : Proto::MICROPHONE_ACTIVE::ActiveType::Silent);
        break;
    case E::RemoteResolutionChanged:
        if (const auto session = GetRendererVideoSession(event.device.device_id))
        {
            // The command names the device only: the member is the session's.
            system_log_->info("Camera resolution changed {0:d},{1:d} -> {2:d}", event.device.device_id,
                              session->GetClientId(), event.device.resolution);
            session->SetResolution(event.device.resolution);
            renderers_box_.Update();
        }
        break;
    case E::SpeakerChanged: OnSpeakerChanged(event); break;
    case E::ConferenceLeft: OnConferenceLeft(); break;
    case E::ConferenceNotExists:
        error_log_->warn("Conference not exists");
        ShowMessage("title_error", lyr::locale("message", "connecting_to_non_existent_conference"));
        break;
    case E::ConferenceDenied:
        error_log_->warn("Conference not allowed");
        ShowMessage("title_error", lyr::locale("message", "connect_to_conference_denied"));
        break;
    case E::ConferenceConnected: OnConferenceConnected(event); break;
    case E::RemoteDeviceConnected: OnRemoteDeviceConnected(event); break;
    case E::RemoteDeviceDisconnected: OnRemoteDeviceDisconnected(event); break;
    case E::SoundCardError:
        error_log_->warn("An error occurred with the sound card. Error code:: {:#08X}",
                         static_cast<std::uint32_t>(event.value));
        StopLoudspeaker();
        toolbar_.EnableLoudspeaker(false);
        break;
    case E::CameraError:
    case E::MicrophoneError: OnDeviceError(event); break;
    case E::DeviceEnded:
        error_log_->warn("Device {0} ended", event.device.name);
        switch (event.device.device_type)
        {
        case Proto::DeviceType::Demonstration: StopDemonstration(); break;
        case Proto::DeviceType::Microphone: StopMicrophone(); break;
        case Proto::DeviceType::Camera: StopCamera(); break;
        default: break;
        }
        break;
    case E::MembersChanged:
        UpdateOutputBitrates();
        UpdateVideoRenderers();
        break;
    case E::Ping:
        if (!conference_)
            break;
        for (const auto& session : conference_->VideoSessions())
            session->Ping();
        for (const auto& [id, session] : conference_->AudioSessions())
            session->Ping();
        break;
    default: break;
    }
}

void MainFrame::OnDeviceNoMemory(const Controller::Event& event)
{
    std::string key;
    const unsigned deviceId = event.device.device_id;
    switch (event.device.device_type)
    {
    case Proto::DeviceType::Camera:
        StopCamera();
        key = "camera_start_error_no_memory";
        break;
    case Proto::DeviceType::Demonstration:
        StopDemonstration();
        key = "screen_capture_start_error_no_memory";
        break;
    case Proto::DeviceType::Microphone:
        StopMicrophone();
        key = "microphone_start_error_no_memory";
        break;
    // A stream the client can no longer show or play is closed at the server as well: it
    // would go on sending it for the rest of the conference.
    case Proto::DeviceType::VideoRenderer:
    {
        if (const auto session = GetRendererVideoSession(deviceId))
        {
            controller_.DisconnectRenderer(deviceId, session->GetSSRC());
            DeleteVideoRenderer(deviceId, session->GetClientId(), Proto::DeviceType::VideoRenderer);
        }
        key = "videorenderer_start_error_no_memory";
        break;
    }
    case Proto::DeviceType::AudioRenderer:
        if (const auto session = GetRendererAudioSession(deviceId))
        {
            controller_.DisconnectRenderer(deviceId, session->GetSSRC());
            DeleteAudioRenderer(deviceId, session->GetClientId());
        }
        key = "audiorenderer_start_error_no_memory";
        break;
    default: break;
    }
    ShowMessage("title_error", key.empty() ? std::string() : lyr::locale("message", key));
}

void MainFrame::OnSpeakerChanged(const Controller::Event& event)
{
    const bool speaking = event.value == static_cast<std::int64_t>(Proto::MICROPHONE_ACTIVE::ActiveType::Speaking);
    if (conference_)
        for (const auto& session : conference_->VideoSessions())
            if (session->GetClientId() == event.device.client_id)
                session->SetSpeak(speaking);
    if (!speaking)
        return;
    if (lyr::config::get_int("User", "AccentuateSpeakerRenderer", 1) != 0 &&
        (controller_.GetCurrentConference().grants & kKeepSpeakerInPlace) == 0)
    {
        system_log_->trace("Current speaker is: {0}\n", event.device.client_id);
        renderers_box_.AccentuateSpeakerRenderer(event.device.client_id);
    }
    if (lyr::config::get_int("Record", "Enabled", 0) != 0)
        recorder_.SpeakerChanged(static_cast<long>(event.device.client_id));
}

void MainFrame::OnDeviceError(const Controller::Event& event)
{
    const auto code = static_cast<std::uint32_t>(event.value);
    if (event.type == Controller::Event::CameraError)
    {
        error_log_->warn("Camera {} error, hr: {:#08X}, message: {}", event.device.name, code, event.text);
        // The screen capturer reports through the camera's kind of event: stopping the
        // camera for it would leave the broken share running and cut a working camera.
        if (event.device.device_type == Proto::DeviceType::Demonstration)
            StopDemonstration();
        else
            StopCamera();
        if (code == kSilentCameraError)
            return;
        ShowMessage("title_error", FillErrorText("camera_error", event.value, event.text));
        return;
    }
    error_log_->warn("Microphone {} error, hr: {:#08X}, message: {}", event.device.name, code, event.text);
    StopMicrophone();
    // The next own toggle then takes its switching-off branch.
    microphone_on_ = true;
    ShowMessage("title_error", FillErrorText("microphone_error", event.value, event.text));
}

void MainFrame::OnConferenceConnected(const Controller::Event& event)
{
    system_log_->info("Conference connected");
    // Everything made for this conference from here on is made for this join.
    conference_ = std::make_unique<JoinedConference>(event.join, WatchTheLink(),
                                                     ConferenceServices{renderers_box_, recorder_, timer_bar_});
    ringer_.Ring(Ringer::ConferenceConnected);
    const Proto::Conference conference = controller_.GetCurrentConference();
    // The record switch left on: this conference is recorded, when it lets the user record.
    if (lyr::config::get_int("Record", "Enabled", 0) != 0 && IsRecordAllowed())
        StartRecording();

    // This conference's media timestamps count from here.
    time_meter_.Reset();

    const int maxOutput = lyr::config::get_int("User", "MaxOutputBitrate", 2048);
    const bool presenter = member_list_.IsMePresenter();
    const bool speaker = member_list_.IsMeSpeaker();
    const bool readOnly = member_list_.IsMeReadOnly();

    const bool cameraOff =
        maxOutput <= 255 || ((conference.grants & kCameraFollowsSpeakerBit) != 0 && !presenter && !speaker) || readOnly;
    if (cameraOff)
    {
        if (IsCameraEnabled() && IsCameraExists())
        {
            toolbar_.EnableCamera(false);
            lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
            lyr::config::set_int("User", "SwitchCamOnEndConference", 1);
        }
        if (maxOutput <= 255)
            ShowMessage("title_error", lyr::locale("message", "bitrate_too_small_to_start_camera"));
    }
    else
    {
        if ((conference.grants & kCameraOnAtConnect) != 0 && IsCameraExists())
        {
            lyr::config::set_int("CaptureDevices", "CameraEnabled", 1);
            lyr::config::set_int("User", "SwitchCamOnEndConference", 1);
        }
        if (IsCameraEnabled())
            StartCamera();
    }

    const bool microphoneMayRun =
        ((conference.grants & kMicrophoneFollowsSpeakerBit) == 0 || presenter || speaker) && !readOnly;
    if (microphoneMayRun)
    {
        if ((conference.grants & kMicrophoneOnAtConnect) != 0 && IsMicrophoneExists())
        {
            lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 1);
            lyr::config::set_int("User", "SwitchMicOnEndConference", 1);
        }
        if (IsMicrophoneEnabled())
            StartMicrophone();
    }
    else if (IsMicrophoneEnabled() && IsMicrophoneExists())
    {
        toolbar_.EnableMicrophone(false);
        lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
        lyr::config::set_int("User", "SwitchMicOnEndConference", 1);
    }

    UpdateTitle("", 0);
    invitation_tag_.clear();
    SetConferencingMode();
    if (lyr::config::get_int("User", "ShowTimer", 1) != 0 || conference_time_limit_ != 0)
        conference_->RunTimer(static_cast<std::uint64_t>(conference_time_limit_), list_panel_.Right(),
                              toolbar_.Bottom(), ContentPanelLeft());
}

void MainFrame::OnConferenceLeft()
{
    system_log_->info("Disconnected from conference");
    renderers_box_.Update();
    SetStanbyMode();

    // The call that brought the user into the conference ends with it. A call still under way
    // is no part of it: our call ringing (a callee named) goes on to its answer or its
    // time-out, and so does a caller still asked about.
    if (!question_dialog_.IsInQuestion() || question_dialog_.Subject().kind != QuestionSubject::Kind::Call)
    {
        partner_name_.clear();
        partner_id_ = -1;
        partner_connection_id_ = -1;
    }
    invitation_tag_.clear();
    conference_time_limit_ = 0;

    member_list_.ClearItems();
    toolbar_.EnableScreenCapturer(false);

    if (lyr::config::get_int("User", "SwitchCamOnEndConference", 0) != 0)
    {
        ActionTurnCamera(true, -1, "");
        lyr::config::set_int("User", "SwitchCamOnEndConference", 0);
    }
    if (lyr::config::get_int("User", "SwitchMicOnEndConference", 0) != 0)
    {
        ActionTurnMicrophone(true, -1, "");
        lyr::config::set_int("User", "SwitchMicOnEndConference", 0);
    }
    UpdateTitle("", 0);
    mini_window_.End();
}

} // namespace Client
