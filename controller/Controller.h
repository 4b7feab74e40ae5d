#pragma once

// The client's one signalling session with the conferencing server.
//
//   UI thread --op--> command --SendCommand--> WebSocket --> server
//                       (only while the link is open and the last ping is <= 9 s old)
//   server --> WebSocket I/O thread --> OnWebSocket --> dispatch by command type
//                                          |--> session values (under sessionMutex_)
//                                          |--> store / member list
//                                          +--> event handler (synchronously)
//   closes the controller decides: Disconnect(reason) --> worker --> disconnect + close
//   close arrives (method 3)  --> one event chosen by the stored reason, reason reset
//
// The controller never reconnects by itself: every close ends in exactly one event and
// the main window decides whether to call Connect again.
//
// Threads: the interface operations run on the UI thread; OnWebSocket and everything it
// calls run on the connection's I/O thread; closes that the I/O thread decides run on a
// worker, because a socket cannot be closed from inside its own callback. Workers carry
// the generation of the connection they were started for and do nothing once a later
// Connect replaced it; the destructor joins them all. Connect ends the old link before it
// writes the new session's values, and from then on nothing that link reports acts (its
// close included); after Logout only the link's close is still reported. The session mutex is held only to
// copy texts in or out, never while sending, calling a handler, the store or the member
// list.

#include "controller/Callee.h"
#include "controller/Clock.h"
#include "controller/Event.h"
#include "controller/IController.h"
#include "transport/WebSocket.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace spdlog
{
class logger;
}

namespace Storage
{
class Storage;
}

namespace Controller
{

class IMemberList;

class Controller final : public IController
{
public:
    // Why the controller itself closed the link; picks the event raised when it closes.
    enum DisconnectReason : int32_t
    {
        NetworkError = 0, // nothing asked for the close (also the value after every close)
        Redirected = 1,   // redirect, move to TLS, a command on a dead or stale link
        AuthNeeded = 2,   // no login or password at logon
        InvalidCredentionals = 3,
        Banned = 4,
        UpdateRequired = 5,
        ServerOutdated = 6,
        ServerFull = 7,
        InternalServerError = 8,
    };

    Controller();
    // With the clock the keep-alive window and the error pause are measured on, and the
    // signalling socket's time limits.
    explicit Controller(Clock& clock, Transport::WebSocketTimeouts timeouts = {});
    // Logs out, then waits for every worker.
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // --- handlers: each replaces its slot; once the call returns the old one is never
    // called again (the call waits for a running one). Must not be called from a handler.
    void SetEventHandler(EventHandler handler) override;
    void SetGroupUpdateHandler(GroupUpdateHandler handler) override;
    void SetConferenceUpdateHandler(ConferenceUpdateHandler handler) override;
    void SetContactListHandler(ContactListHandler handler) override;

    // --- session ---
    void Connect(std::string_view address, bool secure, Proto::CONNECT_REQUEST::ClientType clientType,
                 const Transport::ProxyConfig& proxy) override;
    // The same as Logout.
    void Disconnect() override;
    // The link is open and the newest keep-alive stamp is at most 9 whole seconds old.
    bool Connected() override;
    // A change of our own account (id is ours) is remembered until the server answers it:
    // accepted, its name becomes the session's, so the next change starts from it. The login
    // and password are the main window's to take over (SetCredentials), together with the
    // settings it compares them with.
    void UserUpdate(int64_t id, std::string_view name, std::string_view avatar, std::string_view login,
                    std::string_view password) override;
    void SSONegotiateRequest(uint32_t step, std::string_view spn, std::string_view tokenB64) override;
    void SetSSOMode(bool sso) override;
    void SetCredentials(std::string_view login, std::string_view password) override;
    void SetMaxBitrate(uint32_t bitrate) override;

    // --- conference and media ---
    void CreateCapturer(const DeviceValues& device) override;
    void ConnectCapturer(const DeviceValues& device) override;
    void DeleteCapturer(uint32_t deviceId) override;
    void ConnectToConference(const Proto::Conference& conference, bool hasCamera, bool hasMicrophone,
                             bool hasDemonstration) override;
    void DisconnectFromConference(std::vector<DeviceValues> ownDevices,
                                  std::vector<DeviceValues> remoteStreams) override;
    void ConnectRenderer(uint32_t deviceId, uint32_t ssrc) override;
    void DisconnectRenderer(uint32_t deviceId, uint32_t ssrc) override;
    void ChangeResolution(uint32_t deviceId, uint32_t resolution) override;
    void MicrophoneActive(uint32_t deviceId, Proto::MICROPHONE_ACTIVE::ActiveType type) override;
    void SendMemberAction(const std::vector<int64_t>& memberIds, Proto::MEMBER_ACTION::Action action,
                          uint32_t grants) override;
    void SendMemberActionResult(int64_t actorId, Proto::MEMBER_ACTION::Result result) override;
    void SendTurnSpeaker() override;
    void SendWantSpeak() override;
    void RequestMediaAddresses() override;

    // --- directory, calls and messages ---
    void CallRequest(CallValues call) override;
    void CallResponse(CallValues call) override;
    void AddContact(int64_t clientId) override;
    void DeleteContact(int64_t clientId) override;
    void CreateConference(const Proto::Conference& conference) override;
    void EditConference(const Proto::Conference& conference) override;
    void DeleteConference(int64_t conferenceId) override;
    void AddMeToConference(std::string_view tag, std::string_view password) override;
    void DeleteMeFromConference(int64_t conferenceId) override;
    void CreateTempConference() override;
    void SendConnectToConference(std::string_view tag, int64_t connecterId, uint32_t connecterConnectionId,
                                 uint32_t flags) override;
    void AddMeToGroup(std::string_view tag, std::string_view password) override;
    void UpdateGroupList() override;
    void UpdateContactList() override;
    void SearchContact(std::string_view query) override;
    void UpdateConferencesList() override;
    void LoadMessages(uint64_t fromDt) override;
    void DeliveryMessages(const std::vector<Proto::Message>& messages) override;

    // --- getters: texts and records are copies taken under the session mutex ---
    State GetState() const override;
    bool IsSecureConnection() const override;
    std::string GetServerAddress() const override;
    bool GetSSOMode() const override;
    std::string GetLogin() const override;
    std::string GetPassword() const override;
    // Written by Connect and read on the same (UI) thread only.
    const Transport::ProxyConfig& GetProxyConfig() const override;
    std::string GetAccessToken() const override;
    uint32_t GetGrants() const override;
    int64_t GetMyClientId() const override;
    std::string GetMyClientName() const override;
    std::string GetServerName() const override;
    Proto::Conference GetCurrentConference() override;
    uint32_t GetMaxOutputBitrate() const override;
    // The number of the latest join the server let the user into (0 before the first): it
    // grows by one as each answer "connected" is read, before ConferenceConnected is raised,
    // and every event of BelongsToJoin carries the number that was current when it arrived.
    // The server answers in order, so what it said of an earlier conference is told apart
    // from the next one's even when both wait in the main window's queue. Any thread.
    uint64_t JoinId() const { return joinId_.load(); }

    // Called once by the main window before the first Connect; never freed here.
    void SetStorage(Storage::Storage* storage);
    void SetMemberList(IMemberList* memberList);

    // Ends the session: state Ended, disconnect sent while the link is open, link closed.
    // Nothing at all when the state is already Ended.
    void Logout();

    // Raises `marker` through the event handler once every close under way has reported:
    // each close worker joined, and a callback of the link that is running finished. An
    // event that a close raises comes before the marker, so a watcher of the events that
    // takes the marker as the next one knows nothing of those closes is still to come.
    // Not on the I/O thread, a worker or inside a handler.
    void RaiseAfterCloses(const Event& marker);

    static std::string_view toString(State state);
    static std::string_view toString(DisconnectReason reason);

private:
    // What the callbacks of the signalling socket may still do.
    enum class LinkAccepts
    {
        Nothing,    // no link, or one that Connect is replacing: everything it reports is dropped
        CloseOnly,  // a link that Logout is ending: only its close is reported
        Everything,
    };
    enum class WorkerKind
    {
        Disconnect, // disconnect command and close
        Logout,
    };
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void OnWebSocket(Transport::WSMethod method, std::string_view text);
    void Dispatch(std::string_view text);
    void OnClosed(std::string_view text);
    void OnError(std::string_view text);
    // The link is lost: the calls under way on it (placed, or accepted and not joined) end.
    void ForgetCallsUnderWay();

    void Logon();
    void OnConnectResponse(std::string_view text);
    void OnPing();
    void OnServerDisconnect();
    void OnChangeServer(std::string_view text);
    void OnUpdateGrants(std::string_view text);
    void OnUserUpdateResponse(std::string_view text);
    void OnSSONegotiateResponse(std::string_view text);

    // Gives `url` as a server address and TLS flag to move to; false when it cannot be
    // used. A secure session stays secure whatever the URL's scheme says.
    bool TakeNewServer(std::string_view url, std::string& scheme, std::string& address, bool& secure);

    void SendCommand(std::string_view text);
    void ChangeState(State state);
    void Disconnect(DisconnectReason reason);
    // What the InternalServerError event of the coming close tells: what the server sent
    // (the unusable redirect URL), or which server failed when its answer says nothing.
    void SetInternalErrorText(std::string_view text);
    void RaiseEvent(const Event& event);

    void StampKeepAlive();
    bool KeepAliveFresh();

    // Marks the current link as ending: from the return on, none of its callbacks acts
    // beyond what `accepts` allows (one running now has finished). Not on the I/O thread.
    void EndLink(LinkAccepts accepts);
    // Only lowers what the link's callbacks may do, without waiting for one running now.
    void LowerLinkAccepts(LinkAccepts accepts);

    // Starts a worker bound to the current connection.
    void StartWorker(WorkerKind kind);
    void RunWorker(uint64_t generation, WorkerKind kind);
    // Logout with connectionMutex_ held.
    void LogoutLocked();
    // Joins every worker, also those started while joining. Not from a worker.
    void JoinWorkers();

    // Conference and media commands from the server (ControllerConference.cpp).
    void OnConnectToConferenceResponse(std::string_view text);
    void OnDisconnectFromConference();
    void OnDeviceParams(std::string_view text);
    void OnDeviceConnect(std::string_view text);
    void OnDeviceDisconnect(std::string_view text);
    void OnResolutionChange(std::string_view text);
    void OnMicrophoneActive(std::string_view text);
    void OnChangeMemberState(std::string_view text);
    void OnMemberAction(std::string_view text);
    void OnWantSpeak(std::string_view text);
    void OnScheduleConnect(std::string_view text);
    void OnMediaAddressesList(std::string_view text);
    // A media host the server named, with the "any address" forms replaced by the host
    // of the server address.
    std::string MediaHost(std::string_view host) const;
    // The calls accepted that have not led to a conference yet (see acceptedCalls_). Each
    // is called with sessionMutex_ held.
    // Notes a call with `id` just accepted; `ours` when we placed it.
    void NoteAcceptedCall(int64_t id, bool ours);
    // Forgets the accepted calls with `id` (cancelled, refused, timed out).
    void DropAcceptedCall(int64_t id);
    // The accepted call with `id` leads to the conference `tag`: its partner becomes one of
    // the current conference at once when that is the one the user is in.
    void LeadAcceptedCall(int64_t id, std::string_view tag);
    // Stores the joined ("call_start") or left ("call_ended") notice of the conference.
    void StoreConferenceNotice(const Proto::Conference& conference, bool joined, int64_t partnerId,
                               int64_t durationSeconds);

    // Directory, call and message commands from the server (ControllerDirectory.cpp).
    void OnContactList(std::string_view text);
    void OnGroupList(std::string_view text);
    void OnConferencesList(std::string_view text);
    void OnChangeContactState(std::string_view text);
    void OnCallRequest(std::string_view text);
    void OnCallResponse(std::string_view text);
    void OnConferenceUpdateResponse(std::string_view text);
    void OnGroupUpdateResponse(std::string_view text);
    void OnCreateTempConference(std::string_view text);
    void OnSendConnectToConference(std::string_view text);
    void OnDeliveryMessages(std::string_view text);
    // Stores a call notice about `partnerId` and asks for the partner as a contact when
    // the store does not know them.
    void StoreCallNotice(int64_t partnerId, std::string_view eventName, Proto::CallResult result,
                         std::string_view conferenceTag, std::string_view conferenceName);

    Clock& clock_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;

    std::atomic<State> state_{State::Initial};
    std::atomic<bool> secure_{false};
    std::atomic<bool> ssoMode_{false};
    std::atomic<Proto::CONNECT_REQUEST::ClientType> clientType_{Proto::CONNECT_REQUEST::ClientType::Default};
    std::atomic<int64_t> myClientId_{0};
    std::atomic<uint32_t> grants_{0};
    std::atomic<uint32_t> maxOutputBitrate_{0};
    // Clock ticks of the newest stamp; kNeverStamped before the first.
    std::atomic<int64_t> keepAliveStamp_;
    std::atomic<DisconnectReason> disconnectReason_{NetworkError};
    // A close of the current connection was asked for (Disconnect(reason) or Logout) and
    // has not arrived yet: the server answering our disconnect by closing its end can
    // make the stream fail first, and that failure is the requested close, not an error.
    std::atomic<bool> closeRequested_{false};

    Transport::ProxyConfig proxy_; // UI thread only

    Storage::Storage* storage_ = nullptr;
    IMemberList* memberList_ = nullptr;

    // Where the next contact_list goes: 1 the store, 2 the contact-list handler (a search
    // is pending). Written on the UI thread, read and reset on the I/O thread.
    std::atomic<int> contactListRouting_{1};
    // Clock ticks when the current conference was joined; the "call_ended" duration is
    // measured from it on the controller's own clock.
    std::atomic<int64_t> conferenceStart_{0};
    // See JoinId: written on the I/O thread, read anywhere.
    std::atomic<uint64_t> joinId_{0};

    mutable std::mutex sessionMutex_;
    std::string serverAddress_;           // guarded by sessionMutex_
    std::string url_;                     // guarded by sessionMutex_
    std::string login_;                   // guarded by sessionMutex_
    std::string password_;                // guarded by sessionMutex_
    std::string myName_;                  // guarded by sessionMutex_
    std::string accessToken_;             // guarded by sessionMutex_
    std::string secureKey_;               // guarded by sessionMutex_
    std::string serverName_;              // guarded by sessionMutex_
    Proto::Conference currentConference_; // guarded by sessionMutex_
    // The other party of each call the current conference is made of. Leaving stores one
    // "call_ended" notice for each, in the chat with that party (none: one in the
    // conference's own chat). A partner is noted with the join of the conference the call
    // leads to, or, for a call taken into the conference the user is already in, with the
    // invitation to it; a call refused or answered busy meanwhile changes nothing. Guarded
    // by sessionMutex_.
    std::vector<int64_t> callPartners_;
    // A call accepted (by either side) that has not led to a conference yet: its partner,
    // the conference it leads to once that is known (the temporary conference we make for
    // it, our invitation, or the partner's), and whether we placed it.
    struct AcceptedCall
    {
        int64_t id = 0;
        std::string tag;
        bool ours = false;
    };
    // Forgotten when the call is cancelled, refused or timed out, when the join of its
    // conference fails, when another conference is joined or left, and when the link is
    // lost: a call that never became a conference leaves no partner behind. Guarded by
    // sessionMutex_.
    std::vector<AcceptedCall> acceptedCalls_;
    // The call of ours that stands: placed and neither answered nor cancelled (empty: none).
    // An acceptance that comes after our cancel belongs to no call, and neither does the late
    // answer of an earlier callee that comes while a call to someone else rings. Guarded by
    // sessionMutex_.
    Callee placedCall_;
    std::string internalErrorText_;       // guarded by sessionMutex_; for the next close
    // The names of our own account changes sent on this link and not answered yet, oldest
    // first (the server answers them in order).
    std::deque<std::string> pendingOwnNames_; // guarded by sessionMutex_

    // Held shared by a call while it runs; taken exclusively to replace one.
    std::shared_mutex handlersMutex_;
    EventHandler eventHandler_;                       // guarded by handlersMutex_
    GroupUpdateHandler groupUpdateHandler_;           // guarded by handlersMutex_
    ConferenceUpdateHandler conferenceUpdateHandler_; // guarded by handlersMutex_
    ContactListHandler contactListHandler_;           // guarded by handlersMutex_

    // Serializes what changes the connection: Connect, Logout and the workers. Never
    // taken on the I/O thread, which closing the connection waits for.
    std::mutex connectionMutex_;
    // The connection workers act on: raised by Connect once the old connection's I/O
    // thread has ended (so everything that thread starts carries the old value).
    std::atomic<uint64_t> generation_{0};
    bool stopping_ = false;   // guarded by connectionMutex_

    // What the link's callbacks may do; lowered by EndLink before it waits for the callback
    // in progress, which holds dispatchMutex_. So once Connect or Logout has begun, a text
    // still arriving on the link it ends cannot undo the state, values and events of the
    // session that follows.
    std::atomic<LinkAccepts> linkAccepts_{LinkAccepts::Nothing};
    std::mutex dispatchMutex_; // held by the I/O thread over each callback

    std::mutex workersMutex_;
    std::list<Worker> workers_; // guarded by workersMutex_

    // Last: destroyed first, while everything its callback touches is still there.
    Transport::WebSocket webSocket_;
};

// [Connection] Secure as every connection to the server reads it. On unless the user turned
// it off: credentials cross a plain link only by the user's own choice.
bool LoadSecureSetting();

// "400" or "408" before the first '|' (blanks around it ignored): 1; "407": 2; else 0.
int GetWSErrorType(std::string_view text);
// The host of a server address ("192.0.2.10:8778" gives "192.0.2.10").
std::string GetDefaultAddress(std::string_view serverAddress);

} // namespace Controller
