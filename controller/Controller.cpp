#include "controller/Controller.h"
#include "controller/ClientVersion.h"

#include "app/Logger.h"
#include "app/config.h"
#include "proto/CmdChangeServer.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdPing.h"
#include "proto/CmdSSONegotiateRequest.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "proto/CmdSetMaxBitrate.h"
#include "proto/CmdUpdateGrants.h"
#include "proto/CmdUserUpdateRequest.h"
#include "proto/CmdUserUpdateResponse.h"
#include "proto/CommandType.h"
#include "transport/URI.h"

#include <spdlog/spdlog.h>

#include <malloc.h>

#include <array>
#include <locale>
#include <utility>

namespace Controller
{

namespace
{

constexpr std::string_view kSystem = "Linux";
// Servers of this version or older cannot serve this client.
constexpr uint32_t kOutdatedServerVersion = 324;
// A command leaves only while the newest keep-alive stamp is at most this many whole
// seconds old.
constexpr int64_t kKeepAliveSeconds = 9;
constexpr auto kErrorPause = std::chrono::milliseconds(500);
constexpr int64_t kNeverStamped = INT64_MIN;
// A received text at least this long (a directory list of thousands of entries) leaves its
// parsed temporaries' memory free but resident behind it; see OnWebSocket.
constexpr size_t kLargeTextBytes = 256 * 1024;

using Common::FetchLogger;

} // namespace

std::string_view Controller::toString(State state)
{
    static constexpr std::array<std::string_view, 9> names = {
        "Undefined", "NetworkError", "UpdateRequired", "CredentialsError", "ServerError",
        "Initial",   "Ready",        "Conferencing",   "Ended",
    };
    const auto index = static_cast<int32_t>(state);
    return index >= 0 && index < static_cast<int32_t>(names.size()) ? names[static_cast<size_t>(index)]
                                                                      : std::string_view();
}

std::string_view Controller::toString(DisconnectReason reason)
{
    static constexpr std::array<std::string_view, 9> names = {
        "NetworkError",   "Redirected",     "AuthNeeded", "InvalidCredentionals", "Banned",
        "UpdateRequired", "ServerOutdated", "ServerFull", "InternalServerError",
    };
    const auto index = static_cast<int32_t>(reason);
    return index >= 0 && index < static_cast<int32_t>(names.size()) ? names[static_cast<size_t>(index)]
                                                                      : std::string_view();
}

bool LoadSecureSetting()
{
    return lyr::config::get_int("Connection", "Secure", 1) != 0;
}

int GetWSErrorType(std::string_view text)
{
    std::string_view code = text.substr(0, text.find('|'));
    const auto& classic = std::locale::classic();
    while (!code.empty() && std::isspace(code.front(), classic))
        code.remove_prefix(1);
    while (!code.empty() && std::isspace(code.back(), classic))
        code.remove_suffix(1);
    if (code == "400" || code == "408")
        return 1;
    if (code == "407")
        return 2;
    return 0;
}

std::string GetDefaultAddress(std::string_view serverAddress)
{
    std::string scheme;
    std::string host;
    std::string port;
    Transport::ParseURI("proto://" + std::string(serverAddress), scheme, host, port);
    return host;
}

// ---- construction -------------------------------------------------------------------------

Controller::Controller() : Controller(SteadyClock())
{
}

Controller::Controller(Clock& clock, Transport::WebSocketTimeouts timeouts)
    : clock_(clock),
      system_(FetchLogger("System")),
      error_(FetchLogger("Error")),
      keepAliveStamp_(kNeverStamped),
      webSocket_([this](Transport::WSMethod method, std::string_view text) { OnWebSocket(method, text); },
                 timeouts)
{
}

Controller::~Controller()
{
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        stopping_ = true; // workers still waiting find nothing to do
        LogoutLocked();
        // Also after an earlier logout: the I/O thread must end while the members it
        // reaches are still there.
        webSocket_.Disconnect();
    }
    JoinWorkers();
}

// ---- handlers -----------------------------------------------------------------------------

void Controller::SetEventHandler(EventHandler handler)
{
    std::unique_lock<std::shared_mutex> lock(handlersMutex_);
    eventHandler_.swap(handler);
    lock.unlock(); // the old one is destroyed outside the lock
}

void Controller::SetGroupUpdateHandler(GroupUpdateHandler handler)
{
    std::unique_lock<std::shared_mutex> lock(handlersMutex_);
    groupUpdateHandler_.swap(handler);
    lock.unlock();
}

void Controller::SetConferenceUpdateHandler(ConferenceUpdateHandler handler)
{
    std::unique_lock<std::shared_mutex> lock(handlersMutex_);
    conferenceUpdateHandler_.swap(handler);
    lock.unlock();
}

void Controller::SetContactListHandler(ContactListHandler handler)
{
    std::unique_lock<std::shared_mutex> lock(handlersMutex_);
    contactListHandler_.swap(handler);
    lock.unlock();
}

void Controller::RaiseEvent(const Event& event)
{
    std::shared_lock<std::shared_mutex> lock(handlersMutex_);
    if (!eventHandler_)
        return;
    if (event.join == 0 && BelongsToJoin(event.type))
    {
        Event stamped = event;
        stamped.join = joinId_.load();
        eventHandler_(stamped);
        return;
    }
    eventHandler_(event);
}

// ---- session ------------------------------------------------------------------------------

void Controller::Connect(std::string_view address, bool secure, Proto::CONNECT_REQUEST::ClientType clientType,
                         const Transport::ProxyConfig& proxy)
{
    // Taken first, so that a logout worker already under way cannot end this new session
    // after it was started.
    std::unique_lock<std::mutex> connection(connectionMutex_);

    // Before anything else, the log line included: a text of the old link that a callback
    // takes up from here on is dropped, even while that callback still waits for the gate.
    LowerLinkAccepts(LinkAccepts::Nothing);
    const std::string url = (secure ? "https://" : "http://") + std::string(address);
    if (!address.empty())
        system_->info("Controller :: Connect to: {0}, client type: {1}", url, static_cast<int32_t>(clientType));

    // The old link ends first, and nothing it still reports acts: a logon answer on its
    // way must not make the new session Ready with the old server's id and token, and its
    // close is no loss of the session now being opened.
    EndLink(LinkAccepts::Nothing);
    webSocket_.Disconnect();

    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        serverAddress_ = address;
        // The old link's answers will never come, nor will its calls lead anywhere.
        pendingOwnNames_.clear();
        acceptedCalls_.clear();
        placedCall_ = {};
        // The flag is the user's choice: a plain link exists only when the user asked for
        // one, since nothing the server sends turns a secure session into a plain one.
        secure_ = secure;
        clientType_ = clientType;
    }
    ChangeState(State::Initial);

    if (address.empty())
    {
        Event event(Event::AuthNeeded);
        event.value = 0;
        RaiseEvent(event);
        return;
    }

    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        url_ = url;
    }
    proxy_ = proxy;
    webSocket_.SetProxyConfig(proxy_);
    // A reason stored for the old connection must not choose the event of the new one.
    disconnectReason_ = NetworkError;
    SetInternalErrorText({});
    closeRequested_ = false;
    ++generation_;
    linkAccepts_ = LinkAccepts::Everything;
    webSocket_.Connect(url);
    connection.unlock();

    JoinWorkers();
}

void Controller::Disconnect()
{
    Logout();
}

bool Controller::Connected()
{
    return webSocket_.IsConnected() && KeepAliveFresh();
}

void Controller::Logout()
{
    std::lock_guard<std::mutex> lock(connectionMutex_);
    LogoutLocked();
}

void Controller::RaiseAfterCloses(const Event& marker)
{
    JoinWorkers();
    {
        // A callback running now has raised what it raises once the gate is free.
        std::lock_guard<std::mutex> gate(dispatchMutex_);
    }
    RaiseEvent(marker);
}

void Controller::LogoutLocked()
{
    if (state_.load() == State::Ended)
        return;
    LowerLinkAccepts(LinkAccepts::CloseOnly); // before the log line, as in Connect
    system_->info("Controller :: Logout");
    // Before the state: a text of this link handled from now on could undo Ended.
    EndLink(LinkAccepts::CloseOnly);
    ChangeState(State::Ended);
    closeRequested_ = true;
    if (webSocket_.IsConnected())
        webSocket_.Send(Proto::DISCONNECT::Command().Serialize());
    webSocket_.Disconnect();
    system_->info("Controller :: Logout finisned");
}

void Controller::Logon()
{
    std::string login;
    std::string password;
    const bool sso = ssoMode_.load();
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (sso)
        {
            // The ticket proves who the user is; no credentials go out or stay behind.
            login_.clear();
            password_.clear();
        }
        login = login_;
        password = password_;
    }
    if (!sso && (login.empty() || password.empty()))
    {
        Disconnect(AuthNeeded);
        return;
    }
    StampKeepAlive();
    const Proto::CONNECT_REQUEST::Command request(clientType_.load(), Proto::CONNECT_REQUEST::ChannelType::Signalling,
                                                  kClientVersion, kSystem, login, password, {});
    SendCommand(request.Serialize());
    system_->info("Controller :: Logon, login: {}, SSO: {}", login, sso ? "Y" : "N");
}

void Controller::SendCommand(std::string_view text)
{
    if (webSocket_.IsConnected() && KeepAliveFresh())
    {
        webSocket_.Send(text);
        return;
    }
    Disconnect(Redirected);
}

void Controller::ChangeState(State state)
{
    const State old = state_.exchange(state);
    system_->info("Controller :: Changed state (from: {0}, to: {1})", toString(old), toString(state));
}

void Controller::Disconnect(DisconnectReason reason)
{
    system_->info("Controller :: Disconnect, reason {0}", toString(reason));
    disconnectReason_ = reason;
    closeRequested_ = true;
    StartWorker(WorkerKind::Disconnect);
}

void Controller::StampKeepAlive()
{
    keepAliveStamp_ = clock_.Now().time_since_epoch().count();
}

bool Controller::KeepAliveFresh()
{
    const int64_t stamp = keepAliveStamp_.load();
    if (stamp == kNeverStamped)
        return false;
    const auto elapsed = clock_.Now() - Clock::time_point(Clock::time_point::duration(stamp));
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= kKeepAliveSeconds;
}

void Controller::UserUpdate(int64_t id, std::string_view name, std::string_view avatar, std::string_view login,
                            std::string_view password)
{
    const Proto::USER_UPDATE_REQUEST::Command request(Proto::USER_UPDATE_REQUEST::Action::ChangeOwnAccount, id, name,
                                                      avatar, login, password);
    if (id == myClientId_.load())
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        pendingOwnNames_.emplace_back(name);
    }
    SendCommand(request.Serialize());
}

void Controller::SSONegotiateRequest(uint32_t step, std::string_view spn, std::string_view tokenB64)
{
    StampKeepAlive();
    SendCommand(Proto::SSO_NEGOTIATE_REQUEST::Command(step, spn, tokenB64).Serialize());
}

void Controller::SetSSOMode(bool sso)
{
    ssoMode_ = sso;
}

void Controller::SetCredentials(std::string_view login, std::string_view password)
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    login_ = login;
    password_ = password;
}

void Controller::SetMaxBitrate(uint32_t bitrate)
{
    SendCommand(Proto::SET_MAX_BITRATE::Command(bitrate).Serialize());
}

// ---- workers ------------------------------------------------------------------------------

void Controller::StartWorker(WorkerKind kind)
{
    const uint64_t generation = generation_.load();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();)
    {
        if (it->done->load())
        {
            it->thread.join();
            it = workers_.erase(it);
        }
        else
        {
            ++it;
        }
    }
    workers_.push_back(Worker{std::thread([this, generation, kind, done] {
                                  RunWorker(generation, kind);
                                  done->store(true);
                              }),
                              done});
}

void Controller::RunWorker(uint64_t generation, WorkerKind kind)
{
    std::lock_guard<std::mutex> lock(connectionMutex_);
    // A later Connect replaced the connection this close was meant for.
    if (stopping_ || generation != generation_.load())
        return;
    if (kind == WorkerKind::Logout)
    {
        LogoutLocked();
        return;
    }
    if (webSocket_.IsConnected())
        webSocket_.Send(Proto::DISCONNECT::Command().Serialize());
    webSocket_.Disconnect();
}

void Controller::LowerLinkAccepts(LinkAccepts accepts)
{
    LinkAccepts now = linkAccepts_.load();
    while (accepts < now && !linkAccepts_.compare_exchange_weak(now, accepts))
    {
    }
}

void Controller::EndLink(LinkAccepts accepts)
{
    LowerLinkAccepts(accepts);
    // A callback that began before is finished once the gate is free; every later one
    // sees the lowered value.
    std::lock_guard<std::mutex> gate(dispatchMutex_);
}

void Controller::JoinWorkers()
{
    for (;;)
    {
        std::list<Worker> ending;
        {
            std::lock_guard<std::mutex> lock(workersMutex_);
            ending.swap(workers_);
        }
        if (ending.empty())
            return;
        for (Worker& worker : ending)
            worker.thread.join();
    }
}

// ---- receiving ----------------------------------------------------------------------------

void Controller::OnWebSocket(Transport::WSMethod method, std::string_view text)
{
    std::lock_guard<std::mutex> gate(dispatchMutex_);
    const LinkAccepts accepts = linkAccepts_.load();
    if (accepts == LinkAccepts::Nothing || (accepts == LinkAccepts::CloseOnly && method != Transport::WSClosed))
        return;
    switch (method)
    {
        case Transport::WSConnected:
            system_->info("Controller :: Connection to server established");
            Logon();
            break;
        case Transport::WSText:
            Dispatch(text);
            // The list was read into many small blocks of this thread's allocator arena and
            // stored; they are free now, but glibc gives pages back on its own only from a
            // large free block at an arena's top, and the blocks still in use are scattered
            // over the arena: a 10 000-contact directory would stay as some 14 MB resident
            // for the program's life. Rare and cheap (a walk of the free lists), so done
            // after every large text.
            if (text.size() >= kLargeTextBytes)
                ::malloc_trim(0);
            break;
        case Transport::WSClosed:
            OnClosed(text);
            break;
        case Transport::WSError:
            OnError(text);
            break;
        default:
            break; // binary messages carry nothing for the session
    }
}

// Every received command is read once by its command class. A text its reader refuses is
// dropped with the reader's log line: what was read before the fault is not acted on, since
// a half-read command looks plausible (an id of 0, a result without its conference, a list
// cut short that would replace a whole tree). The one exception is
// conference_update_response, whose handler hears of every answer.
void Controller::Dispatch(std::string_view text)
{
    using Proto::CommandType;
    switch (Proto::GetCommandType(text))
    {
        case CommandType::UserUpdateResponse:
            OnUserUpdateResponse(text);
            break;
        case CommandType::SSONegotiateResponse:
            OnSSONegotiateResponse(text);
            break;
        case CommandType::ConnectResponse:
            OnConnectResponse(text);
            break;
        case CommandType::Disconnect:
            OnServerDisconnect();
            break;
        case CommandType::ChangeServer:
            OnChangeServer(text);
            break;
        case CommandType::Ping:
            OnPing();
            break;
        case CommandType::UpdateGrants:
            OnUpdateGrants(text);
            break;
        // conference and media
        case CommandType::ConnectToConferenceResponse:
            OnConnectToConferenceResponse(text);
            break;
        case CommandType::DisconnectFromConference:
            OnDisconnectFromConference();
            break;
        case CommandType::DeviceParams:
            OnDeviceParams(text);
            break;
        case CommandType::DeviceConnect:
            OnDeviceConnect(text);
            break;
        case CommandType::DeviceDisconnect:
            OnDeviceDisconnect(text);
            break;
        case CommandType::ResolutionChange:
            OnResolutionChange(text);
            break;
        case CommandType::MicrophoneActive:
            OnMicrophoneActive(text);
            break;
        case CommandType::ChangeMemberState:
            OnChangeMemberState(text);
            break;
        case CommandType::MemberAction:
            OnMemberAction(text);
            break;
        case CommandType::WantSpeak:
            OnWantSpeak(text);
            break;
        case CommandType::ScheduleConnect:
            OnScheduleConnect(text);
            break;
        case CommandType::MediaAddressesList:
            OnMediaAddressesList(text);
            break;
        // directory, calls and messages
        case CommandType::ContactList:
            OnContactList(text);
            break;
        case CommandType::GroupList:
            OnGroupList(text);
            break;
        case CommandType::ConferencesList:
            OnConferencesList(text);
            break;
        case CommandType::ChangeContactState:
            OnChangeContactState(text);
            break;
        case CommandType::CallRequest:
            OnCallRequest(text);
            break;
        case CommandType::CallResponse:
            OnCallResponse(text);
            break;
        case CommandType::ConferenceUpdateResponse:
            OnConferenceUpdateResponse(text);
            break;
        case CommandType::GroupUpdateResponse:
            OnGroupUpdateResponse(text);
            break;
        case CommandType::CreateTempConference:
            OnCreateTempConference(text);
            break;
        case CommandType::SendConnectToConference:
            OnSendConnectToConference(text);
            break;
        case CommandType::DeliveryMessages:
            OnDeliveryMessages(text);
            break;
        default:
            // Commands only the client sends, the speed test's blobs and unknown texts.
            break;
    }
}

void Controller::OnConnectResponse(std::string_view text)
{
    using Proto::CONNECT_RESPONSE::Result;
    Proto::CONNECT_RESPONSE::Command response;
    if (!response.Parse(text))
        return; // the reader logged why

    switch (response.result)
    {
        case Result::Ok:
        {
            if (response.server_version <= kOutdatedServerVersion)
            {
                ChangeState(State::ServerError);
                error_->critical("Controller :: Server version is outdated");
                Disconnect(ServerOutdated);
                return;
            }
            if (!secure_.load() && !response.secure_key.empty())
            {
                // The server wants this session over TLS: reconnecting there is the main
                // window's call, at the same address.
                secure_ = true;
                Event event(Event::ServerChanged);
                event.text = GetServerAddress();
                event.value = 1;
                RaiseEvent(event);
                error_->info("Controller :: Change http connection to https");
                Disconnect(Redirected);
                return;
            }
            myClientId_ = response.id;
            grants_ = response.grants;
            maxOutputBitrate_ = response.max_output_bitrate;
            {
                std::lock_guard<std::mutex> lock(sessionMutex_);
                accessToken_ = response.access_token;
                myName_ = response.name;
                secureKey_ = response.secure_key;
                serverName_ = response.server_name;
            }
            ChangeState(State::Ready);
            RaiseEvent(Event(Event::LogonSuccess));
            return;
        }
        case Result::WrongCredentials:
            ChangeState(State::CredentialsError);
            error_->critical("Controller :: Credentials error in connecting to server");
            Disconnect(InvalidCredentionals);
            return;
        case Result::UpdateRequired:
            ChangeState(State::UpdateRequired);
            system_->critical("Controller :: Update required");
            Disconnect(UpdateRequired);
            return;
        case Result::Redirect:
        {
            std::string scheme;
            std::string address;
            bool secure = false;
            if (!TakeNewServer(response.redirect_url, scheme, address, secure))
            {
                ChangeState(State::ServerError);
                error_->critical("Controller :: Server sent incorrect redirect URL");
                SetInternalErrorText(response.redirect_url);
                Disconnect(InternalServerError);
                return;
            }
            Event event(Event::ServerChanged);
            event.text = address;
            event.value = secure ? 1 : 0;
            RaiseEvent(event);
            error_->info("Controller :: Redirect to: {}://{}", scheme, address);
            Disconnect(Redirected);
            return;
        }
        case Result::ServerFull:
            ChangeState(State::ServerError);
            system_->critical("Controller :: Server full");
            Disconnect(ServerFull);
            return;
        case Result::InternalError:
            ChangeState(State::ServerError);
            system_->critical("Controller :: Internal server error");
            // The answer carries no message: the user is told which server failed.
            SetInternalErrorText(!response.server_name.empty() ? response.server_name : GetServerAddress());
            Disconnect(InternalServerError);
            return;
        case Result::Banned:
            ChangeState(State::ServerError);
            error_->critical("Controller :: Banned by IP on server");
            Disconnect(Banned);
            return;
        default:
            return;
    }
}

bool Controller::TakeNewServer(std::string_view url, std::string& scheme, std::string& address, bool& secure)
{
    std::string host;
    std::string port;
    Transport::ParseURI(url, scheme, host, port);
    if (scheme.empty() || host.empty())
        return false;
    address = port.empty() ? host : host + ":" + port;

    // Schemes have no letter case, and a WebSocket URL names TLS as "wss".
    const bool tls = Transport::SchemeIs(scheme, "https") || Transport::SchemeIs(scheme, "wss");
    const bool wasSecure = secure_.load();
    secure = wasSecure || tls;
    if (wasSecure && !tls)
    {
        // Credentials never move to a plain link the user did not choose.
        system_->warn("Controller :: Server moves the session to a plain URL ({0}), kept on TLS", url);
        scheme = "https";
    }
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        serverAddress_ = address;
    }
    secure_ = secure;
    return true;
}

void Controller::OnPing()
{
    StampKeepAlive();
    SendCommand(Proto::PING::Command().Serialize());
    RaiseEvent(Event(Event::Ping));
}

void Controller::OnServerDisconnect()
{
    system_->info("Controller :: Received disconnect from server");
    StartWorker(WorkerKind::Logout);
}

void Controller::OnChangeServer(std::string_view text)
{
    Proto::CHANGE_SERVER::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received change server to url: {0}", command.url);
    std::string scheme;
    std::string address;
    bool secure = false;
    if (TakeNewServer(command.url, scheme, address, secure))
    {
        Event event(Event::ServerChanged);
        event.text = address;
        event.value = secure ? 1 : 0;
        RaiseEvent(event);
    }
    else
    {
        ChangeState(State::ServerError);
        error_->critical("Controller :: Server sent incorrect redirect URL");
    }
    StartWorker(WorkerKind::Logout);
}

void Controller::OnUpdateGrants(std::string_view text)
{
    Proto::UPDATE_GRANTS::Command command;
    if (!command.Parse(text))
        return;
    grants_ = command.grants;
    Event event(Event::GrantsUpdated);
    event.value = command.grants;
    RaiseEvent(event);
}

void Controller::OnUserUpdateResponse(std::string_view text)
{
    Proto::USER_UPDATE_RESPONSE::Command response;
    if (!response.Parse(text))
        return;
    if (response.action == Proto::USER_UPDATE_REQUEST::Action::ChangeOwnAccount)
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (!pendingOwnNames_.empty())
        {
            // Applied before the event is raised: whoever handles it reads the new name.
            if (response.result == Proto::USER_UPDATE_RESPONSE::Result::Done && !pendingOwnNames_.front().empty())
                myName_ = pendingOwnNames_.front();
            pendingOwnNames_.pop_front();
        }
    }
    Event event(Event::UserUpdated);
    event.device.ord = static_cast<uint32_t>(response.action);
    event.device.client_id = response.user_id;
    event.value = static_cast<int32_t>(response.result);
    event.text = response.message;
    RaiseEvent(event);
}

void Controller::OnSSONegotiateResponse(std::string_view text)
{
    using Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus;
    Proto::SSO_NEGOTIATE_RESPONSE::Command response;
    if (!response.Parse(text))
        return;
    Event event(Event::SSONegotiate);
    event.value = static_cast<uint32_t>(response.status);
    event.text = response.status == SSOStatus::Error ? response.error : response.out_token_b64;
    event.device.device_id = response.err_code;
    RaiseEvent(event);
}

void Controller::OnClosed(std::string_view text)
{
    // Taken and reset in one step: a close asked for while this one is reported belongs
    // to the next close.
    const DisconnectReason reason = disconnectReason_.exchange(NetworkError);
    closeRequested_ = false;
    system_->info("Controller :: WebSocket closed (message: \"{0}\", reason: {1})", text, toString(reason));
    ForgetCallsUnderWay();

    Event event(Event::Disconnected);
    switch (reason)
    {
        case AuthNeeded:
            event = Event(Event::AuthNeeded);
            event.value = 2;
            break;
        case InvalidCredentionals:
            event = Event(Event::AuthNeeded);
            event.value = 1;
            break;
        case Banned:
            event = Event(Event::Banned);
            break;
        case UpdateRequired:
            event = Event(Event::UpdateRequired);
            break;
        case ServerOutdated:
            event = Event(Event::ServerOutdated);
            break;
        case ServerFull:
            event = Event(Event::ServerFull);
            break;
        case InternalServerError:
            event = Event(Event::InternalServerError);
            {
                std::lock_guard<std::mutex> lock(sessionMutex_);
                event.text = std::move(internalErrorText_);
                internalErrorText_.clear();
            }
            break;
        default:
            break; // NetworkError, Redirected
    }
    RaiseEvent(event);
}

void Controller::ForgetCallsUnderWay()
{
    // A call accepted on a link that is gone leads nowhere; the current conference's partners
    // stay for its leave, which the main window makes when it learns of the loss.
    std::lock_guard<std::mutex> lock(sessionMutex_);
    acceptedCalls_.clear();
    placedCall_ = {};
}

void Controller::SetInternalErrorText(std::string_view text)
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    internalErrorText_ = text;
}

void Controller::OnError(std::string_view text)
{
    error_->critical("Controller :: WebSocket error (message: \"{0}\")", text);
    ForgetCallsUnderWay();
    if (closeRequested_.load())
    {
        // The close that was asked for reports this end of the link with its own event.
        system_->info("Controller :: Error while closing on request, left to the close");
        return;
    }
    clock_.Sleep(kErrorPause);
    switch (GetWSErrorType(text))
    {
        case 1:
            RaiseEvent(Event(Event::ProxyConnectError));
            break;
        case 2:
            RaiseEvent(Event(Event::ProxyAuthError));
            break;
        default:
            RaiseEvent(Event(Event::ConnectionError));
            break;
    }
}

// ---- getters ------------------------------------------------------------------------------

State Controller::GetState() const
{
    return state_.load();
}

bool Controller::IsSecureConnection() const
{
    return secure_.load();
}

std::string Controller::GetServerAddress() const
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return serverAddress_;
}

bool Controller::GetSSOMode() const
{
    return ssoMode_.load();
}

std::string Controller::GetLogin() const
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return login_;
}

std::string Controller::GetPassword() const
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return password_;
}

const Transport::ProxyConfig& Controller::GetProxyConfig() const
{
    return proxy_;
}

std::string Controller::GetAccessToken() const
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return accessToken_;
}

uint32_t Controller::GetGrants() const
{
    return grants_.load();
}

int64_t Controller::GetMyClientId() const
{
    return myClientId_.load();
}

std::string Controller::GetMyClientName() const
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return myName_;
}

std::string Controller::GetServerName() const
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return serverName_;
}

Proto::Conference Controller::GetCurrentConference()
{
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return currentConference_;
}

uint32_t Controller::GetMaxOutputBitrate() const
{
    return maxOutputBitrate_.load();
}

void Controller::SetStorage(Storage::Storage* storage)
{
    storage_ = storage;
}

void Controller::SetMemberList(IMemberList* memberList)
{
    memberList_ = memberList;
}

} // namespace Controller
