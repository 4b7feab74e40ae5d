#pragma once

// What the main window and its panels and dialogs call on the session controller: one
// operation per user action, the getters of the session's values, and the slots of the
// handlers that receive what the server sends. `Controller::Controller` is the only
// implementation; the main window holds it and passes this interface by reference, so
// there is no virtual destructor.
//
// Threads: the operations are called on the UI thread; the getters may be called from any
// thread. The handlers run on the thread that noticed the cause (mostly the signalling
// I/O thread).

#include "controller/Event.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConnectRequest.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/Conference.h"
#include "proto/Member.h"
#include "proto/Message.h"
#include "transport/ProxyConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Controller
{

// Where the session stands. The names are also the texts of Controller::toString(State).
enum class State : int32_t
{
    Undefined = 0,
    NetworkError = 1,
    UpdateRequired = 2,   // the server asks for a newer client
    CredentialsError = 3, // the server refused login or password
    ServerError = 4,      // outdated, full, failing or banning server; unusable redirect
    Initial = 5,          // construction and every Connect
    Ready = 6,            // signed in
    Conferencing = 7,     // in a conference
    Ended = 8,            // logged out
};

using EventHandler = std::function<void(const Event&)>;
using GroupUpdateHandler = std::function<void(const Proto::GROUP_UPDATE_RESPONSE::Command&)>;
using ConferenceUpdateHandler = std::function<void(const Proto::CONFERENCE_UPDATE_RESPONSE::Command&)>;
using ContactListHandler = std::function<void(const std::vector<Proto::Member>&)>;

class IController
{
public:
    virtual void SetEventHandler(EventHandler handler) = 0;
    virtual void SetGroupUpdateHandler(GroupUpdateHandler handler) = 0;
    virtual void SetConferenceUpdateHandler(ConferenceUpdateHandler handler) = 0;
    virtual void SetContactListHandler(ContactListHandler handler) = 0;

    virtual void Connect(std::string_view address, bool secure, Proto::CONNECT_REQUEST::ClientType clientType,
                         const Transport::ProxyConfig& proxy) = 0;
    virtual void Disconnect() = 0;
    virtual bool Connected() = 0;

    virtual void UserUpdate(int64_t id, std::string_view name, std::string_view avatar, std::string_view login,
                            std::string_view password) = 0;
    virtual void SSONegotiateRequest(uint32_t step, std::string_view spn, std::string_view tokenB64) = 0;
    virtual void SetSSOMode(bool sso) = 0;
    virtual void SetCredentials(std::string_view login, std::string_view password) = 0;
    virtual void SetMaxBitrate(uint32_t bitrate) = 0;

    virtual void CreateCapturer(const DeviceValues& device) = 0;
    virtual void ConnectCapturer(const DeviceValues& device) = 0;
    virtual void DeleteCapturer(uint32_t deviceId) = 0;
    virtual void ConnectToConference(const Proto::Conference& conference, bool hasCamera, bool hasMicrophone,
                                     bool hasDemonstration) = 0;
    virtual void DisconnectFromConference(std::vector<DeviceValues> ownDevices,
                                          std::vector<DeviceValues> remoteStreams) = 0;
    virtual void ConnectRenderer(uint32_t deviceId, uint32_t ssrc) = 0;
    virtual void DisconnectRenderer(uint32_t deviceId, uint32_t ssrc) = 0;
    virtual void ChangeResolution(uint32_t deviceId, uint32_t resolution) = 0;
    virtual void MicrophoneActive(uint32_t deviceId, Proto::MICROPHONE_ACTIVE::ActiveType type) = 0;

    virtual void CallRequest(CallValues call) = 0;
    virtual void CallResponse(CallValues call) = 0;
    virtual void AddContact(int64_t clientId) = 0;
    virtual void DeleteContact(int64_t clientId) = 0;
    virtual void CreateConference(const Proto::Conference& conference) = 0;
    virtual void EditConference(const Proto::Conference& conference) = 0;
    virtual void DeleteConference(int64_t conferenceId) = 0;
    virtual void AddMeToConference(std::string_view tag, std::string_view password) = 0;
    virtual void DeleteMeFromConference(int64_t conferenceId) = 0;
    virtual void CreateTempConference() = 0;
    virtual void SendConnectToConference(std::string_view tag, int64_t connecterId, uint32_t connecterConnectionId,
                                         uint32_t flags) = 0;
    virtual void AddMeToGroup(std::string_view tag, std::string_view password) = 0;
    virtual void UpdateGroupList() = 0;
    virtual void UpdateContactList() = 0;
    virtual void SearchContact(std::string_view query) = 0;
    virtual void UpdateConferencesList() = 0;
    virtual void SendMemberAction(const std::vector<int64_t>& memberIds, Proto::MEMBER_ACTION::Action action,
                                  uint32_t grants) = 0;
    virtual void SendMemberActionResult(int64_t actorId, Proto::MEMBER_ACTION::Result result) = 0;
    virtual void SendTurnSpeaker() = 0;
    virtual void SendWantSpeak() = 0;
    virtual void LoadMessages(uint64_t fromDt) = 0;
    virtual void DeliveryMessages(const std::vector<Proto::Message>& messages) = 0;
    virtual void RequestMediaAddresses() = 0;

    virtual State GetState() const = 0;
    virtual bool IsSecureConnection() const = 0;
    virtual std::string GetServerAddress() const = 0;
    virtual bool GetSSOMode() const = 0;
    virtual std::string GetLogin() const = 0;
    virtual std::string GetPassword() const = 0;
    virtual const Transport::ProxyConfig& GetProxyConfig() const = 0;
    virtual std::string GetAccessToken() const = 0;
    virtual uint32_t GetGrants() const = 0;
    virtual int64_t GetMyClientId() const = 0;
    virtual std::string GetMyClientName() const = 0;
    virtual std::string GetServerName() const = 0;
    virtual Proto::Conference GetCurrentConference() = 0;
    virtual uint32_t GetMaxOutputBitrate() const = 0;

protected:
    ~IController() = default;
};

} // namespace Controller
