// The user's own sources: camera, screen share and microphone. Each is switched on and off at
// the user's or a moderator's request, announced to the server in a conference (device_params),
// built and started when the server answers (device_connect), and stopped and withdrawn again.
// Beside them: the device lists on hot-plug and the avatar tiles.
//
//   Start*: on flag, toolbar --(in a conference, nothing awaited)--> CreateCapturer, announced
//       --21/23, still wanted--> session made, ConnectCapturer --22/24, same id--> session
//       Start (RTP or the media WebSocket)
//       --21/23, withdrawn meanwhile--> DeleteCapturer, nothing made
//   Stop*: awaited announcements withdrawn; session Stop, dropped, DeleteCapturer; flag and
//       toolbar off

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "media/Resolution.h"
#include "toolkit/locale_selector.h"
#include "toolkit/wm_tools.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <utility>

namespace Client
{

namespace
{

// Bits of the conference's grants mask. A set bit refuses the user's own request to switch that
// source, on or off alike, unless the user is presenter or moderator and not read-only. A request
// from another member is not tested against them.
constexpr std::uint32_t kDenyTurnMicrophone = 0x80;
constexpr std::uint32_t kDenyTurnCamera = 0x100;
// A size is packed into one number, height in the upper 16 bits and width in the lower: this one
// is 910 wide and 512 high.
constexpr unsigned kAvatarResolution = (512u << 16) | 910u;

// The device the settings name (by display name or system id), else the first of the list;
// its index in `list`, or -1 for an empty list.
int ChooseDevice(const std::vector<Device>& list, const std::string& saved)
{
    // The first match wins, so of two devices with the same name the earlier one in the list is
    // taken.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == saved)
            return static_cast<int>(i);
    return list.empty() ? -1 : 0;
}

// The colour space to ask a camera for at `resolution`: that format's, or, for a size the
// camera does not list (a saved setting it cannot give), that of the listed size nearest in
// pixels, which the driver falls back to; its own size is then reported as a change.
Video::ColorSpace CaptureColorSpaceFor(const std::vector<Video::VideoFormat>& formats, unsigned resolution)
{
    // Unsupported here means that the camera does not list this size; the search below then looks
    // for a substitute.
    const Video::ColorSpace exact = GetBestColorSpace(formats, resolution);
    if (exact != Video::ColorSpace::Unsupported)
        return exact;
    // Pixel counts are signed 64-bit because they are subtracted: unsigned ones would wrap when
    // the listed size is the smaller. Asked for 1280x720 (921600) with 640x480 (307200) and
    // 1920x1080 (2073600) listed, the distances are 614400 and 1152000, so 640x480 is taken. On a
    // tie the earlier format stays.
    const auto pixels = [](unsigned r) { return static_cast<long long>(r & 0xFFFF) * (r >> 16); };
    const Video::VideoFormat* nearest = nullptr;
    for (const auto& format : formats)
        if (!format.color_spaces.empty() &&
            (!nearest || std::llabs(pixels(format.resolution) - pixels(resolution)) <
                             std::llabs(pixels(nearest->resolution) - pixels(resolution))))
            nearest = &format;
    // Formats without colour spaces were passed over above, so front() has an element to return.
    // With no usable format at all the answer stays Unsupported.
    return nearest ? nearest->color_spaces.front() : Video::ColorSpace::Unsupported;
}

// Avatar tiles carry no media; their ids count down from the top over the whole run.
unsigned NextAvatarId()
{
    // The decrement comes before the return, so the first id handed out is 0xFFFFFFFE. The counter
    // is static and is not reset between conferences, and being atomic it gives distinct ids to
    // concurrent callers.
    static std::atomic<unsigned> next{0xFFFFFFFFu};
    return --next;
}

// Turns announced values back into a device. The system id travels in metadata, where StartCamera
// and StartMicrophone put it; the list of formats is not carried over.
Device DeviceOf(const Controller::DeviceValues& values)
{
    Device device;
    device.type = values.device_type;
    device.name = values.name;
    device.system_id = values.metadata;
    return device;
}

} // namespace

// The announcement state belongs to the conference, so outside one there is none and callers must
// test for null.
OwnSource* MainFrame::OwnSourceOf(Proto::DeviceType type)
{
    return conference_ ? conference_->Source(type) : nullptr;
}

// The join number is read now and bound into the callback, not looked up when it fires. A notice
// that arrives late thus still carries the number of the conference its session was made for; 0
// stands for none.
DeviceNotifyCallback MainFrame::NotifyForJoin()
{
    const std::uint64_t join = conference_ ? conference_->Join() : 0;
    return [this, join](std::string_view name, DeviceNotifyType type, Proto::DeviceType deviceType, unsigned deviceId,
                        int value, std::string_view text) {
        ReceiveDeviceNotify(name, type, deviceType, deviceId, value, text, join);
    };
}

// Types other than camera and screen give an empty pointer. OnCaptureParams relies on this when it
// looks for a predecessor of a microphone that has no session.
std::shared_ptr<CaptureSession::CaptureVideoSession> MainFrame::GetCaptureVideoSession(Proto::DeviceType type) const
{
    if (type == Proto::DeviceType::Camera)
        return CameraSession();
    if (type == Proto::DeviceType::Demonstration)
        return ScreenSession();
    return {};
}

// Sends the announcement if a conference is running and nothing is awaited or built; otherwise it
// just sets the switches and camera_on_. The session itself is made later, in OnCaptureParams.
void MainFrame::StartCamera()
{
    if (!IsCameraEnabled() || !IsCameraExists())
        return;
    const std::string saved = lyr::config::get_string("CaptureDevices", "CameraName", "");
    system_log_->info("Starting camera {0}", saved);
    // The screen entry at the end of the list is no camera.
    const std::vector<Device> cameras(cameras_.begin(), cameras_.end() - 1);
    // The copy lacks just the last entry, so an index found in it is also valid in cameras_, and
    // it is sent as ord.
    const int index = ChooseDevice(cameras, saved);
    if (index < 0)
    {
        // Nothing to start: the switch shows the camera as off.
        toolbar_.EnableCamera(false);
        mini_window_.SetCameraState(false);
        camera_on_ = false;
        return;
    }
    const Device& device = cameras[static_cast<std::size_t>(index)];
    // Announced once per conference: the answer to one already awaited builds the session.
    // Before the conference is entered, entering it starts the camera.
    OwnSource* own = OwnSourceOf(Proto::DeviceType::Camera);
    // All four conditions guard against a second capturer for the same camera: a repeated call
    // while an answer is awaited or a session exists falls through to the switches.
    if (controller_.GetState() == Controller::State::Conferencing && own && !own->Waiting() && !CameraSession())
    {
        Controller::DeviceValues values;
        values.ord = static_cast<std::uint32_t>(index);
        values.device_type = Proto::DeviceType::Camera;
        values.name = device.name;
        values.metadata = device.system_id;
        // The line count shapes only the default resolution: a Flops setting of 400000000 or more
        // gives 480 lines, a lower or absent one 240. A saved CameraResolution takes precedence
        // over it.
        const unsigned lines = lyr::config::get_int("User", "Flops", 0) >= 400000000 ? 480 : 240;
        unsigned resolution = static_cast<unsigned>(lyr::config::get_int(
            "CaptureDevices", "CameraResolution", static_cast<int>(GetBestResolution(device.formats, lines))));
        // A camera without a format of that height: its first format, never a size of 0.
        if (resolution == 0 && !device.formats.empty())
            resolution = device.formats.front().resolution;
        // Reached with 0 when the camera lists no formats, or when its first one has no size
        // either.
        if (resolution == 0)
            resolution = Video::GetResolution({640, 480});
        values.resolution = resolution;
        // Must follow the fallbacks above, since the colour space is looked up for the final
        // resolution.
        values.color_space = CaptureColorSpaceFor(device.formats, resolution);
        // The announcement is noted before the request goes out, so the answer finds it awaited.
        own->Announce();
        controller_.CreateCapturer(values);
        system_log_->info("Start camera: {0}", device.name);
    }
    // Also reached outside a conference: the switches and the flag then record what the user
    // wants, though nothing has been sent.
    toolbar_.EnableCamera(true);
    mini_window_.SetCameraState(true);
    camera_on_ = true;
}

// Copes with each stage the camera may be in: announced but unanswered, built, running, or already
// off. The switches and the flag are cleared in all of them.
void MainFrame::StopCamera()
{
    OwnSource* own = OwnSourceOf(Proto::DeviceType::Camera);
    // Comes first and does not depend on a session: an announcement still unanswered has none yet,
    // and its late answer must meet a withdrawn state in OnCaptureParams.
    if (own)
        own->Withdraw();
    if (CameraSession())
    {
        system_log_->info("Stop camera: {0}", CameraSession()->GetName());
        CameraSession()->Stop();
        conference_->CameraSession().reset();
        // The id is set to 0 as it is handed over, so the capturer is deleted once, and a
        // device_connect still under way for it no longer matches in OnCaptureConnected.
        if (own && own->built_id != 0)
            controller_.DeleteCapturer(std::exchange(own->built_id, 0));
    }
    toolbar_.EnableCamera(false);
    mini_window_.SetCameraState(false);
    camera_on_ = false;
}

// Unlike the camera, the screen needs no device choice and no enabled setting. As there, a share
// already announced or built is not announced again.
void MainFrame::StartDemonstration()
{
    OwnSource* own = OwnSourceOf(Proto::DeviceType::Demonstration);
    if (!ScreenSession() && controller_.GetState() == Controller::State::Conferencing && own &&
        !own->Waiting())
    {
        const lyr::rect screen = lyr::get_screen_size(window_->context());
        Controller::DeviceValues values;
        values.device_type = Proto::DeviceType::Demonstration;
        values.name = lyr::locale("device", "screen_capturer");
        // Height goes into the upper half and width into the lower: a screen of 1920x1080 gives
        // 0x04380780.
        values.resolution = (static_cast<unsigned>(screen.bottom - screen.top) << 16) |
                            static_cast<unsigned>(screen.right - screen.left);
        // There is no format list to choose from for a screen, so the colour space is fixed.
        values.color_space = Video::ColorSpace::I420;
        own->Announce();
        controller_.CreateCapturer(values);
        system_log_->info("Start demonstration: {0}", values.name);
    }
    toolbar_.EnableScreenCapturer(true);
    demonstration_on_ = true;
}

// Follows StopCamera, but the right to control this screen ends with the share, so that is taken
// back first, whether or not a session was built.
void MainFrame::StopDemonstration()
{
    EndRemoteControlGrant("the share stopped");
    OwnSource* own = OwnSourceOf(Proto::DeviceType::Demonstration);
    if (own)
        own->Withdraw();
    if (ScreenSession())
    {
        system_log_->info("Stop demonstration: {0}", ScreenSession()->GetName());
        // Reads from the session, so it has to stand before the reset below.
        LogRemoteInput(*ScreenSession());
        ScreenSession()->Stop();
        conference_->ScreenSession().reset();
        if (own && own->built_id != 0)
            controller_.DeleteCapturer(std::exchange(own->built_id, 0));
    }
    toolbar_.EnableScreenCapturer(false);
    demonstration_on_ = false;
}

// The same course as StartCamera, without resolution and colour space. Processing options and
// bitrate are not part of the announcement; OnCaptureParams sets them on the session.
void MainFrame::StartMicrophone()
{
    if (!IsMicrophoneEnabled() || !IsMicrophoneExists())
        return;
    // The microphone list has no extra entry at its end, so it is searched as it stands.
    const int index = ChooseDevice(microphones_, lyr::config::get_string("CaptureDevices", "MicrophoneName", ""));
    if (index < 0)
    {
        toolbar_.EnableMicrophone(false);
        mini_window_.SetMicrophoneState(false);
        microphone_on_ = false;
        return;
    }
    const Device& device = microphones_[static_cast<std::size_t>(index)];
    OwnSource* own = OwnSourceOf(Proto::DeviceType::Microphone);
    if (controller_.GetState() == Controller::State::Conferencing && own && !own->Waiting() && !MicrophoneSession())
    {
        Controller::DeviceValues values;
        values.ord = static_cast<std::uint32_t>(index);
        values.device_type = Proto::DeviceType::Microphone;
        values.name = device.name;
        values.metadata = device.system_id;
        own->Announce();
        controller_.CreateCapturer(values);
        system_log_->info("Start microphone: {0}", device.name);
    }
    toolbar_.EnableMicrophone(true);
    mini_window_.SetMicrophoneState(true);
    microphone_on_ = true;
}

void MainFrame::StopMicrophone()
{
    OwnSource* own = OwnSourceOf(Proto::DeviceType::Microphone);
    if (own)
        own->Withdraw();
    if (MicrophoneSession())
    {
        system_log_->info("Stop microphone: {0}", MicrophoneSession()->GetName());
        MicrophoneSession()->Stop();
        conference_->MicrophoneSession().reset();
        if (own && own->built_id != 0)
        {
            // Kept in a local because two messages need the id after built_id has been cleared.
            // Silence is reported first, while the capturer has not yet been deleted.
            const unsigned deviceId = std::exchange(own->built_id, 0);
            controller_.MicrophoneActive(deviceId, Proto::MICROPHONE_ACTIVE::ActiveType::Silent);
            controller_.DeleteCapturer(deviceId);
        }
    }
    toolbar_.EnableMicrophone(false);
    mini_window_.SetMicrophoneState(false);
    microphone_on_ = false;
}

// Handles the server's device_params: settles whether the source is still wanted, clears away a
// predecessor, then builds, configures and stores the session and asks for the connection. Capture
// does not start here but in OnCaptureConnected.
void MainFrame::OnCaptureParams(const Controller::Event& event)
{
    const Controller::DeviceValues& dv = event.device;
    // Below, a video source that is not the camera is stored as the screen session, so any other
    // type has to be turned away here.
    if (event.type == Controller::Event::CameraParams && dv.device_type != Proto::DeviceType::Camera &&
        dv.device_type != Proto::DeviceType::Demonstration)
    {
        error_log_->error("MainFrame :: device_params for a video source of type {0}, dropped",
                          static_cast<int>(dv.device_type));
        return;
    }
    // For a microphone the event type decides and the device type in the message is not consulted.
    const Proto::DeviceType type =
        event.type == Controller::Event::MicrophoneParams ? Proto::DeviceType::Microphone : dv.device_type;
    OwnSource* own = OwnSourceOf(type);
    if (!own)
        return; // not in a conference: the join filter lets nothing of one through
    if (own->TakeAnswer(dv.device_id) == OwnSource::Answer::Withdraw)
    {
        // Switched off (by the user, a moderator, a failure) before the server answered: the
        // capturer it made for us goes again and nothing is built, whatever came after.
        system_log_->info("MainFrame :: device {0} (type {1}) was switched off before its answer, withdrawn",
                          dv.device_id, static_cast<int>(type));
        controller_.DeleteCapturer(dv.device_id);
        return;
    }
    // A session of an earlier announcement is withdrawn before its successor takes its place;
    // one the server sets up anew is only replaced.
    if (own->built_id != 0)
    {
        if (type == Proto::DeviceType::Microphone && MicrophoneSession())
            MicrophoneSession()->Stop();
        else if (const auto previous = GetCaptureVideoSession(type))
            previous->Stop();
        // If 7 is built and 9 is answered, 7 is stopped and deleted before 9 is built. If 7 is
        // answered again, the old session is stopped but no deletion is sent, as that would remove
        // the very device being set up.
        if (own->built_id != dv.device_id)
            controller_.DeleteCapturer(own->built_id);
        own->built_id = 0;
    }
    // Set before ConnectCapturer, since OnCaptureConnected starts a session only if its device id
    // equals this one.
    own->built_id = dv.device_id;
    const DeviceNotifyCallback notify = NotifyForJoin();
    if (event.type == Controller::Event::CameraParams)
    {
        // Resolution and device come from the server's answer, not from the settings, so the
        // session matches what was announced to the conference.
        auto session = std::make_shared<CaptureSession::CaptureVideoSession>(time_meter_);
        session->SetDevice(DeviceOf(dv));
        session->SetResolution(dv.resolution);
        session->SetBitrate(lyr::config::get_int("CaptureDevices", "CameraBitrate", 2048));
        session->SetDeviceNotifyCallback(notify);
        const bool camera = dv.device_type == Proto::DeviceType::Camera;
        (camera ? conference_->CameraSession() : conference_->ScreenSession()) = std::move(session);
        // A pause left from the previous session must not carry over to this one. The flag is
        // cleared before UpdateOutputBitrates, so that a pause decided there for the new session
        // is kept.
        OutputBudget& budget = conference_->Budget();
        (camera ? budget.camera_paused : budget.screen_paused) = false;
        UpdateOutputBitrates();
        controller_.ConnectCapturer(dv);
        return;
    }
    auto session = std::make_shared<CaptureSession::CaptureAudioSession>(time_meter_);
    // Stored without a move because the local pointer is still used to configure the same session.
    conference_->MicrophoneSession() = session;
    session->SetDevice(DeviceOf(dv));
    // Echo cancellation works against the sound being played, hence the loudspeaker here and its
    // latency below. The session is given an address, so loudspeaker_ has to outlive its use
    // there.
    session->SetAudioRenderer(&loudspeaker_);
    session->EnableAEC(lyr::config::get_int("CaptureDevices", "MicrophoneAEC", 1) != 0);
    session->EnableNS(lyr::config::get_int("CaptureDevices", "MicrophoneNS", 1) != 0);
    session->EnableAGC(lyr::config::get_int("CaptureDevices", "MicrophoneAGC", 1) != 0);
    session->SetBitrate(lyr::config::get_int("CaptureDevices", "MicrophoneBitrate", 128));
    session->SetGain(static_cast<unsigned short>(lyr::config::get_int("CaptureDevices", "MicrophoneGain", 80)));
    session->SetRenderLatency(loudspeaker_.GetLatency());
    session->SetDeviceNotifyCallback(notify);
    UpdateOutputBitrates();
    controller_.ConnectCapturer(dv);
}

// Handles the server's device_connect, the last step of a start: it sets the transport, then
// starts the session with the stream's SSRC, device id and key from the message.
void MainFrame::OnCaptureConnected(const Controller::Event& event)
{
    const Controller::DeviceValues& dv = event.device;
    const std::string endpoint = dv.address + ":" + std::to_string(dv.port);
    // Only the session built for this very device starts: an answer for one withdrawn since
    // (or replaced by a later announcement) starts nothing.
    const Proto::DeviceType type =
        event.type == Controller::Event::MicrophoneConnected ? Proto::DeviceType::Microphone : dv.device_type;
    // After a stop built_id is 0, and after a new announcement is answered it is the newer id.
    // With 9 built, a connection for 7 therefore ends here.
    const OwnSource* own = OwnSourceOf(type);
    if (!own || own->built_id != dv.device_id)
    {
        system_log_->info("MainFrame :: device_connect for device {0}, which is not the built one, ignored",
                          dv.device_id);
        return;
    }
    if (event.type == Controller::Event::CameraConnected)
    {
        const auto session = GetCaptureVideoSession(dv.device_type);
        if (!session)
            return;
        // Media goes where the session runs, which a redirect may have moved off the settings' address.
        if (media_over_tcp_)
            session->SetWSMParams(controller_.GetServerAddress(), controller_.GetAccessToken(),
                                  endpoint);
        else
            session->SetRTPParams(dv.address, dv.port);
        session->Start(dv.author_ssrc, dv.color_space, dv.device_id, dv.secure_key);
        // Paused for want of bitrate before it started: it waits like a running one.
        const OutputBudget& budget = conference_->Budget();
        // The comparison of pointers tells which of the two video sources this is, as each has its
        // own pause flag. The pause has to follow Start to act on a running session.
        if ((session == CameraSession() && budget.camera_paused) ||
            (session == ScreenSession() && budget.screen_paused))
            session->Pause();
        return;
    }
    if (!MicrophoneSession())
        return;
    // The transport is chosen as for video, and again before Start. There is no pause step, as the
    // pause flags tested above concern camera and screen.
    if (media_over_tcp_)
        MicrophoneSession()->SetWSMParams(controller_.GetServerAddress(),
                                          controller_.GetAccessToken(), endpoint);
    else
        MicrophoneSession()->SetRTPParams(dv.address, dv.port);
    MicrophoneSession()->Start(dv.author_ssrc, dv.device_id, dv.secure_key);
}

// Puts another member's request to the user. Yes runs start and sends no result from here; any
// other outcome of the box sends Rejected.
void MainFrame::AskForRequest(std::int64_t actorId, std::string_view actorName, std::string_view textKey,
                              std::string_view titleKey, std::function<void()> start)
{
    // One flag serves camera, microphone and screen, so at most one such question is open; callers
    // test it first and answer Busy meanwhile.
    question_pending_ = true;
    message_box_->show(std::string(actorName) + " " + lyr::locale("message", textKey), lyr::locale("message", titleKey),
                       lyr::message_icon::alert, lyr::message_button::yes_no,
                       [link = link_, actorId, start = std::move(start)](lyr::message_result result) {
                           // The answer comes later, so the handler holds the link and not the
                           // frame itself.
                           link->With([&](MainFrame& frame) {
                               // Cleared ahead of both branches, so that new requests can be asked
                               // again whichever way this one went.
                               frame.question_pending_ = false;
                               if (result == lyr::message_result::yes)
                                   start();
                               else
                                   frame.controller_.SendMemberActionResult(actorId,
                                                                            Proto::MEMBER_ACTION::Result::Rejected);
                           });
                       });
}

// A toggle with two callers: own is the user's click, otherwise another member asks. Without a
// camera both end in a message, and the asking member is sent no result.
void MainFrame::ActionTurnCamera(bool own, std::int64_t actorId, std::string_view actorName)
{
    if (!IsCameraExists())
    {
        ShowMessage("title_error", lyr::locale("message", "no_camera_in_system"));
        return;
    }
    const std::uint32_t grants = controller_.GetCurrentConference().grants;
    if (own)
    {
        // With the bit set, a plain member is refused, a presenter or moderator passes, and a
        // read-only one is refused even as presenter or moderator.
        if ((grants & kDenyTurnCamera) != 0 &&
            (!(member_list_.IsMePresenter() || member_list_.IsMeModerator()) || member_list_.IsMeReadOnly()))
        {
            ShowMessage("title_error", lyr::locale("message", "turn_camera_denied"));
            return;
        }
        // The new setting is worked out from camera_on_ before the switch below changes that flag;
        // afterwards it would save the opposite. A camera that is on saves 0 and is stopped.
        lyr::config::set_int("CaptureDevices", "CameraEnabled", camera_on_ ? 0 : 1);
        camera_on_ ? StopCamera() : StartCamera();
        return;
    }
    if (camera_on_)
    {
        // Switching off is obeyed at once.
        lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
        StopCamera();
        return;
    }
    // Used in two ways, run at once or kept until the question is answered, which is why it too
    // goes through the link.
    auto start = [link = link_] {
        link->With([](MainFrame& frame) {
            lyr::config::set_int("CaptureDevices", "CameraEnabled", 1);
            frame.StartCamera();
        });
    };
    // The local choice holds over a moderator's: the user is asked unless they said not to be.
    if (lyr::config::get_int("User", "RequestTurnCamMic", 1) == 0)
        start();
    else if (question_pending_)
        controller_.SendMemberActionResult(actorId, Proto::MEMBER_ACTION::Result::Busy);
    else
        AskForRequest(actorId, actorName, "allow_enable_camera", "title_error", start);
}

// The rules of ActionTurnCamera with the microphone's own grant bit, setting and texts.
void MainFrame::ActionTurnMicrophone(bool own, std::int64_t actorId, std::string_view actorName)
{
    if (!IsMicrophoneExists())
    {
        ShowMessage("title_error", lyr::locale("message", "no_microphone_in_system"));
        return;
    }
    const std::uint32_t grants = controller_.GetCurrentConference().grants;
    if (own)
    {
        if ((grants & kDenyTurnMicrophone) != 0 &&
            (!(member_list_.IsMePresenter() || member_list_.IsMeModerator()) || member_list_.IsMeReadOnly()))
        {
            ShowMessage("title_error", lyr::locale("message", "turn_microphone_denied"));
            return;
        }
        // As with the camera, this has to precede the switch, which changes microphone_on_.
        lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", microphone_on_ ? 0 : 1);
        microphone_on_ ? StopMicrophone() : StartMicrophone();
        return;
    }
    if (microphone_on_)
    {
        lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
        StopMicrophone();
        return;
    }
    auto start = [link = link_] {
        link->With([](MainFrame& frame) {
            lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 1);
            frame.StartMicrophone();
        });
    };
    // Tested before question_pending_: a user who is not to be asked gets no question, so an open
    // one is no reason to answer Busy.
    if (lyr::config::get_int("User", "RequestTurnCamMic", 1) == 0)
        start();
    else if (question_pending_)
        controller_.SendMemberActionResult(actorId, Proto::MEMBER_ACTION::Result::Busy);
    else
        AskForRequest(actorId, actorName, "allow_enable_microphone", "title_error", start);
}

// No grant bit is tested and no setting is saved for the screen, unlike camera and microphone. The
// conference state is tested first, because outside one there is nobody to share with.
void MainFrame::ActionTurnDemonstration(bool own, std::int64_t actorId, std::string_view actorName)
{
    if (controller_.GetState() != Controller::State::Conferencing)
    {
        ShowMessage("title_error", (own ? std::string() : std::string(actorName)) + " " +
                                       lyr::locale("message", "demonstration_only_on_conference"));
        return;
    }
    // The flag covers a share that is announced but not yet built, the session one that is. Either
    // makes the request a stop, which is carried out for another member without asking.
    if (demonstration_on_ || ScreenSession())
    {
        StopDemonstration();
        return;
    }
    if (own)
    {
        StartDemonstration();
        return;
    }
    // Sharing the screen shows everything on it: a request always asks.
    if (question_pending_)
        controller_.SendMemberActionResult(actorId, Proto::MEMBER_ACTION::Result::Busy);
    else
        AskForRequest(actorId, actorName, "allow_enable_screen_capturing", "title_confirmation",
                      [link = link_] { link->With([](MainFrame& frame) { frame.StartDemonstration(); }); });
}

// Reloads the whole list after a camera was plugged in, then moves a running conference over to
// the saved camera if another one is in use.
void MainFrame::ProcessAddCamera()
{
    system_log_->info("Added camera device to system");
    cameras_.clear();
    LoadCameras(cameras_);
    if (settings_dialog_)
        settings_dialog_->UpdateCameras();
    if (!IsCameraExists() || !IsCameraEnabled())
        return;
    // The switches show the camera as on even outside a conference, where nothing is started.
    toolbar_.EnableCamera(true);
    mini_window_.SetCameraState(true);
    if (controller_.GetState() != Controller::State::Conferencing)
        return;
    // Stopping lets StartCamera choose afresh from the new list: the saved camera if it has just
    // come, otherwise the first one.
    if (CameraSession() &&
        CameraSession()->GetName() != lyr::config::get_string("CaptureDevices", "CameraName", ""))
        StopCamera();
    if (!CameraSession())
        StartCamera();
}

// Acts on the session only when its own camera has gone; unplugging another one changes just the
// lists.
void MainFrame::ProcessRemoveCamera()
{
    system_log_->info("Removed camera device from the system");
    cameras_.clear();
    LoadCameras(cameras_);
    if (settings_dialog_)
        settings_dialog_->UpdateCameras();
    if (CameraSession())
    {
        const std::string name(CameraSession()->GetName());
        bool present = false;
        for (const Device& device : cameras_)
            present = present || device == name;
        if (!present)
        {
            system_log_->info("Active camera disconnected");
            StopCamera();
            if (IsCameraExists())
            {
                system_log_->info("Try to start another available camera");
                // The choice is made from the reloaded list, so the saved camera is used if
                // present, else the first one left.
                StartCamera();
            }
        }
    }
    // Needed apart from the branch above, since without a session nothing has yet switched the
    // display off.
    if (!IsCameraExists())
    {
        toolbar_.EnableCamera(false);
        mini_window_.SetCameraState(false);
    }
}

// The fresh list is loaded beside the old one and compared by count: a notice that leaves the
// count unchanged is ignored, so repeated ones do not restart a running microphone.
void MainFrame::ProcessAddMicrophone()
{
    std::vector<Device> fresh;
    LoadMicrophones(fresh);
    if (fresh.size() == microphones_.size())
        return;
    system_log_->info("Added microphone device to system");
    microphones_ = std::move(fresh);
    if (settings_dialog_)
        settings_dialog_->UpdateMicrophones();
    if (microphones_.empty() || !IsMicrophoneEnabled())
        return;
    toolbar_.EnableMicrophone(true);
    mini_window_.SetMicrophoneState(true);
    if (MicrophoneSession() &&
        MicrophoneSession()->GetName() != lyr::config::get_string("CaptureDevices", "MicrophoneName", ""))
        StopMicrophone();
    // There is no conference test here as there is for the camera: StartMicrophone makes it, and
    // outside a conference sets just the switches and the flag.
    if (!MicrophoneSession())
        StartMicrophone();
}

// Counts are compared as in ProcessAddMicrophone, so a repeated notice stops nothing.
void MainFrame::ProcessRemoveMicrophone()
{
    std::vector<Device> fresh;
    LoadMicrophones(fresh);
    if (fresh.size() == microphones_.size())
        return;
    system_log_->info("Removed microphone device from the system");
    microphones_ = std::move(fresh);
    if (settings_dialog_)
        settings_dialog_->UpdateMicrophones();
    if (MicrophoneSession())
    {
        const std::string name(MicrophoneSession()->GetName());
        bool present = false;
        for (const Device& device : microphones_)
            present = present || device == name;
        // With two microphones and the one in use unplugged, its session is stopped and the other
        // is started; with none left, the stop stands.
        if (!present)
        {
            system_log_->info("Active microphone disconnected");
            StopMicrophone();
            if (!microphones_.empty())
            {
                system_log_->info("Try to start another available microphone");
                StartMicrophone();
            }
        }
    }
    if (microphones_.empty())
    {
        toolbar_.EnableMicrophone(false);
        mini_window_.SetMicrophoneState(false);
    }
}

// Makes a tile standing for a client in the list of video sessions. Nothing is made when the
// server mixes the picture or the setting turns avatars off.
void MainFrame::ShowAvatar(std::int64_t clientId, std::string_view name)
{
    // Outside a conference no tile is made: it would stay into the next one.
    if (!conference_ || server_mixing_ || lyr::config::get_int("User", "OutputAvatar", 1) == 0)
        return;
    RendererSessions& video = conference_->VideoSessions();
    // One tile per client: a repeated call finds the existing one and leaves it as it is.
    for (const auto& session : video)
        if (session->GetDeviceType() == Proto::DeviceType::Avatar && session->GetClientId() == clientId)
            return;
    auto session = std::make_shared<RendererSession::RendererVideoSession>(time_meter_);
    session->SetName(name);
    session->SetClientId(static_cast<long>(clientId));
    session->SetDeviceType(Proto::DeviceType::Avatar);
    session->SetResolution(kAvatarResolution);
    session->SetMy(clientId == controller_.GetMyClientId());
    session->SetAudioSession(GetRendererAudioSessionByClient(clientId));
    // The tile is in the list and started before the renderers box is updated, so the update can
    // take it in.
    video.push_back(session);
    session->Start(0, 0, NextAvatarId(), "");
    renderers_box_.Update();
}

// The counterpart of ShowAvatar, under the same conditions; a client without a tile leaves
// everything as it was.
void MainFrame::HideAvatar(std::int64_t clientId)
{
    if (!conference_ || server_mixing_ || lyr::config::get_int("User", "OutputAvatar", 1) == 0)
        return;
    RendererSessions& video = conference_->VideoSessions();
    for (auto it = video.begin(); it != video.end(); ++it)
    {
        if ((*it)->GetDeviceType() == Proto::DeviceType::Avatar && (*it)->GetClientId() == clientId)
        {
            (*it)->Stop();
            // Erasing invalidates the iterator, so the loop is left right after. ShowAvatar makes
            // no second tile for a client, so there is no need to search on.
            video.erase(it);
            UpdateVideoRenderers();
            return;
        }
    }
}

} // namespace Client
