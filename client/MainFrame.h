#pragma once

// The client's application object: owns every long-lived client object, turns toolbar,
// menu and panel actions into controller requests, and controller events, device
// notifications and hot-plug reports into changes of the window.
//
//   controller / devices / updater (their threads) --QueueEvent--> deque --emit 10000--> UI
//   UI thread: ReceiveEvents --> ProcessControllerEvent --> one handler per event family
//
// Built and destroyed on the main thread (Run too); everything else runs on the toolkit's
// event thread except the posting operations, the producers of the controller-event queue,
// ActivateCallback (the single-instance watcher) and the hot-plug branch of ReceiveEvents
// (the device-watch thread), which only store what they hand over and post.
//
// Implementation, by concern: MainFrame.cpp (construction, storage path, own path),
// MainFrameStart.cpp (start, user events, menu, closing), MainFrameLayout.cpp (title and
// layout), MainFrameEvents.cpp (controller-event hand-over), MainFrameSession.cpp (session and
// account events), MainFrameSignIn.cpp (sign-in, reconnection and the network tests),
// MainFrameProvisioning.cpp (automatic registration and joins), MainFrameSettings.cpp (applying
// settings, help, restart), MainFrameActions.cpp (toolbar actions and the contact list's
// reports), MainFrameDevices.cpp (device lists and the volume popup), MainFrameCalls.cpp
// (placing and answering calls, the call and member events), MainFrameNotifications.cpp (the
// unread count and its sound), MainFrameConference.cpp (joining, leaving, what the watchdog
// watches), MainFrameConferenceEvents.cpp (the conference and media events),
// MainFrameCapture.cpp (own camera, screen and microphone), MainFrameRenderers.cpp (received
// streams and the loudspeaker), MainFrameRecording.cpp (the record switch).
//
// Where conference state goes: what lives for one conference (its own sources' standing with
// the server and their capture sessions, the received streams' sessions and avatar tiles, their
// recorder hook-up, the bitrate budget's state, the timer bar's run, the watchdog) is a member
// of the JoinedConference (conference_), made as the conference is entered and destroyed as it
// is left: its destructor tears it all down, so nothing of it reaches the next conference. The
// main window stays the owner and the router: its members are the widgets and long-lived
// services, built in a fixed order (see the members), which the conference is handed and points
// at its things; handlers reach the conference's state through conference_ and do nothing of it
// when that is null. Controller events and device notifications of an earlier join are dropped
// in ProcessControllerEvent before any handler.

#include "app/ActivateHandler.h"
#include "app/CPUMeter.h"
#include "app/TimeMeter.h"
#include "client/CallTimeouts.h"
#include "client/ControllerEventQueue.h"
#include "client/DialingDialog.h"
#include "client/IControlActions.h"
#include "client/JoinedConference.h"
#include "client/MainToolBar.h"
#include "client/MiniWindow.h"
#include "client/OutputBitrates.h"
#include "client/ReconnectBackoff.h"
#include "client/ReconnectTimer.h"
#include "client/common/BusyBox.h"
#include "client/RenderersBox.h"
#include "client/TimerBar.h"
#include "client/VolumeBox.h"
#include "client/common/Ringer.h"
#include "client/common/UserEvents.h"
#include "client/contacts/ConferenceDialog.h"
#include "client/contacts/ContactList.h"
#include "client/contacts/ContentPanel.h"
#include "client/contacts/ContentPanelCallback.h"
#include "client/contacts/IContactListCallback.h"
#include "client/contacts/ListPanel.h"
#include "client/contacts/ListPanelCallback.h"
#include "client/contacts/MemberList.h"
#include "client/settings/AboutDialog.h"
#include "client/settings/CredentialsDialog.h"
#include "client/settings/ProxyDialog.h"
#include "client/settings/RegistrationDialog.h"
#include "client/settings/QuestionDialog.h"
#include "client/settings/SettingsDialog.h"
#include "controller/Controller.h"
#include "controller/Event.h"
#include "controller/ClientNegotiation.h"
#include "controller/SpeedTester.h"
#include "controller/UDPTester.h"
#include "controller/Updater.h"
#include "devices/AudioRenderer.h"
#include "devices/CaptureAudioSession.h"
#include "devices/CaptureVideoSession.h"
#include "devices/Device.h"
#include "devices/RendererAudioSession.h"
#include "devices/RendererVideoSession.h"
#include "media/AudioMixer.h"
#include "media/Recorder.h"
#include "storage/Storage.h"
#include "toolkit/menu.h"
#include "toolkit/message.h"
#include "toolkit/progress.h"
#include "toolkit/tray_icon.h"
#include "toolkit/window.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace spdlog
{
class logger;
} // namespace spdlog

namespace Client
{

// The per-account folder ("<home>/.tqclient/<per-account code>/"), made with mode 0700 on
// the way. <home> is HOME when set, else the password database's entry.
std::string GetStoragePath();
// The program's own executable path from "/proc/<pid>/exe"; empty (and logged) when it
// cannot be read or does not fit PATH_MAX, so a cut path is never executed.
std::string get_path();
// Sleeps `ms` (when positive), then posts `id` with value 0 to the window. Blocks its caller.
void SendMyEventWithDelay(MyEvent id, int ms, const std::shared_ptr<lyr::window>& window);

// What a hot-plug report posts to the main window: each entry waits its delay (after the
// previous one) and then posts its event. Empty for reports the main window ignores.
struct HotPlugStep
{
    int delay_ms;
    MyEvent event;
};
std::vector<HotPlugStep> HotPlugSchedule(const lyr::system_event& e);

// A provisioning list of tags ([User] RegGroup or RegConference) with its passwords: split at
// commas (a run of commas is one separator), pieces trimmed, the n-th password for the n-th
// tag, missing passwords empty; pieces whose tag is empty are left out.
std::vector<std::pair<std::string, std::string>> JoinList(std::string_view tags, std::string_view passwords);

// The address the user manual is fetched from for a session with this server address: a port
// that names a standard service (5060, 80, 443) is left out, any other address stays whole.
std::string ManualUrl(std::string_view server_address, bool secure, std::string_view language);

// The GSSAPI host-based service name for a [Credentials] SPN: "SERVICE/host" becomes
// "SERVICE@host"; a text without "/" is taken as it is.
std::string HostBasedServiceName(std::string_view spn);

class MainFrame : public IControlActions,
                  public IContactListCallback,
                  public ListPanelCallback,
                  public ContentPanelCallback
{
public:
    // How a hot-plug wait is made; the device-watch thread calls it. Tests may shorten nothing
    // with it: it exists so the waits are one visible step.
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    static constexpr int kVersionMajorMinor = 25; // shown as "2.5" in the caption
    // [Credentials] SPN when the settings name none: the default server's sign-on service.
    static constexpr std::string_view kDefaultSpn = "TQSRV/tessellink.local";
    static constexpr int kMinWidth = 700;
    static constexpr int kMinHeight = 400;

    // Monotonic microseconds: the time the rings and the calls' time-outs keep.
    using Clock = Ringer::Clock;

    MainFrame();
    // Keeping time by `clock` (a test's, which only the test moves).
    explicit MainFrame(Clock clock);
    ~MainFrame();
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;

    // ---- start, events, menu and closing (MainFrameStart.cpp)
    // Main thread, once: creates the window, subscribes ReceiveEvents, creates the tray icon.
    // False when the window could not be opened (the reason is logged): nothing would ever end
    // the program.
    bool Run(bool autorun);
    // Any thread: joins the conference of `tag` once the session is ready; nothing for an
    // empty tag. The join itself is made on the UI thread.
    void ForceConnectToConference(std::string_view tag);
    // The single-instance watcher's thread: another start handed over `message`.
    void ActivateCallback(std::string_view message);
    // The conference tag waiting for the session.
    std::string PendingConference() const;

    lyr::system_context& context();
    // The toolkit main window (for the few who post to it or read its state).
    std::shared_ptr<lyr::window> Window() const { return window_; }

    // Any thread: store the text and post the matching user event.
    void ShowBusy(std::string_view text);
    void SetBusyProgess(std::string_view text, int value);
    void SetMainProgess(std::string_view text, int value);
    void HideBusy();

    // ---- controller-event hand-over (MainFrameEvents.cpp); any thread
    // The handler given to the controller: queue a copy, wake the UI thread.
    void QueueControllerEvent(const Controller::Event& event);
    // `join`: the conference the reporting session was made for (0: none, as the loudspeaker).
    void ReceiveDeviceNotify(std::string_view name, DeviceNotifyType type, Proto::DeviceType device_type,
                             std::uint32_t device_id, std::int32_t value, std::string_view message,
                             std::uint64_t join = 0);
    void UpdateCompleted();

    // ---- IControlActions (MainFrameActions.cpp)
    void ActionCall() override;
    void ActionConference() override;
    void ActionHangup() override;
    void ActionDevices() override;
    void ActionTurnCamera(bool own, std::int64_t actor_id, std::string_view actor_name) override;
    void ActionTurnMicrophone(bool own, std::int64_t actor_id, std::string_view actor_name) override;
    void ActionVolumeMicrophone() override;
    void ActionTurnLoudspeaker() override;
    void ActionVolumeLoudspeaker() override;
    void ActionTurnRendererGrid() override;
    void ActionTurnDemonstration(bool own, std::int64_t actor_id, std::string_view actor_name) override;
    void ActionTurnRemoteControl(bool own, std::int64_t actor_id, std::string_view actor_name, bool enable) override;
    void ActionHand(bool own) override;
    void ActionTurnListPanel() override;
    void ActionTurnContentPanel() override;
    void ActionTurnRecord() override;
    void ActionFullScreen() override;
    void ActionMenu() override;

    // ---- IContactListCallback (MainFrameActions.cpp)
    void ContactSelected(int64_t id, std::string_view name) override;
    void ContactCall(std::string_view name) override;
    void ConferenceSelected(std::string_view tag, std::string_view name) override;
    void ConferenceConnect(std::string_view tag) override;
    void ContactUnselected() override {}

    // ---- ListPanelCallback (MainFrameLayout.cpp)
    void ListPanelMembersSelected() override {}
    void ListPanelClosed() override;
    void ListPanelPinChanged() override;
    void ListPanelWidthChanged(int width) override;

    // ---- ContentPanelCallback (MainFrameLayout.cpp)
    void ContentPanelClosed() override;
    void ContentPanelPinChanged() override;
    void ContentPanelWidthChanged(int width) override;

    // The volume popup's report (MainFrameDevices.cpp).
    void VolumeBoxChangeCallback(int value, VolumeBoxMode mode, bool enabled);

    // ---- sign-in and connection (MainFrameSignIn.cpp); UI thread unless said otherwise
    // Hands the saved credentials (or single sign-on) to the controller and connects.
    void Authorize();
    // Connects with the saved address, TLS flag and proxy (the session's own after a server
    // change in this run).
    void ControllerConnect();
    // The sign-in form closed without OK: the program ends.
    void CredentialsCloseCallback();
    // Result 0 (registered): saves the account and signs in with it.
    void RegistrationCallback(int result, std::string_view login, std::string_view password);
    // Asks whether to sign in with login and password instead; no ends the program.
    void ShowSSOError(std::string_view text, unsigned code);
    // The proxy dialog closed: OK reconnects through the new proxy, cancel ends the program.
    void ProxyReadyCallback(bool ok);
    // Starts the UDP reachability test; `report` shows its result to the user.
    void CheckConnectivity(bool report);
    // Starts the speed test when a rate is missing, measuring is automatic, or `force`.
    void DetermineNetSpeed(bool force);
    // The testers' threads: hand the results to the UI thread.
    void SpeedTestCompleted(unsigned input, unsigned output);
    void UDPTestCompleted();

    // ---- automatic registration and joins (MainFrameProvisioning.cpp)
    // Connects and registers on a worker thread behind the busy box; the worker posts
    // AutoRegistration and OnAutoRegistrationDone acts on its result.
    void AutoRegisterUser();
    void OnAutoRegistrationDone();
    // A new account exists at the server: its credentials saved (the settings file written at
    // once), then the one-shot registration keys removed.
    void KeepNewAccount(const std::string& login, const std::string& password);
    // Ends every registration worker (the automatic one, both new-account forms'): each
    // connection cancelled, each worker waited for. UI thread, or the main thread at the end.
    void StopRegistrations();
    void AutoAddToGroups();
    void AutoAddToConferences();

    // ---- applying settings and help (MainFrameSettings.cpp)
    // The settings window saved its values: bring the session and the devices in line.
    void SettingsReadyCallback();
    // Opens the server's user manual in the desktop's handler.
    void ShowHelp();

    // ---- conferences (MainFrameConference.cpp); UI thread
    // Every join ends here: asks the server to let the user into `tag` with the devices the
    // user has and allows. Nothing for an empty tag or a session that is not Ready. The
    // answer comes back as ConferenceConnected (SetConferencingMode follows), or as
    // ConferenceNotExists / ConferenceDenied. Callers: ConferenceConnect, the conference
    // link, a second start, an accepted call, an invitation.
    void ConnectToConference(std::string_view tag, bool connectMembers);
    // Leaves the running conference: stops the recorder, rings, drops every own and
    // received session (each stops as its last reference goes) and tells the controller
    // which streams to close. ConferenceLeft then brings the window back to standby.
    // Callers: hang-up, the timer bar's limit, the server ending the conference, a removal,
    // a closed link, closing the window.
    void DisconnectFromConference();
    // The server announced a conference (`ask`: an invitation, asked about; otherwise a
    // scheduled start, joined once its rings' time is over unless [User] AutoConnectToConf
    // is 0). MainFrameCalls.cpp, with the other invitations.
    void ScheduleConnect(std::string_view tag, std::string_view name, bool ask);

    // ---- the settings window (MainFrameSettingsWindow.cpp); UI thread
    // Opens the settings window on `section` (the settings menu, boxes sending the user there).
    void OpenSettings(SettingsSection section);
    // The settings window, built on the first call (see settings_dialog_).
    SettingsDialog& Settings();

    // UI thread: the window's caption from the session state and `status`, with the caption
    // progress bar at `progress` (hidden below 1).
    void UpdateTitle(std::string_view status, int progress);

    // For tests on the event thread: the companions as they are.
    MainToolBar& ToolBar() { return toolbar_; }
    BusyBox& Busy() { return busy_box_; }
    DialingDialog& Dialing() { return dialing_dialog_; }
    std::shared_ptr<VolumeBox> Volume() const { return volume_box_; }
    AudioRenderer::AudioRenderer& Loudspeaker() { return loudspeaker_; }
    Controller::Controller& Session() { return controller_; }
    Storage::Storage& Store() { return storage_; }
    ListPanel& Lists() { return list_panel_; }
    ContactList& Contacts() { return contact_list_; }
    MemberList& Members() { return member_list_; }
    ContentPanel& Chat() { return content_panel_; }
    Client::Ringer& Ring() { return ringer_; }
    Client::TimerBar& Timer() { return timer_bar_; }
    RenderersBox& Renderers() { return renderers_box_; }
    // The hot-plug waits go through it (set before Run).
    void SetSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
    // How often the conference watchdog looks at the link (set before a conference starts).
    void SetWatchdogPeriod(std::chrono::milliseconds period) { watchdog_period_ = period; }

private:
    class Link;

    // MainFrameStart.cpp
    // What the window's first picture shows: the toolbar, the panels, the caption.
    void Init();
    // Once that picture is on the screen (or at once for a window that starts hidden): the
    // store, the devices and the sign-in, none of which the picture needs.
    void StartServices();
    void ReceiveEvents(const lyr::event& e);
    // Whether a popup of the window is open (the main menu, the volume box, a list's or the
    // chat's menu): Escape is theirs then, not the full screen's.
    bool PopupOpen() const;
    void ReceiveUserEvent(std::int32_t id, std::int32_t value);
    void ReceiveHotPlug(const lyr::system_event& e);
    void WindowControlCallback(lyr::window_control control, std::string& text, bool& proceed);
    void CloseCallback();
    void ConfirmClose(bool hide_on_no);
    void TrayIconCallback(lyr::tray_icon_action action);
    void MenuClick(int id);
    std::vector<lyr::menu_item> MenuItems() const;
    void HideToTaskbar();
    void Restore();
    // Handlers of user events whose work belongs to sign-in, calls and devices.
    void OnCredentialsReady(int value);
    void OnNewCredentials();
    void OnSpeedTestCompleted();
    void OnConnectivityTestCompleted();
    void OnRingerEnd(int ring_id);
    void OnUpdateRefused();
    // The server's answer to the account section's update (MainFrameSettingsWindow.cpp).
    void OnAccountUpdated(int result);
    // Shows a box of the "message" section with the alert icon and OK; `then` runs when it closes.
    void ShowMessage(std::string_view title_key, std::string_view text, std::function<void()> then = {});
    // Sets the exit requested flag and destroys the window: the program ends.
    void Quit();
    // Opens the sign-in form (its OK posts NewCredentials; closing it ends the program);
    // `refused`: the server refused the last credentials, the password is typed again.
    void OpenSignInForm(bool refused = false);
    // Opens the proxy dialog (ProxyReadyCallback gets its result).
    void OpenProxyDialog();

    // MainFrameLayout.cpp
    void OnSizeChanged(int width, int height);
    void OnExpanded(int width, int height);
    void OnNormalized(int width, int height);
    // The grid and the timer bar take their place beside the panels, below the toolbar, down
    // to `height` (the window's height when negative).
    void UpdateVideoRendererPosition(int height = -1);
    void UpdateContentPanelLeft();
    // The panels' edges as they report them.
    int ListPanelRight();
    int ContentPanelLeft() const;
    bool ListPanelPinned() const;
    bool ContentPanelPinned() const;
    bool OutsideConference();

    // MainFrameEvents.cpp
    bool GetEventFromQueue(Controller::Event& event);
    void ProcessControllerEvent();
    // An event raised for a join that is not the running conference (one already left, or
    // none yet): dropped before any handler sees it.
    bool OfAnotherJoin(const Controller::Event& event) const;
    void ProcessSessionEvent(const Controller::Event& event);
    void ProcessConferenceEvent(const Controller::Event& event);
    void ProcessCallEvent(const Controller::Event& event);
    void Wake();

    // MainFrameSession.cpp: the session and account events.
    void OnAuthNeeded(const Controller::Event& event);
    void OnSSONegotiate(const Controller::Event& event);
    // The single sign-on step under way has its result (MyEvent::SsoStepDone).
    void OnSsoStepDone();
    // Ends the single sign-on negotiation: a step under way is dropped, and the next starts anew.
    void ResetSso();
    void OnLogonSuccess();
    void OnDisconnected();
    void OnConnectionError();
    void OnServerChanged(const Controller::Event& event);
    void OnUserUpdated(const Controller::Event& event);

    // MainFrameConference.cpp
    // Entering a conference (after its media set-up): the conferencing flag, panels, the
    // loudspeaker and mixer, the renderer grid.
    void SetConferencingMode();
    // Standby (after a logon, after leaving): panels back, loudspeaker and mixer stopped,
    // renderer grid hidden.
    void SetStanbyMode();
    // What the conference's watchdog watches (see JoinedConference): every period whether the
    // controller's link still answers; a silent link is handed to the UI thread (LinkSilent).
    LinkWatch WatchTheLink();
    // Clears the conferencing flag.
    void EndConferencing();
    // UI thread: a silent link is closed, so the conference is left and the reconnect starts.
    void OnLinkSilent();
    // A second start's message, on the UI thread: join its conference and come forward.
    void OnActivateMessage();
    // UI thread: joins the conference of `tag` now, or once the session is ready.
    void JoinNamedConference(std::string_view tag);
    // UI thread: the conference handed over by ForceConnectToConference.
    void OnJoinRequested();

    // MainFrameConferenceEvents.cpp: one handler per conference and media event.
    void OnConferenceConnected(const Controller::Event& event);
    void OnConferenceLeft();
    void OnDeviceNoMemory(const Controller::Event& event);
    void OnSpeakerChanged(const Controller::Event& event);
    void OnDeviceError(const Controller::Event& event);

    // MainFrameCapture.cpp: the own sources.
    bool IsCameraExists() const { return cameras_.size() > 1; }
    bool IsMicrophoneExists() const { return !microphones_.empty(); }
    bool IsDemonstrationEnabled() const { return static_cast<bool>(ScreenSession()); }
    // The own capture sessions of the running conference; null outside one (or none built).
    std::shared_ptr<CaptureSession::CaptureVideoSession> CameraSession() const
    {
        return conference_ ? conference_->CameraSession() : nullptr;
    }
    std::shared_ptr<CaptureSession::CaptureVideoSession> ScreenSession() const
    {
        return conference_ ? conference_->ScreenSession() : nullptr;
    }
    std::shared_ptr<CaptureSession::CaptureAudioSession> MicrophoneSession() const
    {
        return conference_ ? conference_->MicrophoneSession() : nullptr;
    }
    void StartCamera();
    void StopCamera();
    void StartDemonstration();
    void StopDemonstration();
    void StartMicrophone();
    void StopMicrophone();
    std::shared_ptr<CaptureSession::CaptureVideoSession> GetCaptureVideoSession(Proto::DeviceType type) const;
    // The own source of `type` in the running conference; null outside one.
    OwnSource* OwnSourceOf(Proto::DeviceType type);
    // The device notifications of a session made for the running conference carry its join.
    DeviceNotifyCallback NotifyForJoin();
    // The server's answers for an own source: kinds 21 to 26.
    void OnCaptureParams(const Controller::Event& event);
    void OnCaptureConnected(const Controller::Event& event);
    void ShowAvatar(std::int64_t clientId, std::string_view name);
    void HideAvatar(std::int64_t clientId);
    // Asks the user about a moderator's request to switch a source on (`text_key` of the
    // "message" section after the actor's name); yes runs `start`, no answers "rejected".
    void AskForRequest(std::int64_t actorId, std::string_view actorName, std::string_view textKey,
                       std::string_view titleKey, std::function<void()> start);

    // MainFrameRecording.cpp: the record switch.
    // True when this user may record the current conference; otherwise the switch goes off,
    // the menu says so and the user is told.
    bool IsRecordAllowed();
    // Starts the recorder on a new file; false when it could not start.
    bool StartRecording();
    // The menu's record item, its text following [Record] Enabled.
    void UpdateRecordMenuItem();

    // MainFrameBitrates.cpp: the outgoing bitrates. UpdateOutputBitrates shares the budget
    // out again (after a source's set-up, a member list change, confirmed settings);
    // ReduceComplexity steps one video stream down on an overload report.
    void UpdateOutputBitrates();
    void ReduceComplexity(const Controller::DeviceValues& dv);
    // Sends a new size for an own video stream: the server is told, the capture takes it and
    // the grid's tile that shows the stream from the local capture (the self view) follows,
    // since local pictures carry no size of their own.
    void ChangeCaptureResolution(CaptureSession::CaptureVideoSession& session, unsigned resolution);
    // The user's measured download (upload) rate is too small for video at all.
    bool CheckInputBitrateTooSmall() const;
    bool CheckOutputBitrateTooSmall() const;
    void ApplyVideoPlan(const VideoPlan& plan, const std::shared_ptr<CaptureSession::CaptureVideoSession>& session,
                        bool& paused, std::string_view what);

    // MainFrameRemoteControl.cpp: remote control of a shared screen, both sides.
    // The events between the viewer and the sharer: granted (54), refused (55), asked for or
    // ended by a member (61, 62), a member gone (52).
    void OnRemoteControlEvent(const Controller::Event& event);
    // The sharer's side: the grant ends (the grantee left, was refused, the share stopped).
    void EndRemoteControlGrant(std::string_view why);
    // What the share did with the remote input that reached it, logged as it stops.
    void LogRemoteInput(const CaptureSession::CaptureVideoSession& session);

    // MainFrameRenderers.cpp: the received streams and the loudspeaker.
    std::shared_ptr<RendererSession::RendererVideoSession> GetRendererVideoSession(unsigned deviceId) const;
    std::shared_ptr<RendererSession::RendererAudioSession> GetRendererAudioSession(unsigned deviceId) const;
    std::shared_ptr<RendererSession::RendererAudioSession> GetRendererAudioSessionByClient(std::int64_t clientId) const;
    void OnRemoteDeviceConnected(const Controller::Event& event);
    void OnRemoteDeviceDisconnected(const Controller::Event& event);
    void DeleteAudioRenderer(unsigned deviceId, std::int64_t clientId);
    void DeleteVideoRenderer(unsigned deviceId, std::int64_t clientId, Proto::DeviceType type);
    void UpdateVideoRenderers();
    // False for a stream the client must not show or play (the server's mixing rule).
    bool StreamWanted(const Controller::DeviceValues& device, bool audio) const;
    bool IsLoudspeakerEnabled() const;
    bool IsLoudspeakerExists() const { return !loudspeakers_.empty(); }
    void StartLoudspeaker();
    void StopLoudspeaker();

    // MainFrameSignIn.cpp: the waits between reconnections.
    void ScheduleReconnect();
    void CancelReconnect();
    void OnReconnectDue();
    // MainFrameSettings.cpp
    void Restart();
    // The settings file this program was started with (empty when the settings are not a file).
    static std::string SettingsFilePath();

    // MainFrameDevices.cpp
    bool IsCameraEnabled() const;
    bool IsMicrophoneEnabled() const;
    void LoadLoudspeakers();
    void UpdateLoudspeakerDevice();
    void ProcessAddCamera();
    void ProcessRemoveCamera();
    void ProcessAddMicrophone();
    void ProcessRemoveMicrophone();
    void ProcessAddLoudspeaker();
    void ProcessRemoveLoudspeaker();

    // MainFrameCalls.cpp: placing, cancelling and answering calls; the events between users.
    void Call(std::string_view name);
    void CancelCall();
    // The question box's answer, about the subject the question was asked for: an incoming
    // call or an invitation.
    void QuestionCall(bool yes, const QuestionSubject& subject);
    // Our call's end: its state emptied, its ring stopped, the dialing dialog closed; an
    // incoming call that is asked about keeps its state and its ring.
    void RestoreAfterCall();
    // Call state emptied but for an incoming call that is asked about; the ring and the
    // dialing dialog are left alone.
    void ResetCallState();
    // Someone's call to us is being asked about (the question's subject is the partner's call).
    bool IncomingCallAsked();
    // The incoming call's state alone emptied (its caller as the partner, its acceptance): a
    // call of ours that rings and a scheduled start under way go on.
    void EndIncomingCall();
    void OnCallRequest(const Controller::Event& event);
    void OnCallResponse(const Controller::Event& event);
    void OnTempConferenceCreated(const Controller::Event& event);
    void OnConferenceInvitation(const Controller::Event& event);
    void OnScheduleConnectEvent(const Controller::Event& event);
    void OnWantSpeak(const Controller::Event& event);
    // A box of the "message" section with the given icon and OK, no answer handler.
    void ShowNotice(std::string_view title_key, std::string_view text, lyr::message_icon icon);
    // The invitation or scheduled start that waited for the question box, taken up now that
    // it closed.
    void AskWaitingInvitation();
    // Plays `ring` for a call, a question or a scheduled start and arms its time-out of `kind`,
    // which runs the ring's time from now whatever plays meanwhile.
    void RingAndTime(Ringer::RingType ring, CallTimeouts::Kind kind);
    // A time-out of `kind` (a CallTimeouts::Kind) is over: our call is cancelled, a question
    // ends unanswered, a scheduled start is joined.
    void OnCallTimeOut(int kind);
    // A scheduled start's rings are over: joins it, or lets it wait while a call is asked about.
    void OnScheduleJoinDue();
    // Every controller event, before its family's handler: a join of an invitation or a
    // scheduled start that ended, in the conference or not, lets the next one be taken up.
    void NoteJoinOutcome(const Controller::Event& event);

    // MainFrameNotifications.cpp: the store's message change reached the UI thread.
    void OnMessagesNotice();

    // Members in construction order; destruction runs the other way, so the controller and
    // the updater go first and the toolkit objects last.
    const std::shared_ptr<lyr::window> window_;
    // The window's callbacks reach the main window through it until the destructor cuts it.
    const std::shared_ptr<Link> link_;
    const std::shared_ptr<lyr::message> message_box_;
    const std::shared_ptr<lyr::menu> menu_;
    const std::shared_ptr<lyr::progress> title_progress_;
    const std::shared_ptr<VolumeBox> volume_box_;
    std::shared_ptr<lyr::tray_icon> tray_icon_;

    ControllerEventQueue events_;

    Storage::Storage storage_;
    Common::TimeMeter time_meter_;
    NetTester::SpeedTester speed_tester_;
    NetTester::UDPTester udp_tester_;
    std::vector<Device> cameras_;
    std::vector<Device> microphones_;
    std::vector<Device> loudspeakers_;
    Recorder::Recorder recorder_;
    Audio::AudioMixer mixer_;
    AudioRenderer::AudioRenderer loudspeaker_;
    CPUMeter cpu_meter_;
    // Its end callback (the watch thread) posts RingerEnd with the ring's id.
    Client::Ringer ringer_;
    // The time-outs of our call, the questions and a scheduled start's rings (posts CallTimeOut
    // with the kind), on the rings' clock.
    CallTimeouts call_timeouts_;
    MiniWindow mini_window_;
    BusyBox busy_box_;

    mutable std::mutex texts_mutex_;
    std::string busy_text_;            // guarded by texts_mutex_
    std::string progress_text_;        // guarded by texts_mutex_
    unsigned int speed_input_ = 0;     // guarded by texts_mutex_; kbit/s
    unsigned int speed_output_ = 0;    // guarded by texts_mutex_; kbit/s

    AboutDialog about_dialog_;
    // The sign-in form keeps the login and password last confirmed in it (or that a new
    // account was registered with); CredentialsReady and NewCredentials sign in with them.
    CredentialsDialog credentials_dialog_;
    // The new-account form, opened prefilled when an automatic registration has no name.
    RegistrationDialog registration_dialog_;
    // The automatic registration's worker, while one runs: what it was given and, once
    // `done`, what it found. The worker holds it too, and never the main window.
    struct AutoRegistrationJob
    {
        // The worker's to use; the UI thread only cancels it.
        std::shared_ptr<Registrar::Registrar> registrar;
        std::string url;
        std::string name; // empty: the new-account form asks for it once connected
        std::string login;
        std::string password;
        std::mutex mutex;
        bool done = false;      // guarded by mutex
        bool connected = false; // guarded by mutex
        int result = 0;         // guarded by mutex; a Registrar::Registrar::Result
    };
    std::shared_ptr<AutoRegistrationJob> auto_registration_;
    // The thread of the last automatic registration; joined once it has posted its end, or by
    // StopRegistrations.
    std::thread auto_registration_worker_;
    DialingDialog dialing_dialog_;
    // The incoming call's and the invitation's question; its answer comes to QuestionCall.
    QuestionDialog question_dialog_;
    ConferenceDialog conference_dialog_;
    // Its live tests run on devices of its own; the lists it reloads are the main window's.
    // Built when first opened: with its camera session, preview and sections it is a large
    // share of a start, and most runs never open it. Until then the device and speed updates
    // have nobody to tell; the window reads them from the lists and settings when built.
    std::unique_ptr<SettingsDialog> settings_dialog_;
    ProxyDialog proxy_dialog_;
    ContactList contact_list_;
    MemberList member_list_;
    MainToolBar toolbar_;
    ListPanel list_panel_;
    ContentPanel content_panel_;
    // Shows the running conference's video sessions (the JoinedConference points it at them),
    // an empty list outside one. Holds a reference to controller_ (constructed later, used
    // only once the grid runs).
    RenderersBox renderers_box_;
    // Run by the JoinedConference while it lives; its limit leaves the conference
    // (DisconnectFromConference, on the UI thread).
    Client::TimerBar timer_bar_;
    Controller::Controller controller_;
    Controller::Updater updater_;
    // How often the watchdog of the next conference looks at the link.
    std::chrono::milliseconds watchdog_period_{500};
    // The conference the user is in (see JoinedConference); null outside one. After the
    // controller, the window and the services its things use, so it goes before them.
    std::unique_ptr<JoinedConference> conference_;
    // The highest join that has been left: a "connected" of it still queued is not entered.
    std::uint64_t left_join_ = 0;

    std::int32_t sso_steps_ = 0;
    bool connectivity_report_ = false;
    std::atomic<bool> media_over_tcp_{false};
    bool server_mixing_ = false;
    bool camera_on_;
    bool microphone_on_;
    bool demonstration_on_ = false;
    // The member this user's screen share is under the control of; -1 while nobody is.
    std::int64_t remote_control_grantee_ = -1;
    bool question_pending_ = false;
    // Escape was pressed while a popup was open: its release closes the popup and nothing
    // else (the popups close on the release, so the press is where it is still seen open).
    bool escape_for_popup_ = false;
    bool signed_in_ = false;
    bool running_ = true;
    // The services wait for the window's first picture; they start once.
    bool services_wait_for_map_ = false;
    bool services_started_ = false;
    bool conferencing_ = false;
    bool exit_requested_ = false;
    // The single sign-on negotiation: its steps run on threads of their own (a KDC that does
    // not answer holds up no window), each reporting into its job and posting SsoStepDone.
    Auth::ClientNegotiation sso_;
    struct SsoStepJob
    {
        std::mutex mutex;
        bool done = false;                       // guarded by mutex
        Auth::ClientNegotiation::Result result;  // guarded by mutex
    };
    // The step under way; null when none is (or it was dropped).
    std::shared_ptr<SsoStepJob> sso_step_;
    // The service the negotiation names, host-based ("TQSRV@host").
    std::string sso_service_;
    // The call of ours that rings (empty: none): whom it goes to, so that an answer is told
    // apart from an earlier callee's late one.
    Controller::Callee callee_;
    std::int64_t partner_id_ = -1;
    std::int32_t partner_connection_id_ = -1;
    std::string partner_name_;
    std::string invitation_tag_;
    std::string invitation_name_;
    std::int64_t conference_time_limit_ = 0;
    // This user accepted the partner's call: the partner's invitation into the call's
    // conference is joined without asking. Any other invitation asks first.
    bool call_accepted_ = false;
    // An invitation or a scheduled start to take up once the question box is free (it was
    // asking about a call); a scheduled start keeps its time limit.
    std::string waiting_invitation_tag_;
    std::string waiting_invitation_name_;
    bool waiting_invitation_asks_ = true;
    std::int64_t waiting_time_limit_ = 0;
    // The scheduled start whose rings are under way: joined when its time-out is over,
    // whatever sounds play meanwhile.
    std::string schedule_join_tag_;
    // The ring each time-out was armed with (its id), stopped when the time-out acts and it
    // still plays.
    std::array<std::uint32_t, CallTimeouts::kKinds> timed_rings_{};
    // The unread messages of each contact and conference at the last check; the first check
    // only takes the counts, so messages unread at start announce nothing.
    std::map<std::int64_t, std::uint32_t> unread_of_contacts_;
    std::map<std::string, std::uint32_t, std::less<>> unread_of_conferences_;
    bool unread_counted_ = false;
    std::string pending_conference_; // guarded by texts_mutex_: the watcher's thread writes it too
    // A second start's messages, from the watcher's thread to the UI thread.
    std::deque<std::string> activation_messages_; // guarded by texts_mutex_
    std::string update_refusal_;     // guarded by texts_mutex_: why the updater installed nothing

    // [Credentials] SPN as the single sign-on context was last set up from it.
    std::string sso_spn_;
    // Reconnection: one wait at a time, armed only while running; `reconnect_pending_` says a
    // reconnection is wanted (a due wait whose post arrives after a cancel is ignored).
    ReconnectBackoff backoff_;
    ReconnectTimer reconnect_timer_;
    bool reconnect_pending_ = false;
    // A server change (redirect, change_server, move to TLS) in this run: reconnections go to
    // the session's address and TLS flag, not to the settings, which stay as the user set them.
    bool server_changed_ = false;
    // [Connection] Address as the last connection read it, for telling a changed setting
    // from a server change.
    std::string configured_address_;
    // The caption length the title progress bar was last placed for.
    std::size_t placed_caption_length_ = 0;
    Sleeper sleeper_;
    // From Run's window to the close callback: device notifications and the updater's end are
    // kept only while there is a window to show them (read on their threads).
    std::atomic<bool> window_open_{false};

    std::shared_ptr<spdlog::logger> system_log_;
    std::shared_ptr<spdlog::logger> error_log_;

    // Last: its watcher thread starts with it and calls ActivateCallback, which takes
    // texts_mutex_ and posts to window_; so it is built after them and stopped before them.
    ActivateHandler activate_handler_;
};

} // namespace Client
