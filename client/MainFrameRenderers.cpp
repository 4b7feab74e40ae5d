// The incoming side of a conference: one renderer session per received stream (video into the
// renderer grid, audio into the mixer), the order of the tiles, and the loudspeaker that plays
// the mix; the loudspeaker list on hot-plug and the toolbar's loudspeaker and grid switches.
//
//   RemoteDeviceConnected --> session made, started, kept by the JoinedConference --> video:
//       VideoSessions (display order) --> RenderersBox; audio: AudioSessions (by device id)
//       --> AudioMixer --> loudspeaker_
//   RemoteDeviceDisconnected / failures --> erased; leaving destroys the JoinedConference with
//       its lists; a session stops with its last reference

#include "client/MainFrame.h"
#include "client/MainFrameLink.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace Client
{

namespace
{

// Marks the streams the server mixes itself. StreamWanted picks or refuses streams by it, and
// UpdateVideoRenderers leaves streams bearing it without a member caption.
constexpr std::string_view kMixed = "consolidator";

} // namespace

// A linear search, because the video sessions are held in display order and not by id. An empty
// pointer means either no conference or no such stream, so callers must test it.
std::shared_ptr<RendererSession::RendererVideoSession> MainFrame::GetRendererVideoSession(unsigned deviceId) const
{
    if (!conference_)
        return {};
    for (const auto& session : conference_->VideoSessions())
        if (session->GetDeviceId() == deviceId)
            return session;
    return {};
}

std::shared_ptr<RendererSession::RendererAudioSession> MainFrame::GetRendererAudioSession(unsigned deviceId) const
{
    if (!conference_)
        return {};
    const auto it = conference_->AudioSessions().find(deviceId);
    return it == conference_->AudioSessions().end() ? nullptr : it->second;
}

// Audio sessions are keyed by device id, so finding one by member walks the whole map. If a member
// has several, the first one met is returned.
std::shared_ptr<RendererSession::RendererAudioSession> MainFrame::GetRendererAudioSessionByClient(
    std::int64_t clientId) const
{
    if (!conference_)
        return {};
    for (const auto& [id, session] : conference_->AudioSessions())
        if (session->GetClientId() == clientId)
            return session;
    return {};
}

// Decides whether an announced stream gets a renderer. Without server mixing, a name containing
// the mixer's mark anywhere is refused, so mixes are not taken up beside the members' own streams.
bool MainFrame::StreamWanted(const Controller::DeviceValues& device, bool audio) const
{
    if (!server_mixing_)
        return device.name.find(kMixed) == std::string::npos;
    // The server mixes: only the mixes meant for this user.
    const std::string own = std::string(kMixed) + "-" + controller_.GetLogin();
    // The comparison is exact. For the login "anna", "consolidator-anna" is taken for both sound
    // and picture, "consolidator-video" for picture alone, and a member's own camera is refused.
    return device.name == own || (!audio && device.name == std::string(kMixed) + "-video");
}

// Takes up one announced stream. Sound goes to the mixer, a camera or a screen share gets a tile,
// and other device types just refresh the member list. A session is fully set up and kept by the
// conference before it is started.
void MainFrame::OnRemoteDeviceConnected(const Controller::Event& event)
{
    const Controller::DeviceValues& dv = event.device;
    const std::string endpoint = dv.address + ":" + std::to_string(dv.port);
    // Outside a conference no stream is taken up: its session would live on into the next.
    if (!conference_)
    {
        system_log_->info("MainFrame :: stream {0} announced outside a conference, ignored", dv.device_id);
        return;
    }
    if (dv.device_type == Proto::DeviceType::Microphone)
    {
        // A stream announced twice keeps its first session: the lookup by device id finds it and
        // nothing new is made.
        if (!GetRendererAudioSession(dv.device_id) && StreamWanted(dv, true))
        {
            auto session = std::make_shared<RendererSession::RendererAudioSession>(time_meter_, mixer_);
            // The volume is stored per device name, so a stream of the same name gets its level
            // back in a later conference; 100 applies when nothing is stored.
            session->SetVolume(lyr::config::get_int("Volumes", dv.name, 100));
            session->SetDecoderType(dv.audio_codec);
            session->SetName(dv.name);
            session->SetClientId(static_cast<long>(dv.client_id));
            session->SetMetadata(dv.metadata);
            session->SetMy(dv.my);
            // Where the session runs (a redirect may have moved it off the settings' address).
            if (media_over_tcp_)
                session->SetWSMParams(controller_.GetServerAddress(),
                                      controller_.GetAccessToken(), endpoint);
            else
                session->SetRTPParams(dv.address, dv.port);
            // Set before Start, so that nothing the session reports while starting is missed.
            session->SetDeviceNotifyCallback(NotifyForJoin());
            // The user's own microphone stream is tied to the local capture session, provided
            // there is one at this moment.
            if (dv.my && MicrophoneSession())
                session->SetLocalCAS(MicrophoneSession());
            conference_->AddAudioSession(dv.device_id, session);
            for (const auto& video : conference_->VideoSessions())
                if (video->GetDeviceType() == Proto::DeviceType::Avatar && video->GetClientId() == dv.client_id)
                    video->SetAudioSession(session);
            // Start comes last: codec, address and callback must be in place by then, and the
            // SSRCs, device id and key are handed over here.
            session->Start(dv.receiver_ssrc, dv.author_ssrc, dv.device_id, dv.secure_key);
        }
        member_list_.Update();
        return;
    }
    if (dv.device_type != Proto::DeviceType::Camera && dv.device_type != Proto::DeviceType::Demonstration)
    {
        member_list_.Update();
        return;
    }
    // The camera picture takes the place of the member's avatar tile. When the server mixes,
    // members' own cameras are not shown one by one, so the avatars are left alone.
    if (dv.device_type == Proto::DeviceType::Camera && !server_mixing_)
        HideAvatar(dv.client_id);
    if (!GetRendererVideoSession(dv.device_id) && StreamWanted(dv, false))
    {
        auto session = std::make_shared<RendererSession::RendererVideoSession>(time_meter_);
        session->SetResolution(dv.resolution);
        session->SetDecoderType(dv.video_codec);
        session->SetName(dv.name);
        session->SetClientId(static_cast<long>(dv.client_id));
        session->SetDeviceType(dv.device_type);
        session->SetMy(dv.my);
        if (media_over_tcp_)
            session->SetWSMParams(controller_.GetServerAddress(), controller_.GetAccessToken(),
                                  endpoint);
        else
            session->SetRTPParams(dv.address, dv.port);
        // With no stored value the default of -1 leaves the picture unmirrored, as a stored 0
        // does; 1 is the value that mirrors it.
        session->SetMirrorVideo(lyr::config::get_int("VideoRendererMirrors", dv.name, -1) == 1);
        session->SetDeviceNotifyCallback(NotifyForJoin());
        conference_->AddVideoSession(session);
        if (dv.my)
        {
            if (const auto own = GetCaptureVideoSession(dv.device_type))
            {
                // The user's own stream is linked to the local capture of the same device type. An
                // own camera is then mirrored whatever the stored setting said; an own screen
                // share keeps the setting.
                session->SetLocalCVS(own);
                if (dv.device_type == Proto::DeviceType::Camera)
                    session->SetMirrorVideo(true);
            }
        }
        session->Start(dv.receiver_ssrc, dv.author_ssrc, dv.device_id, dv.secure_key);
        // Must follow AddVideoSession, since it orders and captions the sessions in the
        // conference's list before the grid is refreshed.
        UpdateVideoRenderers();
    }
    member_list_.Update();
}

void MainFrame::OnRemoteDeviceDisconnected(const Controller::Event& event)
{
    const Controller::DeviceValues& dv = event.device;
    if (dv.device_type == Proto::DeviceType::Microphone)
        DeleteAudioRenderer(dv.device_id, dv.client_id);
    else if (dv.device_type == Proto::DeviceType::Camera || dv.device_type == Proto::DeviceType::Demonstration)
    {
        DeleteVideoRenderer(dv.device_id, dv.client_id, dv.device_type);
        // When a camera ends during a conference, the member's avatar comes back. An empty name
        // means the member is no longer listed, and then no tile is put up.
        if (dv.device_type == Proto::DeviceType::Camera && conferencing_)
        {
            const std::string name = member_list_.GetMemberName(dv.client_id);
            if (!name.empty())
                ShowAvatar(dv.client_id, name);
        }
    }
    member_list_.Update();
}

void MainFrame::DeleteAudioRenderer(unsigned deviceId, std::int64_t clientId)
{
    if (!conference_)
        return;
    RendererAudioSessions& audio = conference_->AudioSessions();
    const auto it = audio.find(deviceId);
    // A stream that was refused by StreamWanted also ends here, having no session to remove.
    if (it == audio.end())
        return;
    for (const auto& video : conference_->VideoSessions())
        if (video->GetClientId() == clientId)
        {
            video->SetAudioSession({});
            break;
        }
    audio.erase(it);
}

// The device id alone selects the session. An unknown id, such as that of a stream never taken up,
// changes nothing.
void MainFrame::DeleteVideoRenderer(unsigned deviceId, std::int64_t, Proto::DeviceType)
{
    if (!conference_)
        return;
    RendererSessions& video = conference_->VideoSessions();
    const auto it = std::find_if(video.begin(), video.end(),
                                 [deviceId](const auto& session) { return session->GetDeviceId() == deviceId; });
    if (it == video.end())
        return;
    // The viewer goes before the session it shows is let go.
    renderers_box_.DeleteRenderer(deviceId);
    video.erase(it);
    UpdateVideoRenderers();
}

// Gives each listed member's sessions their order and caption, sorts the conference's list in
// place and refreshes the grid. To be called after a session is added or removed.
void MainFrame::UpdateVideoRenderers()
{
    // Outside a conference the grid shows its empty list.
    if (!conference_)
    {
        renderers_box_.Update();
        return;
    }
    RendererSessions& video = conference_->VideoSessions();
    {
        // The member list's mutex is held while its items are read, and released before the sort
        // and the grid's update.
        std::lock_guard lock(member_list_.GetItemsMutex());
        for (const Proto::Member& member : member_list_.GetItems())
            for (const auto& session : video)
                if (session->GetClientId() == member.id)
                {
                    // Shares get 0 and everything else the member's order plus 10, so a member of
                    // order 0 still comes after them: order 3 gives 13. Equal values, such as two
                    // shares, keep their earlier sequence thanks to the stable sort.
                    session->SetOrder(session->GetDeviceType() == Proto::DeviceType::Demonstration
                                          ? 0
                                          : static_cast<unsigned>(member.order) + 10);
                    // A stream is named after its device ("Test Pattern Camera" on every
                    // member's tile): the tile is captioned with whose it is. The server's
                    // mixes keep their own names, which also keep them uncaptioned.
                    if (session->GetName().find(kMixed) == std::string_view::npos && !member.name.empty())
                        session->SetCaption(member.name);
                }
    }
    // Screen shares first, then the members in the conference's order.
    std::stable_sort(video.begin(), video.end(),
                     [](const auto& a, const auto& b) { return a->GetOrder() < b->GetOrder(); });
    renderers_box_.Update();
}

void MainFrame::LoadLoudspeakers()
{
    loudspeakers_ = AudioRenderer::AudioRenderer::GetSoundRenderers();
    system_log_->trace("loudspeakers count: {0}", loudspeakers_.size());
    // The button shows on when the setting is on and there is a device to play through; a missing
    // device does not alter the setting.
    toolbar_.EnableLoudspeaker(IsLoudspeakerEnabled() && IsLoudspeakerExists());
    if (settings_dialog_)
        settings_dialog_->UpdateLoudspeakers();
}

bool MainFrame::IsLoudspeakerEnabled() const
{
    return lyr::config::get_int("AudioRenderer", "Enabled", 1) != 0;
}

// Chooses the saved loudspeaker, or the first in the list if the saved one is absent, without
// rewriting the setting. The ringer is moved to the same device. An empty list leaves both as they
// were.
void MainFrame::UpdateLoudspeakerDevice()
{
    if (loudspeakers_.empty())
        return;
    const std::string saved = lyr::config::get_string("AudioRenderer", "Speaker", "");
    const Device* chosen = &loudspeakers_.front();
    for (const Device& device : loudspeakers_)
        if (device == saved)
        {
            chosen = &device;
            break;
        }
    loudspeaker_.SetDevice(*chosen);
    ringer_.SetDevice(*chosen);
}

// Device, volume and mute are set before the start, so the first sound already plays on the chosen
// device at the saved level. Does nothing if the loudspeaker is switched off or none exists.
void MainFrame::StartLoudspeaker()
{
    if (!IsLoudspeakerEnabled() || !IsLoudspeakerExists())
        return;
    UpdateLoudspeakerDevice();
    loudspeaker_.SetVolume(static_cast<std::uint16_t>(lyr::config::get_int("AudioRenderer", "Volume", 100)));
    loudspeaker_.SetMute(false);
    loudspeaker_.Start();
}

void MainFrame::StopLoudspeaker()
{
    system_log_->info("Stop loudspeaker: {0}", loudspeaker_.GetDevice().name);
    loudspeaker_.Stop();
}

void MainFrame::ProcessAddLoudspeaker()
{
    std::vector<Device> fresh = AudioRenderer::AudioRenderer::GetSoundRenderers();
    // A change is recognised by the number of devices; with an equal count the stored list stays.
    if (fresh.size() == loudspeakers_.size())
        return;
    system_log_->info("Added loudspeaker device to system");
    loudspeakers_ = std::move(fresh);
    if (settings_dialog_)
        settings_dialog_->UpdateLoudspeakers();
    if (loudspeakers_.empty() || !IsLoudspeakerEnabled())
        return;
    toolbar_.EnableLoudspeaker(true);
    // Playing on a substitute ends here so that StartLoudspeaker can choose again. With "USB"
    // saved and "Built-in" in use, plugging in "USB" stops "Built-in" and, in a conference, starts
    // "USB".
    if (loudspeaker_.GetDevice().name != lyr::config::get_string("AudioRenderer", "Speaker", ""))
        StopLoudspeaker();
    // Outside a conference nothing plays.
    if (conferencing_)
        StartLoudspeaker();
}

void MainFrame::ProcessRemoveLoudspeaker()
{
    std::vector<Device> fresh = AudioRenderer::AudioRenderer::GetSoundRenderers();
    if (fresh.size() == loudspeakers_.size())
        return;
    system_log_->info("Removed loudspeaker device from the system");
    // The new list must be stored before StartLoudspeaker runs below, because the replacement
    // device is picked from it.
    loudspeakers_ = std::move(fresh);
    if (settings_dialog_)
        settings_dialog_->UpdateLoudspeakers();
    const std::string playing = loudspeaker_.GetDevice().name;
    bool present = false;
    for (const Device& device : loudspeakers_)
        present = present || device == playing;
    // Losing some other loudspeaker does not disturb the sound; playback moves when the device in
    // use is the one that is gone.
    if (!present)
    {
        system_log_->info("Active loudspeaker disconnected");
        StopLoudspeaker();
        if (!loudspeakers_.empty() && conferencing_)
        {
            system_log_->info("Try to start another available loudspeaker");
            StartLoudspeaker();
        }
    }
    // The saved Enabled setting is left alone, so ProcessAddLoudspeaker can switch the button back
    // on once a device appears.
    if (loudspeakers_.empty())
        toolbar_.EnableLoudspeaker(false);
}

// In a conference this starts or stops playback at once; outside one it flips the saved setting,
// which StartLoudspeaker reads later.
void MainFrame::ActionTurnLoudspeaker()
{
    if (loudspeakers_.empty())
    {
        ShowMessage("title_error", lyr::locale("message", "no_loudspeaker_in_system"));
        return;
    }
    bool on = false;
    if (conferencing_)
    {
        if (loudspeaker_.Started())
            loudspeaker_.Stop();
        else
            loudspeaker_.Start();
        // The state is read back instead of assumed, so a start that failed shows and is saved as
        // off.
        on = loudspeaker_.Started();
    }
    else
        on = !IsLoudspeakerEnabled();
    toolbar_.EnableLoudspeaker(on);
    lyr::config::set_int("AudioRenderer", "Enabled", on ? 1 : 0);
}

void MainFrame::ActionTurnRendererGrid()
{
    // The new mode is the opposite of the stored one: a stored 0 gives 1, and any other value,
    // including the default 1, gives 0. Toolbar, grid and setting all take this same result.
    const bool big = lyr::config::get_int("VideoRenderer", "GridType", 1) == 0;
    toolbar_.ChangeRendererMode(big);
    renderers_box_.SetGridType(big ? Video::GridType(1) : Video::GridType(0));
    lyr::config::set_int("VideoRenderer", "GridType", big ? 1 : 0);
}

} // namespace Client
