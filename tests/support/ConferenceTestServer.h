#pragma once

// A loopback stand-in for the conferencing service, for every test above the protocol
// (session controller, account services, media sessions). It speaks the signalling
// protocol over WebSocket (plain and TLS on one port), relays media over UDP per
// conference, answers the reachability probes and the speed test, and serves the HTTP API
// (registration, update download) on the same port.
//
//   client --WebSocket "/"--> WsTestServer --text--> GetCommandType --> Proto Parse --> handler
//   handler --Proto Serialize--> reply / push to other sessions (recorded per connection)
//   client --UDP RTP/RTCP--> TestMediaRelay (one per conference) --> learned receivers
//
// A camera a client connects goes to the other members as a device_connect of type 2, and
// back to its owner as one marked "my", which the owner shows from its local capture.
//
// Everything it sends is built with the project's own Proto command classes; everything it
// receives and sends is recorded per connection with a time stamp, so tests can assert on
// the wire. It is scriptable: accounts, forced logon results, lists, conferences with
// simulated remote members, delayed speed-test replies, paused pings, raw texts, closes.
//
// Connections are numbered from 0 in the order they were accepted (as in WsTestServer);
// plain HTTP requests on the port also take a number.
//
// Threads: the protocol handlers run on the WebSocket server thread; a scheduler thread
// sends the pings and the delayed replies. Every public operation may be called from any
// thread. The destructor stops the scheduler, then the WebSocket server, then the relays.

#include "proto/CmdConnectResponse.h"
#include "proto/CmdContactList.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "proto/CommandType.h"
#include "proto/Conference.h"
#include "proto/Group.h"
#include "proto/Member.h"
#include "proto/Message.h"
#include "proto/DeviceType.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/WsTestServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

// One user of the service.
struct TestAccount
{
    TestAccount() = default;
    TestAccount(std::string login, std::string password, int64_t id, std::string name)
        : login(std::move(login)), password(std::move(password)), id(id), name(std::move(name))
    {
    }

    std::string login;
    std::string password;
    int64_t id = 0;
    std::string name;
    std::string number;
    uint32_t grants = 0;            // rights mask sent at logon
    uint32_t maxOutputBitrate = 0;  // kbit/s, 0: no limit
    std::string secureKey;          // 64 hex digits; empty: one is made from the id
    std::vector<int64_t> contacts;  // ids of the user's own contact list
    std::string ssoPrincipal;       // the name single sign-on reports for this user
};

// A device of a member that no real client plays (a simulated remote member): each client
// that joins the conference is told of it with a device_connect of type 2, and a test that
// sends RTP with `authorSsrc` to the conference relay plays its stream.
struct TestRemoteDevice
{
    uint32_t deviceId = 0;
    Proto::DeviceType deviceType = Proto::DeviceType::Camera;
    uint32_t authorSsrc = 0;
    std::string name;
    std::string metadata;
    uint32_t resolution = 0;   // 0: the command's default
    std::string secureKey;     // empty: none
};

enum class ChannelKind : int
{
    None = -1,       // no logon yet (or a plain HTTP request)
    Signalling = 0,
    Media = 1,
    SpeedTest = 2,
};

struct TrafficRecord
{
    std::chrono::steady_clock::time_point at;
    bool fromClient = false;
    bool text = true;
    std::string data;
};

// The acceptor side of one single sign-on step, as the account-services tests plug in a
// GSSAPI acceptor against their KDC. It runs on the server thread with the server's lock
// held: it must not call the server.
struct SsoStepResult
{
    Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus status = Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus::Established;
    std::string outTokenB64;
    std::string user;       // with Established: the principal, matched against TestAccount::ssoPrincipal
    std::string error;
    uint32_t errCode = 0;
};
using SsoAcceptor =
    std::function<SsoStepResult(size_t connection, uint32_t step, const std::string& spn, const std::string& inTokenB64)>;

class ConferenceTestServer
{
public:
    // A camera frame rate that two loaded cores sustain under the sanitizers, with the rest
    // of a conference on them.
    static constexpr uint32_t kSustainableCameraRate = 5;

    struct Options
    {
        bool tls = false;     // TLS only
        bool autoTls = true;  // plain and TLS on one port (ignored with `tls`)
        uint16_t port = 0;    // 0: any free port
        std::chrono::milliseconds pingInterval{1000}; // 0: never ping
        uint32_t serverVersion = 400;
        std::string serverName = "Test server";
        // The host that device_connect names for the relay: "0.0.0.0" makes the client
        // substitute the server's own host.
        std::string mediaHost = "0.0.0.0";
        // Also hand the account's secure_key to a plain link, which makes the client move
        // to TLS (the key is always handed to a TLS link).
        bool secureKeyOnPlain = false;
        // Every camera connected is asked for this many frames a second as it starts sending
        // (0: left at its own rate). A camera measures its work against the asked rate at once
        // (and paces itself by it from its next start).
        uint32_t cameraFrameRate = 0;
        // Receivers' requests to reduce a stream's load (control message 3) go on to its author
        // (true), or stay at the conference's relay (false).
        bool forwardReduceComplexity = true;
        TestCertificate certificate; // empty: TestCA::Instance().Localhost()
    };

    // Options of a server that never pings on its own: tests that take a ping and its answer
    // as the marker that everything sent before has been read send their own, and golden
    // sequences stay free of pings in between.
    static Options PingFree();
    // Options under which the program's video does not depend on how fast the machine is:
    // cameras asked for kSustainableCameraRate, and receivers' requests to reduce the load
    // kept at the relay. The overload rule, which stops a camera when the machine is too slow
    // for it, then stays out of what a test checks; a test of the rule sends the requests
    // itself (TestMediaRelay::SendControl).
    static Options SteadyVideo();

    ConferenceTestServer();
    explicit ConferenceTestServer(Options options);
    ~ConferenceTestServer();
    ConferenceTestServer(const ConferenceTestServer&) = delete;
    ConferenceTestServer& operator=(const ConferenceTestServer&) = delete;

    uint16_t Port() const;
    // "127.0.0.1:<port>", the server address as the client's settings hold it.
    std::string Address() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string Url(bool secure) const;

    // ---- Script (may be called at any time; applies to what arrives afterwards) ----

    // An account added again under its login replaces the earlier one (its next logons get
    // the new record).
    void AddAccount(TestAccount account);
    // Answers every following logon with this result (4: with `redirectUrl`) instead of
    // checking the account table; Undefined returns to normal checking.
    void SetLogonResult(Proto::CONNECT_RESPONSE::Result result, std::string redirectUrl = {});
    void SetServerVersion(uint32_t version);
    // A logon without login and password opens a single sign-on negotiation. Without an
    // acceptor every first step is Established for the first account with an ssoPrincipal.
    void SetSsoMode(bool on);
    void SetSsoAcceptor(SsoAcceptor acceptor);

    // The group table. A user's group_list holds every group but the other users' own contact
    // groups (grant 2): each user is sent only their own.
    void SetGroups(std::vector<Proto::Group> groups);
    // Members of the directory beyond the accounts (search results, contact entries).
    void AddDirectoryMember(Proto::Member member);
    void SetContactListOrder(Proto::CONTACT_LIST::SortType sortType, bool showNumbers);
    // A contact added with contacts_update is also filed the other way round (the added
    // account gets the adder), and the added user's sessions get their fresh contact_list,
    // as a service that pairs contacts does.
    void SetMutualContacts(bool on);
    // A conference of the list; its `members` may join, as may its founder (the founder and
    // members with the Moderator role moderate). An empty member list lets everyone in.
    void AddConference(Proto::Conference conference);
    // The user's join is refused with result 3.
    void DenyJoin(const std::string& tag, int64_t userId);
    // A member that no client plays, present in the conference with its devices (and, unless
    // the record has one, the next order: members are listed in the order they arrive). Clients
    // already in the conference are told at once (change_member_state, then one
    // device_connect of type 2 per device), later ones when they join.
    void AddRemoteMember(const std::string& tag, Proto::Member member, std::vector<TestRemoteDevice> devices);
    // The simulated member leaves: device_disconnect per device, then change_member_state.
    void RemoveRemoteMember(const std::string& tag, int64_t id);
    // The entries of media_addresses_list; by default "rtp://0.0.0.0:<responder>",
    // "rtp://127.0.0.1:<silent>" and "tcp://127.0.0.1:<responder>".
    void SetMediaAddresses(std::vector<std::string> addresses);
    // The host device_connect names for the relay from now on (Options::mediaHost).
    void SetMediaHost(std::string host);
    // Held before each speed-test reply (download blob and upload acknowledgement).
    void SetSpeedTestDelay(std::chrono::milliseconds delay);
    // Speed-test replies still held by the delay: 0 once each has been handed to its link (or
    // found the link gone), so a test can tell that no late reply is left to arrive.
    size_t SpeedRepliesHeld() const;
    // A message already stored on the server (answered to load_messages).
    void AddStoredMessage(Proto::Message message);

    // conference_update_request and group_update_request are answered from the tables:
    // made, edited (the founder kept), deleted, joined and left by tag or id. After each
    // change the users the conference concerns (the requester, its founder and listed
    // members) get a fresh conferences_list; after a contacts_update the user's sessions get
    // a fresh contact_list, as a real service does.
    //
    // In a conference: members carry the bitrate they set with set_max_bitrate and an
    // order (the order they joined); set_max_bitrate during a conference is told to the
    // members; microphone_active and resolution_change reach the other members;
    // renderer_disconnect and renderer_connect take a stream off the relay and put it back
    // for that receiver; a moderator's member_action "remove" takes the member out; any member
    // may ask another for control of its shared screen (member_action 6 and 7). A simulated
    // member that states no input bitrate accepts any (102400 kbit/s): it measures nothing.
    //
    // A call's conference (create_temp_conference) has no name, stays out of the list, and ends
    // when one member is left in it (the other left, was removed or lost the link): that member
    // is sent disconnect_from_conference and taken out, and a join of the tag finds nothing.

    // HTTP on the same port: the answer to one method and path (exact target).
    void SetHttpResponse(const std::string& method, const std::string& target, HttpTestResponse response);
    // GET "/update/x64/<name>" answers `program`, "/update/x64/<name>.manifest" `manifest`
    // and "/update/x64/<name>.manifest.sig" `signature`.
    void SetUpdateFile(const std::string& name, std::string program, std::string manifest, std::string signature);

    // ---- Push (to one connection; recorded like every other text) ----

    void SendText(size_t connection, std::string text); // anything: malformed, unknown, upper-case
    void SendBinary(size_t connection, std::string data);
    void SendPing(size_t connection);
    void SendDisconnect(size_t connection);
    void SendChangeServer(size_t connection, const std::string& url);
    void SendUpdateGrants(size_t connection, uint32_t grants);
    void SendChangeContactState(size_t connection, int64_t id, Proto::MemberState state);
    // A scheduled conference starts: schedule_connect with its tag, name and `timeLimit`
    // to the signed-in users it concerns (its founder and listed members; everyone when
    // the list is empty) who are not in it already.
    void ScheduleConnect(const std::string& tag, uint64_t timeLimit);
    // disconnect_from_conference to every participant of the conference.
    void EndConference(const std::string& tag);
    void Close(size_t connection, int code = 1000);       // closing handshake
    void DropTcp(size_t connection, bool reset = false);  // no handshake
    // Pauses (true) or resumes the keep-alive pings of every connection.
    void PausePings(bool paused);
    // Whether a client's goodbye (disconnect) is answered by closing its link and its close
    // frame by the server's (true), or neither, as a server that has gone silent (false): the
    // client's closing handshake is then left waiting.
    void SetAnswerClose(bool answer);
    // Holds (true) every answer to a call on its way to the caller, or sends the held ones on
    // in the order they came (false): a test orders an answer against what the caller does
    // meanwhile (its own cancel, its time-out) without relying on timing.
    void HoldCallAnswers(bool held);
    // Answers held so far and not yet sent on.
    size_t CallAnswersHeld() const;

    // ---- Observe ----

    size_t ConnectionCount() const;
    ChannelKind Channel(size_t connection) const;
    bool LoggedOn(size_t connection) const;
    bool Secure(size_t connection) const;
    bool Closed(size_t connection) const;
    int64_t UserOf(size_t connection) const;        // 0 before logon
    // The newest logged-on signalling connection of the user.
    std::optional<size_t> SessionOf(int64_t userId) const;

    // Everything the client sent and the server sent on the connection, in order. Media the
    // relay passes on to a media link is counted by the relay, not recorded here.
    std::vector<TrafficRecord> Traffic(size_t connection) const;
    std::vector<std::string> Received(size_t connection) const; // texts from the client
    std::vector<std::string> Sent(size_t connection) const;     // texts to the client
    std::vector<std::string> Received(size_t connection, Proto::CommandType type) const;
    std::vector<std::string> Sent(size_t connection, Proto::CommandType type) const;
    size_t BinaryReceived(size_t connection) const;
    uint64_t PingsSent(size_t connection) const;
    uint64_t PingsAnswered(size_t connection) const;
    std::vector<HttpTestRequest> HttpRequests() const;
    // Every message stored so far (client deliveries included), in arrival order.
    std::vector<Proto::Message> StoredMessages() const;
    // The account with `id` as it stands now (a user_update_request changes it); none when
    // there is no such account.
    std::optional<TestAccount> Account(int64_t id) const;
    // Participants (user ids) of a conference, real clients only.
    std::vector<int64_t> Participants(const std::string& tag) const;

    // The media relay of a conference (made on first use).
    TestMediaRelay& Relay(const std::string& tag);
    // The reachability responder (answers) and the silent port.
    uint16_t ProbePort();
    uint16_t SilentPort();
    uint64_t ProbesAnswered();

    // Re-evaluates `condition` whenever the server records something (and every 20 ms). The
    // default limit is there for a peer that never comes, not for a slow one: a sanitized
    // program has taken over twenty seconds to start and sign in on a loaded machine.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Waits until the connection has received (from the client) `count` texts of `type`.
    bool WaitForReceived(size_t connection, Proto::CommandType type, size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // Waits until `count` texts of `type` went to the connection.
    bool WaitForSent(size_t connection, Proto::CommandType type, size_t count = 1,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // The transport underneath, for faults this class does not name.
    WsTestServer& Ws();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tqtest
