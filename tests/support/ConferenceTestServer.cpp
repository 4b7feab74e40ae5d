/*
 * Plays the conference service for client tests, inside the test process, over a WebSocket and
 * HTTP test server. The transport's callbacks enter Impl, which records each message, checks it
 * against the connection's channel and logon state, and passes signalling commands to a handler
 * that changes the shared state and sends the answers. The public methods script that state
 * beforehand, push messages, or read copies of what happened. One mutex guards nearly all of it:
 * callbacks, scheduled tasks and public methods take it, and Impl's helpers expect it held.
 * Recorded traffic raises a version counter, which is what the Wait methods sleep on. Media goes
 * through one relay per conference, which the handlers tell which author stream feeds which
 * receiver SSRC.
 */
#include "tests/support/ConferenceTestServer.h"

#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdChangeContactState.h"
#include "proto/CmdChangeMemberState.h"
#include "proto/CmdChangeServer.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConferencesList.h"
#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdConnectToConferenceResponse.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDeliveryBlobs.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdDisconnectFromConference.h"
#include "proto/CmdGroupList.h"
#include "proto/CmdGroupUpdateRequest.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdLoadBlobs.h"
#include "proto/CmdLoadMessages.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdPing.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdRendererDisconnect.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CmdSSONegotiateRequest.h"
#include "proto/CmdScheduleConnect.h"
#include "proto/CmdSearchContact.h"
#include "proto/CmdSendConnectToConference.h"
#include "proto/CmdSetMaxBitrate.h"
#include "proto/CmdUpdateGrants.h"
#include "proto/CmdUserUpdateRequest.h"
#include "proto/CmdUserUpdateResponse.h"
#include "proto/CmdWantSpeak.h"
#include "tests/support/Wait.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tqtest
{

namespace
{

using Clock = std::chrono::steady_clock;
using Proto::CommandType;

// Serves as the length of the download blob and as the test for a finished upload: a binary
// message of another length on the speed-test channel gets no reply.
constexpr size_t kSpeedBlobSize = 102400;
// Bit 1 of a group's grants: one of its owner's own contact groups.
constexpr uint32_t kOwnContactGroup = 0x2;

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes from 0x80 up have where char is signed.
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Case-insensitive substring test. An empty needle matches nothing, although find would report it
// at position 0, so an empty search query returns nobody instead of the whole directory.
bool Contains(const std::string& haystack, const std::string& needle)
{
    return !needle.empty() && Lower(haystack).find(Lower(needle)) != std::string::npos;
}

// Makes a repeatable key of 64 hex digits from a number, so that equal seeds give equal keys in
// every run. Four pieces of 16 digits are joined; for seed 1 the first piece is 9e3779b97f4a7c15.
std::string HexKey(uint64_t seed)
{
    std::string out;
    // Sixteen hex digits and the terminating zero.
    char piece[17];
    for (int i = 0; i < 4; ++i)
    {
        // The arithmetic is unsigned and wraps modulo 2^64. The %016llx pads with zeros, so that
        // each piece is exactly 16 digits and the key's length does not depend on the seed.
        std::snprintf(piece, sizeof piece, "%016llx",
                      static_cast<unsigned long long>(seed * 0x9e3779b97f4a7c15ull + uint64_t(i) * 0x2545f4914f6cdd1dull));
        out += piece;
    }
    return out;
}

// The download blob of the speed test: the same layout as the client's upload blob
// (marker, test GUID, letters and digits, a closing zero), though only its length counts.
std::shared_ptr<const std::string> SpeedBlob()
{
    // Filling with zeros first gives the bytes that are not set below their value, the last one
    // included.
    std::string blob(kSpeedBlobSize, '\0');
    blob[0] = 0x02;
    blob[3] = 0x01;
    blob[19] = 0x01;
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The 62 characters repeat by position: byte 20 is 'U', byte 62 is 'A' again. The condition i
    // + 1 < size stops one byte early and so leaves the closing zero; sizeof minus 1 keeps the
    // literal's own terminator out of the cycle.
    for (size_t i = 20; i + 1 < blob.size(); ++i)
        blob[i] = alphabet[i % (sizeof alphabet - 1)];
    // Shared and constant, so that a delayed reply waiting in the scheduler holds a pointer and
    // not another 100 KiB.
    return std::make_shared<const std::string>(std::move(blob));
}

// One worker thread running tasks at their due times: the keep-alive pings and the
// delayed speed-test replies. Tasks run without any lock of the scheduler held.
class Scheduler
{
public:
    using Task = std::function<void()>;

    // The worker starts during construction and waits at once, as there are no tasks yet.
    Scheduler() : thread_([this] { Run(); }) {}
    ~Scheduler() { Stop(); }

    // Queues a task, also from within a running task, which is how PingTick repeats itself. Once
    // Stop has run the task is dropped silently. Tasks with equal due times run in the order they
    // were added, as a multimap keeps insertion order for equal keys.
    void At(Clock::time_point due, Task task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_)
                return;
            tasks_.emplace(due, std::move(task));
        }
        // The worker may be sleeping until a later task is due; waking it makes it look at the
        // earliest one again.
        wake_.notify_all();
    }

    // Drops the waiting tasks and joins the worker, so a task already running finishes first.
    // Calling it twice does no harm, as the second call finds nothing to join. It must not be
    // called from a task, which would join itself, nor with a mutex held that a running task may
    // want.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            tasks_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Sleeps until the earliest task is due, runs it unlocked and looks again. Every wake-up goes
    // back to the loop's start, since it may mean a stop, an earlier task or nothing at all.
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_)
        {
            if (tasks_.empty())
            {
                wake_.wait(lock);
                continue;
            }
            // A copy, not a reference: the wait below releases the lock, and Stop may clear the
            // map meanwhile.
            const auto due = tasks_.begin()->first;
            if (Clock::now() < due)
            {
                wake_.wait_until(lock, due);
                continue;
            }
            // Moved out and erased before the lock is released, so that a concurrent Stop, which
            // clears the map, cannot destroy the task while it runs.
            Task task = std::move(tasks_.begin()->second);
            tasks_.erase(tasks_.begin());
            // The task may call At, which takes this same mutex, and the tasks given here take the
            // server's mutex; running them unlocked avoids a deadlock on either.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, Task> tasks_; // guarded by mutex_
    bool stopped_ = false;                         // guarded by mutex_
    // Declared last on purpose: members are built in order of declaration, and the thread uses the
    // mutex, the condition and the map as soon as it starts.
    std::thread thread_;
};

} // namespace

// The server's state and protocol logic. The transport's handlers and the scheduler's tasks hold a
// plain pointer to it, so both must be stopped before it is destroyed.
struct ConferenceTestServer::Impl
{
    // The input bitrate of a member that has stated none (kbit/s): a simulated one measures
    // nothing, and a client has not finished measuring its line when it joins from a link at
    // logon. Counted as 0, such a member would make everyone pause their video until it did.
    static constexpr uint32_t kUnstatedBitrate = 102400;

    // What is known of one connection. Entries stay in the map after a close, with `closed` set,
    // so that tests can still read the traffic and references to an entry stay valid while others
    // are added.
    struct Conn
    {
        // Taken from the connect request even when the logon is then refused.
        ChannelKind channel = ChannelKind::None;
        bool loggedOn = false;
        bool ssoPending = false;
        bool closed = false;
        int64_t userId = 0;
        // Drawn at logon on any channel; 0 before that. Calls and invitations use it to reach one
        // particular session of a user.
        uint32_t connectionId = 0;
        std::string sessionKey; // the secure_key this session received (may be empty)
        std::string conference; // tag of the conference joined, empty when none
        Proto::Member member;   // the member record while in a conference
        // Kept apart from the member record because it may be stated before joining, and optional
        // so that a stated 0 differs from nothing stated.
        std::optional<uint32_t> maxInputBitrate; // from set_max_bitrate, carried by the member record
        std::vector<TrafficRecord> traffic;
        uint64_t pingsSent = 0;
        uint64_t pingsAnswered = 0;
        size_t binaryReceived = 0;
    };

    // A capture device of a connected client, from its announcement or connection until it is
    // disconnected or its owner leaves the conference.
    struct Device
    {
        uint32_t id = 0;
        uint32_t ssrc = 0;
        size_t owner = 0; // connection
        int64_t ownerId = 0;
        std::string conference;
        // False between device_params and device_connect. While false the device is not offered to
        // joiners and does not count towards its owner's has_ flags.
        bool connected = false;
        Proto::DEVICE_CONNECT::Command params; // what the owner told of it
        std::vector<std::pair<size_t, uint32_t>> receivers; // connection, receiver SSRC
    };

    // A member scripted by the test, with no connection behind it. Its receiver SSRCs stand in one
    // list for all its devices, so an entry does not tell which device it belongs to.
    struct RemoteMember
    {
        Proto::Member member;
        std::vector<TestRemoteDevice> devices;
        std::vector<std::pair<size_t, uint32_t>> receivers; // connection, receiver SSRC
    };

    // One conference by tag. The map may hold an entry whose record is still blank, made by
    // scripting or by asking for its relay; the conference exists when record.tag equals the map's
    // key, and that is what the handlers test.
    struct Conf
    {
        Proto::Conference record;
        std::set<int64_t> denied;
        std::vector<size_t> participants; // connections, in join order
        std::vector<RemoteMember> remotes;
        // Null until RelayOf first needs it.
        std::unique_ptr<TestMediaRelay> relay;
        uint32_t nextOrder = 1; // the member list's order: members in the order they joined
    };

    // Some fields are changed by setters during a run and are read when an answer is made, so a
    // change affects later answers.
    Options options;
    std::unique_ptr<WsTestServer> ws;
    Scheduler scheduler;

    mutable std::mutex mutex;
    // Signalled by Touch together with a raised version; WaitFor hands both to the waiting helper.
    mutable std::condition_variable changed;
    uint64_t version = 0;                          // guarded by mutex
    std::map<size_t, Conn> conns;                  // guarded by mutex
    std::vector<TestAccount> accounts;             // guarded by mutex
    std::vector<Proto::Member> directory;          // guarded by mutex
    std::vector<Proto::Group> groups;              // guarded by mutex
    std::map<std::string, Conf> conferences;       // guarded by mutex; by tag
    std::vector<std::string> conferenceOrder;      // guarded by mutex; tags as added
    std::map<uint32_t, Device> devices;            // guarded by mutex; by device id
    std::vector<Proto::Message> messages;          // guarded by mutex
    // Tokens are not withdrawn when their session closes, so a media link or speed test can still
    // log on with one afterwards.
    std::map<std::string, int64_t> tokens;         // guarded by mutex; access token -> user
    std::map<std::string, HttpTestResponse> http;  // guarded by mutex; "METHOD target"
    std::vector<HttpTestRequest> httpRequests;     // guarded by mutex
    std::optional<std::vector<std::string>> mediaAddresses; // guarded by mutex
    std::unique_ptr<UdpProbeResponder> responder;  // guarded by mutex
    std::unique_ptr<UdpProbeResponder> silent;     // guarded by mutex
    // Undefined means that nothing is forced and the credentials decide.
    Proto::CONNECT_RESPONSE::Result forcedResult = Proto::CONNECT_RESPONSE::Result::Undefined; // guarded by mutex
    std::string redirectUrl;                       // guarded by mutex
    bool ssoMode = false;                          // guarded by mutex
    SsoAcceptor ssoAcceptor;                       // guarded by mutex
    Proto::CONTACT_LIST::SortType sortType = Proto::CONTACT_LIST::SortType::Undefined; // guarded by mutex
    bool showNumbers = false;                      // guarded by mutex
    bool mutualContacts = false;                   // guarded by mutex
    std::chrono::milliseconds speedDelay{0};       // guarded by mutex
    size_t speedRepliesHeld = 0;                   // guarded by mutex: delayed, not yet handed over
    bool pingsPaused = false;                      // guarded by mutex
    bool answerClose = true;                       // guarded by mutex
    // Answers to calls kept from their callers while held, in arrival order: the connection
    // each goes to and its text. Guarded by mutex.
    bool callAnswersHeld = false;
    std::vector<std::pair<size_t, std::string>> heldCallAnswers;
    uint32_t nextConnectionId = 1001;              // guarded by mutex
    uint32_t nextDeviceId = 1;                     // guarded by mutex
    // One counter serves author and receiver SSRCs, so two values drawn from it differ whatever
    // their use. The first is 65536.
    uint32_t nextSsrc = 0x10000;                   // guarded by mutex
    int64_t nextConferenceId = 9001;               // guarded by mutex
    const std::shared_ptr<const std::string> speedBlob = SpeedBlob();

    // ---- helpers; all with `mutex` held ----

    void Touch()
    {
        // Must run with the mutex held: a waiter that checks the version under the mutex then
        // cannot miss the change.
        ++version;
        changed.notify_all();
    }

    // The one place that adds to the traffic. It also wakes waiting tests, and as the caller still
    // holds the mutex, state changed just after this call is already in place when a woken test
    // can read it.
    void Record(size_t c, bool fromClient, bool text, std::string data)
    {
        conns[c].traffic.push_back(TrafficRecord{Clock::now(), fromClient, text, std::move(data)});
        Touch();
    }

    void Send(size_t c, std::string text)
    {
        // A message to an unknown or closed connection is dropped without a record, so callers
        // need not check a receiver first.
        const auto it = conns.find(c);
        if (it == conns.end() || it->second.closed)
            return;
        // Recorded under the same lock as it is handed over, which keeps the record in sending
        // order. The text is copied here because the next line moves it.
        Record(c, false, true, text);
        ws->SendText(c, std::move(text));
    }

    // The binary counterpart of Send. The public SendBinary takes the mutex and then comes here;
    // with the mutex already held that one would deadlock.
    void SendBinaryLocked(size_t c, std::string data)
    {
        const auto it = conns.find(c);
        if (it == conns.end() || it->second.closed)
            return;
        Record(c, false, false, data);
        ws->SendBinary(c, std::move(data));
    }

    // The pointer goes into the vector and is good until an account is added or replaced, so it
    // must not be kept beyond the lock.
    const TestAccount* Account(int64_t id) const
    {
        for (const auto& a : accounts)
            if (a.id == id)
                return &a;
        return nullptr;
    }

    TestAccount* AccountByLogin(const std::string& login)
    {
        for (auto& a : accounts)
            if (a.login == login)
                return &a;
        return nullptr;
    }

    // The user's newest open signalling session: the map runs in ascending order and the last
    // match stays. With sessions on connections 0 and 3 the result is 3. Media and speed-test
    // connections of the user do not count.
    std::optional<size_t> Session(int64_t userId) const
    {
        std::optional<size_t> found;
        for (const auto& [c, conn] : conns)
            if (conn.loggedOn && !conn.closed && conn.channel == ChannelKind::Signalling && conn.userId == userId)
                found = c;
        return found;
    }

    // All open signalling sessions of the user, for messages that go to the user and not to one
    // session. Empty when the user is offline, in which case a loop over it sends nothing.
    std::vector<size_t> Sessions(int64_t userId) const
    {
        std::vector<size_t> out;
        for (const auto& [c, conn] : conns)
            if (conn.loggedOn && !conn.closed && conn.channel == ChannelKind::Signalling && conn.userId == userId)
                out.push_back(c);
        return out;
    }

    // Looks among the accounts first, then among the scripted directory members; an id found in
    // neither gives an empty name.
    std::string NameOf(int64_t id) const
    {
        if (const auto* a = Account(id))
            return a->name;
        for (const auto& m : directory)
            if (m.id == id)
                return m.name;
        return {};
    }

    // An account's entry is built anew on each call, its state being Online when a signalling
    // session is open at that moment. A scripted directory member is returned with the state the
    // test gave it. An unknown id gives a record with nothing but the id.
    Proto::Member DirectoryEntry(int64_t id) const
    {
        if (const auto* a = Account(id))
        {
            Proto::Member m(a->id, Session(a->id) ? Proto::MemberState::Online : Proto::MemberState::Offline,
                            a->login, a->name, a->number, {});
            return m;
        }
        for (const auto& m : directory)
            if (m.id == id)
                return m;
        return Proto::Member(id);
    }

    // Accounts come first, in the order they were added, then the scripted members. Someone
    // present in both is listed twice.
    std::vector<Proto::Member> Directory() const
    {
        std::vector<Proto::Member> all;
        for (const auto& a : accounts)
            all.push_back(DirectoryEntry(a.id));
        all.insert(all.end(), directory.begin(), directory.end());
        return all;
    }

    // Made from the connection id, so that tests can hold the logon answer to a literal;
    // a real service would draw it at random.
    static std::string TokenFor(uint32_t connectionId) { return HexKey(0x7a11ull << 32 | connectionId).substr(0, 32); }

    uint32_t NewSsrc() { return nextSsrc++; }

    // Creates the conference's relay on first use, so that one can be scripted before anybody
    // joins. The conference must already have its entry.
    TestMediaRelay& RelayOf(Conf& conf)
    {
        if (!conf.relay)
        {
            conf.relay = std::make_unique<TestMediaRelay>();
            // Read from the options once, at creation; the option means forwarding, the call means
            // holding back, hence the negation.
            conf.relay->KeepReduceComplexity(!options.forwardReduceComplexity);
        }
        return *conf.relay;
    }

    // Creates the two UDP probe ports on first need: `responder` answers probes, `silent` leaves
    // them unanswered.
    void EnsureProbes()
    {
        if (!responder)
            responder = std::make_unique<UdpProbeResponder>(false);
        if (!silent)
            silent = std::make_unique<UdpProbeResponder>(true);
    }

    // ---- protocol ----

    void OnOpen(size_t c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The lookup itself creates the entry, with nothing logged on and no channel.
        conns[c];
        Touch();
    }

    // Takes the member out of its conference, telling the others, and marks the entry closed.
    // Afterwards Send drops whatever is addressed to this connection.
    void OnClose(size_t c)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto& conn = conns[c];
        // A second close report for the same connection changes nothing.
        if (conn.closed)
            return;
        LeaveConference(c, false);
        conn.closed = true;
        // A media link names its relay in each packet and is not tied to one conference, so every
        // relay is told to forget it.
        if (conn.channel == ChannelKind::Media)
            for (auto& [tag, conf] : conferences)
                if (conf.relay)
                    conf.relay->DropLink(c);
        Touch();
    }

    // Records the request, then looks for an exact match of method and target, such as "GET
    // /update/x64/name". Anything not scripted gets a 404.
    HttpTestResponse OnHttp(const HttpTestRequest& request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        httpRequests.push_back(request);
        Touch();
        const auto it = http.find(request.method + " " + request.target);
        if (it != http.end())
            return it->second;
        HttpTestResponse notFound;
        notFound.status = 404;
        notFound.reason = "Not Found";
        return notFound;
    }

    // Runs wholly under the mutex, so messages are handled one after another. The checks are in a
    // fixed order: binary data, pings and disconnects first, which need no logon, then the logon
    // steps, then what the channel permits.
    void OnMessage(size_t c, const WsMessage& message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before any check, so that a test also sees messages that are ignored or cannot
        // be parsed.
        Record(c, true, message.text, message.data);
        auto& conn = conns[c];
        if (!message.text)
        {
            ++conn.binaryReceived;
            if (conn.loggedOn && conn.channel == ChannelKind::Media)
                return FromMediaLink(c, message.data);
            // An upload is confirmed when it has exactly the length of the speed-test blob; the
            // confirmation carries no blobs.
            if (conn.loggedOn && conn.channel == ChannelKind::SpeedTest && message.data.size() == kSpeedBlobSize)
                Later(c, Proto::DELIVERY_BLOBS::Command().Serialize(), nullptr);
            return;
        }
        const std::string& text = message.data;
        const CommandType type = Proto::GetCommandType(text);
        if (type == CommandType::Unknown)
            return;
        // A ping text from the client counts as the answer to one of ours. It is not answered in
        // turn, which would keep the two sides pinging each other.
        if (type == CommandType::Ping)
        {
            ++conn.pingsAnswered;
            return;
        }
        if (type == CommandType::Disconnect)
        {
            // Leaving first lets the other members hear of it now and not when the socket finally
            // closes.
            LeaveConference(c, false);
            // With answerClose off the client's disconnect gets no close frame, and the client has
            // to cope with a server that stays silent. Code 1000 is a normal closure.
            if (answerClose)
                ws->SendClose(c, 1000);
            return;
        }
        // Until logon just two commands count: a connect request, which may be repeated after a
        // refusal, and a negotiation step while single sign-on is under way. The rest stays in the
        // record without an answer.
        if (!conn.loggedOn)
        {
            if (type == CommandType::ConnectRequest)
                Logon(c, text);
            else if (type == CommandType::SSONegotiateRequest && conn.ssoPending)
                SsoStep(c, text);
            return;
        }
        if (conn.channel == ChannelKind::SpeedTest)
        {
            if (type == CommandType::LoadBlobs)
            {
                Proto::LOAD_BLOBS::Command cmd;
                if (cmd.Parse(text))
                    Later(c, {}, speedBlob);
            }
            return;
        }
        // A media link carries its traffic in binary messages; texts on it are recorded and
        // otherwise ignored.
        if (conn.channel != ChannelKind::Signalling)
            return;
        Dispatch(c, type, text);
    }

    // Media over WebSocket: the prefix names the relay by its port (bytes 6-7); the packet
    // behind it is relayed as though it came from a UDP address of its own.
    void FromMediaLink(size_t c, const std::string& data)
    {
        // Ten bytes of prefix and at least two of the packet behind it; anything shorter is
        // dropped.
        if (data.size() < 12)
            return;
        // The port is big-endian: bytes 0x9C 0x40 name port 40000.
        const uint16_t port = static_cast<uint16_t>((uint8_t(data[6]) << 8) | uint8_t(data[7]));
        // The relay keeps the callback for this link's return traffic. It goes straight to the
        // transport, taking no mutex and leaving no entry in the traffic record.
        WsTestServer* server = ws.get();
        for (auto& [tag, conf] : conferences)
            if (conf.relay && conf.relay->Port() == port)
                conf.relay->FromLink(c, std::string_view(data).substr(10),
                                     [server, c](std::string m) { server->SendBinary(c, std::move(m)); });
    }

    // Sends a text (or, with `binary`, that blob) after the scripted speed-test delay.
    void Later(size_t c, std::string text, std::shared_ptr<const std::string> binary)
    {
        // Without a delay the reply leaves at once, within the handling of the request, and is not
        // counted as held.
        if (speedDelay.count() == 0)
        {
            if (binary)
                SendBinaryLocked(c, *binary);
            else
                Send(c, std::move(text));
            return;
        }
        // Counted before scheduling and counted down in the task after the reply is handed over,
        // so a test can wait until a reply is pending. A connection closed in the meantime gets
        // nothing, but the count still goes down.
        ++speedRepliesHeld;
        // The task takes the mutex itself, as it runs on the scheduler's thread. Here the server's
        // mutex is held while At takes the scheduler's; the worker holds none of its own when
        // running a task, so the two are not taken in opposite order.
        scheduler.At(Clock::now() + speedDelay, [this, c, text = std::move(text), binary]() mutable {
            std::lock_guard<std::mutex> lock(mutex);
            if (binary)
                SendBinaryLocked(c, *binary);
            else
                Send(c, std::move(text));
            --speedRepliesHeld;
            Touch();
        });
    }

    // Decides a connect request by its channel: media links and speed tests by token, signalling
    // by a forced result, single sign-on or login and password, in that order. A refusal leaves
    // the connection open and not logged on.
    void Logon(size_t c, const std::string& text)
    {
        using namespace Proto::CONNECT_RESPONSE;
        Proto::CONNECT_REQUEST::Command request;
        if (!request.Parse(text))
            return;
        auto& conn = conns[c];
        // Stored before the credentials are looked at, so that a test can tell which channel a
        // refused connection was for.
        conn.channel = static_cast<ChannelKind>(static_cast<int>(request.channel_type));
        if (conn.channel != ChannelKind::Signalling)
        {
            // A media link or the speed test: logged on by the session's token alone.
            const auto token = tokens.find(request.access_token);
            // The token comes from a signalling logon, so a session has to exist before its media
            // link or speed test can log on.
            if (request.access_token.empty() || token == tokens.end())
                return Send(c, Command(Result::WrongCredentials).Serialize());
            conn.loggedOn = true;
            conn.userId = token->second;
            // These channels draw from the same counter as signalling sessions. If a session got
            // 1001, its media link may be 1002.
            conn.connectionId = nextConnectionId++;
            Command ok(Result::Ok);
            ok.server_version = options.serverVersion;
            ok.id = conn.userId;
            ok.connection_id = conn.connectionId;
            return Send(c, ok.Serialize());
        }
        // Applies to signalling alone. A forced Ok does not let anybody in: like Undefined it
        // leads on to the ordinary check of the credentials.
        if (forcedResult != Result::Undefined && forcedResult != Result::Ok)
        {
            Command refusal(forcedResult);
            if (forcedResult == Result::Redirect)
                refusal.redirect_url = redirectUrl;
            return Send(c, refusal.Serialize());
        }
        // Both fields empty is how the client asks for single sign-on; with the mode off the same
        // request falls through and is refused for its empty login.
        if (request.login.empty() && request.password.empty() && ssoMode)
        {
            // Single sign-on: the server opens the negotiation.
            conn.ssoPending = true;
            return Send(c, Proto::SSO_NEGOTIATE_RESPONSE::Command(Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus::Continue,
                                                                  "", "", "", 0)
                               .Serialize());
        }
        const TestAccount* account = AccountByLogin(request.login);
        // The empty login is refused even if an account with an empty login was added. The
        // password must match exactly.
        if (!account || request.login.empty() || account->password != request.password)
            return Send(c, Command(Result::WrongCredentials).Serialize());
        Accept(c, *account);
    }

    // Completes a signalling logon, by password or by single sign-on alike: the connection gets
    // its ids, key and token, and then the answer that carries them.
    void Accept(size_t c, const TestAccount& account)
    {
        using namespace Proto::CONNECT_RESPONSE;
        auto& conn = conns[c];
        conn.loggedOn = true;
        conn.ssoPending = false;
        conn.userId = account.id;
        conn.connectionId = nextConnectionId++;
        const bool secure = ws->Secure(c);
        // Over a plain connection the session gets no key unless the options ask for it. The empty
        // key then stands in the logon answer and in this member's streams as offered to others.
        if (secure || options.secureKeyOnPlain)
            conn.sessionKey = account.secureKey;
        const std::string token = TokenFor(conn.connectionId);
        // From here on a media link or speed test presenting this token is logged on as the same
        // user.
        tokens[token] = account.id;
        Command ok(Result::Ok, options.serverVersion, account.id, conn.connectionId, token, account.name, "",
                   conn.sessionKey, options.serverName, 0, account.grants, account.maxOutputBitrate);
        Send(c, ok.Serialize());
    }

    // One round of the negotiation. The acceptor scripted by the test decides its result; without
    // one, the first account that has a principal is named as the user, and the status stays as
    // SsoStepResult starts out.
    void SsoStep(size_t c, const std::string& text)
    {
        using namespace Proto::SSO_NEGOTIATE_RESPONSE;
        Proto::SSO_NEGOTIATE_REQUEST::Command request;
        if (!request.Parse(text))
            return;
        SsoStepResult result;
        if (ssoAcceptor)
        {
            result = ssoAcceptor(c, request.step, request.spn, request.in_token_b64);
        }
        else
        {
            for (const auto& a : accounts)
                if (!a.ssoPrincipal.empty())
                {
                    result.user = a.ssoPrincipal;
                    break;
                }
        }
        // The negotiation's own answer goes out first, and the connect response follows it as a
        // separate message.
        Send(c, Command(result.status, result.outTokenB64, result.user, result.error, result.errCode).Serialize());
        // On Continue the connection stays pending, so the client's next step is let through by
        // OnMessage.
        if (result.status == SSOStatus::Continue)
            return;
        // The negotiation is over, whether it succeeded or not. After a failure the client has to
        // start again with a connect request.
        conns[c].ssoPending = false;
        if (result.status != SSOStatus::Established)
            return;
        // The established principal must belong to an account; otherwise the client is told of
        // wrong credentials despite the successful negotiation.
        for (const auto& a : accounts)
            if (!a.ssoPrincipal.empty() && a.ssoPrincipal == result.user)
                return Accept(c, a);
        Send(c, Proto::CONNECT_RESPONSE::Command(Proto::CONNECT_RESPONSE::Result::WrongCredentials).Serialize());
    }

    // Reached by logged-on signalling connections. The handlers parse the text themselves, and one
    // that cannot parse it returns without an answer, so a malformed command shows up in the
    // record and nowhere else.
    void Dispatch(size_t c, CommandType type, const std::string& text)
    {
        switch (type)
        {
        case CommandType::GroupList:
        {
            Proto::GROUP_LIST::Command request;
            if (!request.Parse(text))
                return;
            return Send(c, Proto::GROUP_LIST::Command(GroupsFor(conns[c].userId)).Serialize());
        }
        case CommandType::ConferencesList:
        {
            Proto::CONFERENCES_LIST::Command request;
            if (!request.Parse(text))
                return;
            return Send(c, ConferencesListText());
        }
        case CommandType::SearchContact:
            return SearchContact(c, text);
        case CommandType::ContactsUpdate:
            return ContactsUpdate(c, text);
        case CommandType::LoadMessages:
            return LoadMessages(c, text);
        case CommandType::DeliveryMessages:
            return DeliveryMessages(c, text);
        case CommandType::UserUpdateRequest:
            return UserUpdate(c, text);
        case CommandType::ConnectToConferenceRequest:
            return Join(c, text);
        case CommandType::DisconnectFromConference:
            return LeaveConference(c, true);
        case CommandType::DeviceParams:
            return DeviceParams(c, text);
        case CommandType::DeviceConnect:
            return DeviceConnect(c, text);
        case CommandType::DeviceDisconnect:
            return DeviceDisconnect(c, text);
        case CommandType::MemberAction:
            return MemberAction(c, text);
        case CommandType::WantSpeak:
            return WantSpeak(c, text);
        case CommandType::TurnSpeaker:
            return TurnSpeaker(c);
        case CommandType::CallRequest:
            return CallRequest(c, text);
        case CommandType::CallResponse:
            return CallResponse(c, text);
        case CommandType::CreateTempConference:
            return CreateTemp(c, text);
        case CommandType::SendConnectToConference:
            return Invite(c, text);
        case CommandType::RequestMediaAddresses:
            return MediaAddresses(c);
        case CommandType::ConferenceUpdateRequest:
            return ConferenceUpdate(c, text);
        case CommandType::GroupUpdateRequest:
            return GroupUpdate(c, text);
        case CommandType::SetMaxBitrate:
            return SetMaxBitrate(c, text);
        case CommandType::MicrophoneActive:
            return MicrophoneActive(c, text);
        case CommandType::ResolutionChange:
            return ResolutionChange(c, text);
        case CommandType::RendererConnect:
            return Renderer(c, text, true);
        case CommandType::RendererDisconnect:
            return Renderer(c, text, false);
        default:
            // The rest is only recorded.
            return;
        }
    }

    // Answers two questions with the same contact_list: the client's own contacts when the query
    // is the word below, and otherwise a search of logins, names and numbers over the whole
    // directory, the asking user included.
    void SearchContact(size_t c, const std::string& text)
    {
        Proto::SEARCH_CONTACT::Command request;
        if (!request.Parse(text))
            return;
        std::vector<Proto::Member> found;
        if (request.query == "==UPDATE==")
        {
            found = OwnContacts(conns[c].userId);
        }
        else
        {
            for (const auto& m : Directory())
                if (Contains(m.login, request.query) || Contains(m.name, request.query) ||
                    Contains(m.number, request.query))
                    found.push_back(m);
        }
        // Sent even when nothing was found, so that the client gets an answer to each search.
        Send(c, Proto::CONTACT_LIST::Command(sortType, showNumbers, found).Serialize());
    }

    // Adds or removes one contact. Adding a contact already listed or deleting an absent one
    // leaves the list as it is, but the user is sent the list all the same.
    void ContactsUpdate(size_t c, const std::string& text)
    {
        Proto::CONTACTS_UPDATE::Command request;
        if (!request.Parse(text))
            return;
        for (auto& a : accounts)
        {
            if (a.id != conns[c].userId)
                continue;
            auto& list = a.contacts;
            const auto at = std::find(list.begin(), list.end(), request.client_id);
            if (request.action == Proto::CONTACTS_UPDATE::Action::Add && at == list.end())
                list.push_back(request.client_id);
            else if (request.action == Proto::CONTACTS_UPDATE::Action::Delete && at != list.end())
                list.erase(at);
        }
        const int64_t self = conns[c].userId;
        // User ids, in spite of the name; it hides the condition variable `changed` within this
        // function. A set, so that nobody is sent the list twice.
        std::set<int64_t> changed{self};
        // Just an addition is mirrored to the other side. A deletion leaves the deleting user in
        // the other's list.
        if (mutualContacts && request.action == Proto::CONTACTS_UPDATE::Action::Add)
            for (auto& a : accounts)
                if (a.id == request.client_id && a.id != self &&
                    std::find(a.contacts.begin(), a.contacts.end(), self) == a.contacts.end())
                {
                    a.contacts.push_back(self);
                    changed.insert(a.id);
                }
        // The users whose list changed get it as it now stands.
        for (const int64_t user : changed)
            for (const size_t s : Sessions(user))
                Send(s, Proto::CONTACT_LIST::Command(sortType, showNumbers, OwnContacts(user)).Serialize());
    }

    // The groups a user is sent: every group but another user's own contact group, which
    // holds that user's contacts and is nobody else's business.
    std::vector<Proto::Group> GroupsFor(int64_t user) const
    {
        // For example, a group with grants 0x3 owned by user 7 goes to user 7 alone, while one
        // with grants 0x1 goes to everybody.
        std::vector<Proto::Group> out;
        for (const auto& g : groups)
            if ((g.grants & kOwnContactGroup) == 0 || g.owner_id == user)
                out.push_back(g);
        return out;
    }

    // Keeps the order in which contacts were added. A user without an account, or without
    // contacts, gets an empty list.
    std::vector<Proto::Member> OwnContacts(int64_t user) const
    {
        std::vector<Proto::Member> found;
        const auto* a = Account(user);
        if (!a)
            return found;
        // As a service files them: the user's contacts are listed in the user's own contact
        // group (the first group the user owns with the own-group grant), the client showing
        // users under their groups only. Without such a group they are listed in none.
        const auto own = std::find_if(groups.begin(), groups.end(), [&](const Proto::Group& g) {
            return g.owner_id == user && (g.grants & kOwnContactGroup) != 0;
        });
        for (const int64_t id : a->contacts)
        {
            // A copy, so the group added below appears in the answer and does not pile up in the
            // stored directory member.
            Proto::Member entry = DirectoryEntry(id);
            // A scripted member may already name this group; a second entry would list the contact
            // twice under it.
            if (own != groups.end() && std::none_of(entry.groups.begin(), entry.groups.end(),
                                                    [&](const Proto::Group& g) { return g.id == own->id; }))
                entry.groups.emplace_back(own->id, false);
            found.push_back(std::move(entry));
        }
        return found;
    }

    // Changes the user's own account, empty fields meaning "leave as it is". The other accounts
    // are checked for clashes before anything is written, so a refused request changes nothing.
    void UserUpdate(size_t c, const std::string& text)
    {
        using namespace Proto::USER_UPDATE_RESPONSE;
        Proto::USER_UPDATE_REQUEST::Command request;
        if (!request.Parse(text))
            return;
        const int64_t self = conns[c].userId;
        // The first account that clashes decides the answer, and within one account the login is
        // compared before the name.
        for (const auto& a : accounts)
        {
            if (a.id != self && !request.login.empty() && a.login == request.login)
                return Send(c, Command(request.action, Result::DuplicateLogin, self, "").Serialize());
            if (a.id != self && !request.name.empty() && a.name == request.name)
                return Send(c, Command(request.action, Result::DuplicateName, self, "").Serialize());
        }
        for (auto& a : accounts)
        {
            if (a.id != self)
                continue;
            if (!request.name.empty())
                a.name = request.name;
            if (!request.login.empty())
                a.login = request.login;
            if (!request.password.empty())
                a.password = request.password;
        }
        Send(c, Command(request.action, Result::Done, self, "").Serialize());
    }

    // ---- directory updates ----

    std::string ConferencesListText() const
    {
        // Goes by conferenceOrder and not by the map, which would sort by tag. `at` throws for a
        // tag without an entry, so a conference removed from the map must leave conferenceOrder
        // too. Temporary conferences are left out.
        std::vector<Proto::Conference> list;
        for (const auto& tag : conferenceOrder)
            if (!conferences.at(tag).record.temp)
                list.push_back(conferences.at(tag).record);
        return Proto::CONFERENCES_LIST::Command(list).Serialize();
    }

    // After a change of a conference, the users it concerns (the one who changed it, its
    // founder and its listed members, before and after) get the list as it now stands.
    void PushConferences(int64_t requester, const std::set<int64_t>& concerned)
    {
        // A set, so that a requester who is also founder or member is served once. The users get
        // the same full list; it is built one time and sent to their open sessions.
        std::set<int64_t> users = concerned;
        users.insert(requester);
        const std::string list = ConferencesListText();
        for (const int64_t user : users)
            for (const size_t s : Sessions(user))
                Send(s, list);
    }

    static std::set<int64_t> Concerned(const Proto::Conference& record)
    {
        // A record without a founder has founder id 0, and 0 is taken out again as it is nobody's
        // id.
        std::set<int64_t> users{record.founder_id};
        for (const auto& m : record.members)
            users.insert(m.id);
        users.erase(0);
        return users;
    }

    // The comparison of key and record skips entries that were scripted but have no record yet.
    // Null when no conference has the id; the pointer goes stale when the entry is erased.
    Conf* ConfById(int64_t id)
    {
        for (auto& [tag, conf] : conferences)
            if (conf.record.tag == tag && conf.record.id == id)
                return &conf;
        return nullptr;
    }

    // Answers with result 1 (done) and the conference's id, 3 when the tag is taken, and
    // 2 for anything else that cannot be done (the client treats every other value alike).
    void ConferenceUpdate(size_t c, const std::string& text)
    {
        using namespace Proto::CONFERENCE_UPDATE_RESPONSE;
        using Action = Proto::CONFERENCE_UPDATE_REQUEST::Action;
        const auto failed = static_cast<Result>(2);
        Proto::CONFERENCE_UPDATE_REQUEST::Command request;
        if (!request.Parse(text))
            return;
        const int64_t self = conns[c].userId;
        Proto::Conference& wanted = request.conference;
        // The conference being edited does not clash with itself. Creation passes -1, as there is
        // nothing to except then. An entry without its record does not take the tag.
        auto tagTaken = [&](int64_t exceptId) {
            const auto it = conferences.find(wanted.tag);
            return it != conferences.end() && it->second.record.tag == wanted.tag && it->second.record.id != exceptId;
        };
        switch (request.action)
        {
        case Action::Create:
        {
            // An empty tag is reported as a duplicate too.
            if (wanted.tag.empty() || tagTaken(-1))
                return Send(c, Command(Result::DuplicateTag).Serialize());
            // The server sets id and founder and ignores what the client sent for them. The first
            // conference created gets 9001.
            wanted.id = nextConferenceId++;
            wanted.founder_id = self;
            wanted.founder = NameOf(self);
            // Assigns the record alone: refusals, simulated members and a relay scripted earlier
            // under this tag stay and now belong to the new conference.
            conferences[wanted.tag].record = wanted;
            if (std::find(conferenceOrder.begin(), conferenceOrder.end(), wanted.tag) == conferenceOrder.end())
                conferenceOrder.push_back(wanted.tag);
            // The requester gets its answer before the updated list, here as in the other actions.
            Send(c, Command(wanted.id, Result::Done).Serialize());
            return PushConferences(self, Concerned(wanted));
        }
        case Action::Edit:
        {
            Conf* conf = ConfById(wanted.id);
            if (!conf)
                return Send(c, Command(wanted.id, failed).Serialize());
            // The tag is the map's key, so a new tag means moving the whole entry and not just
            // changing the record.
            if (wanted.tag != conf->record.tag)
            {
                if (!conf->participants.empty()) // a running conference keeps its tag
                    return Send(c, Command(wanted.id, failed).Serialize());
                if (wanted.tag.empty() || tagTaken(wanted.id))
                    return Send(c, Command(wanted.id, Result::DuplicateTag).Serialize());
                // Copied before the move, which empties the record's tag; the copy is needed to
                // erase the old entry.
                const std::string old = conf->record.tag;
                conferences[wanted.tag] = std::move(*conf);
                conferences.erase(old);
                // Replaced in place, so a renamed conference keeps its position in the list.
                std::replace(conferenceOrder.begin(), conferenceOrder.end(), old, wanted.tag);
                // The old pointer went stale with the erase above; the code below works on the
                // moved entry.
                conf = &conferences[wanted.tag];
            }
            // The founder stays who made it, whatever the edited record says.
            wanted.founder = conf->record.founder;
            wanted.founder_id = conf->record.founder_id;
            // Taken before the record is overwritten and then merged with the new one. Somebody
            // dropped from the members thus still gets the list: members {3, 4} edited to {4, 5}
            // inform 3, 4 and 5.
            std::set<int64_t> concerned = Concerned(conf->record);
            conf->record = wanted;
            concerned.merge(Concerned(wanted));
            Send(c, Command(wanted.id, Result::Done).Serialize());
            return PushConferences(self, concerned);
        }
        case Action::Delete:
        {
            // A conference with somebody in it cannot be deleted. Simulated members do not stand
            // in the way.
            Conf* conf = ConfById(wanted.id);
            if (!conf || !conf->participants.empty())
                return Send(c, Command(wanted.id, failed).Serialize());
            // The tag and the concerned users are copied because the erase destroys the entry, its
            // relay included. A relay reference a test obtained earlier is stale from then on.
            const std::string tag = conf->record.tag;
            const std::set<int64_t> concerned = Concerned(conf->record);
            conferences.erase(tag);
            conferenceOrder.erase(std::remove(conferenceOrder.begin(), conferenceOrder.end(), tag),
                                  conferenceOrder.end());
            Send(c, Command(wanted.id, Result::Done).Serialize());
            return PushConferences(self, concerned);
        }
        // Found by tag, unlike the other changes, which go by id: a user joining from outside
        // knows the tag.
        case Action::AddMe:
        {
            const auto it = conferences.find(wanted.tag);
            if (it == conferences.end() || it->second.record.tag != wanted.tag)
                return Send(c, Command(failed).Serialize());
            auto& members = it->second.record.members;
            // Adding oneself twice leaves one entry and is still answered as done.
            if (std::none_of(members.begin(), members.end(), [&](const Proto::Member& m) { return m.id == self; }))
                members.push_back(DirectoryEntry(self));
            Send(c, Command(it->second.record.id, Result::Done).Serialize());
            return PushConferences(self, Concerned(it->second.record));
        }
        case Action::DeleteMe:
        {
            Conf* conf = ConfById(wanted.id);
            if (!conf)
                return Send(c, Command(wanted.id, failed).Serialize());
            auto& members = conf->record.members;
            // Taking out somebody who is not listed also counts as done. When the last member goes
            // the list is empty, and Join then admits anybody who is not denied.
            members.erase(std::remove_if(members.begin(), members.end(),
                                         [&](const Proto::Member& m) { return m.id == self; }),
                          members.end());
            Send(c, Command(wanted.id, Result::Done).Serialize());
            return PushConferences(self, Concerned(conf->record));
        }
        default:
            return Send(c, Command(wanted.id, failed).Serialize());
        }
    }

    // Joining a group by its tag and password: 1 with the group's id, or 2.
    void GroupUpdate(size_t c, const std::string& text)
    {
        using namespace Proto::GROUP_UPDATE_RESPONSE;
        Proto::GROUP_UPDATE_REQUEST::Command request;
        if (!request.Parse(text))
            return;
        // A group without a tag cannot be joined. A success is answered with the group's id, while
        // the groups themselves stay as scripted.
        if (request.action == Proto::GROUP_UPDATE_REQUEST::Action::AddMe)
            for (const auto& g : groups)
                if (!g.tag.empty() && g.tag == request.group.tag && g.password == request.group.password)
                    return Send(c, Command(g.id, static_cast<Result>(1)).Serialize());
        Send(c, Command(static_cast<Result>(2)).Serialize());
    }

    // ---- messages ----

    bool Concerns(const Proto::Message& m, int64_t user) const
    {
        // Decides what load_messages returns to a user. The three ids on the message come first;
        // for a conference message its founder, listed members and present participants also
        // count.
        if (m.author_id == user || m.sender_id == user || m.subscriber_id == user)
            return true;
        if (m.conference_tag.empty())
            return false;
        const auto conf = conferences.find(m.conference_tag);
        if (conf == conferences.end())
            return false;
        if (conf->second.record.founder_id == user)
            return true;
        for (const auto& member : conf->second.record.members)
            if (member.id == user)
                return true;
        for (const size_t p : conf->second.participants)
            if (conns.at(p).userId == user)
                return true;
        return false;
    }

    // Returns the stored messages strictly newer than the given time: with from_dt 100, a message
    // of time 100 is left out and one of 101 is sent. An empty result is sent as well, so the
    // client gets an answer.
    void LoadMessages(size_t c, const std::string& text)
    {
        Proto::LOAD_MESSAGES::Command request;
        if (!request.Parse(text))
            return;
        std::vector<Proto::Message> out;
        for (const auto& m : messages)
            if (m.dt > static_cast<int64_t>(request.from_dt) && Concerns(m, conns[c].userId))
                out.push_back(m);
        Send(c, Proto::DELIVERY_MESSAGES::Command(out).Serialize());
    }

    // Takes new messages and receipts alike. Each is stored or matched with a stored one by guid,
    // echoed to the sender as it now stands, and passed on to the others it concerns.
    void DeliveryMessages(size_t c, const std::string& text)
    {
        Proto::DELIVERY_MESSAGES::Command request;
        if (!request.Parse(text))
            return;
        const int64_t self = conns[c].userId;
        std::vector<Proto::Message> echo;
        std::map<int64_t, std::vector<Proto::Message>> forward; // by recipient
        // Copied by value, since the loop fills in fields or replaces the message by the stored
        // one.
        for (auto m : request.messages)
        {
            auto stored = std::find_if(messages.begin(), messages.end(),
                                       [&](const Proto::Message& s) { return s.guid == m.guid; });
            if (stored != messages.end())
            {
                // A receipt or an edit of a known message: the stored one takes the new status.
                if (m.status > stored->status)
                    stored->status = m.status;
                // The stored message replaces the incoming one. Its text and time are therefore
                // what is echoed and passed on, and differences other than the status are dropped.
                m = *stored;
            }
            else
            {
                // A message without a time gets the server's, in whole seconds; one that has a
                // time keeps it.
                if (m.dt == 0)
                    m.dt = static_cast<int64_t>(std::time(nullptr));
                if (m.status < Proto::MessageStatus::Sended)
                    m.status = Proto::MessageStatus::Sended;
                messages.push_back(m);
            }
            echo.push_back(m);
            std::set<int64_t> recipients;
            if (!m.conference_tag.empty())
            {
                const auto conf = conferences.find(m.conference_tag);
                if (conf != conferences.end())
                {
                    recipients.insert(conf->second.record.founder_id);
                    for (const auto& member : conf->second.record.members)
                        recipients.insert(member.id);
                    for (const size_t p : conf->second.participants)
                        recipients.insert(conns[p].userId);
                }
            }
            else
            {
                // Both ends are put in and the sender is taken out below, which serves both
                // directions. If 5 writes to 7, the message goes to 7; when 7 sends the receipt
                // for it, that goes to 5.
                recipients.insert(m.subscriber_id);
                recipients.insert(m.author_id);
            }
            // The sender has the echo already. Id 0 stands for a field that was not set.
            recipients.erase(self);
            recipients.erase(0);
            for (const int64_t r : recipients)
                forward[r].push_back(m);
        }
        Send(c, Proto::DELIVERY_MESSAGES::Command(echo).Serialize());
        // A recipient who is offline gets the messages from load_messages when it connects.
        for (const auto& [user, list] : forward)
            for (const size_t s : Sessions(user))
                Send(s, Proto::DELIVERY_MESSAGES::Command(list).Serialize());
    }

    // ---- conference ----

    bool IsModerator(const Conf& conf, int64_t user, const Proto::Member& member) const
    {
        // The founder moderates whatever the member record says; others need the role in their
        // grants.
        return conf.record.founder_id == user || (member.grants & Proto::MemberRole::Moderator) != 0;
    }

    // The conference the connection is in, or null when it is in none. Handlers use this to ignore
    // conference commands from outside a conference.
    Conf* ConfOf(size_t c)
    {
        const auto it = conferences.find(conns[c].conference);
        return it == conferences.end() ? nullptr : &it->second;
    }

    // Checks the tag and the right to enter, leaves a conference the member is still in, and then
    // sends in a fixed order: the answer, the member list, and the streams already running.
    void Join(size_t c, const std::string& text)
    {
        using namespace Proto::CONNECT_TO_CONFERENCE_RESPONSE;
        Proto::CONNECT_TO_CONFERENCE_REQUEST::Command request;
        if (!request.Parse(text))
            return;
        auto& conn = conns[c];
        // Scripting a relay, a refusal or a remote member before the conference leaves an
        // entry without its record: that conference does not exist yet.
        const auto it = conferences.find(request.tag);
        if (it == conferences.end() || it->second.record.tag != request.tag)
            return Send(c, Command(Result::NotExists).Serialize());
        Conf& conf = it->second;
        const int64_t self = conn.userId;
        const Proto::Member* listed = nullptr;
        for (const auto& m : conf.record.members)
            if (m.id == self)
                listed = &m;
        // A denied user is refused even when listed. An empty member list lets everyone else in;
        // with a list, entry is for those on it and for the founder.
        if (conf.denied.count(self) ||
            (!conf.record.members.empty() && !listed && conf.record.founder_id != self))
            return Send(c, Command(Result::Denied).Serialize());
        // Done after the refusals above, so a member whose join is refused stays in the conference
        // it was in.
        if (!conn.conference.empty())
            LeaveConference(c, false);

        const TestAccount* account = Account(self);
        Proto::Member me(self, Proto::MemberState::InConference, account ? account->login : "",
                         account ? account->name : "", account ? account->number : "", {},
                         listed ? listed->grants : 0u);
        if (conf.record.founder_id == self)
            me.grants |= Proto::MemberRole::Moderator;
        me.has_camera = request.has_camera;
        me.has_microphone = request.has_microphone;
        me.has_demonstration = request.has_demonstration;
        me.max_input_bitrate = conn.maxInputBitrate.value_or(kUnstatedBitrate);
        // Drawn anew on each join, so a member who leaves and comes back goes to the end of the
        // list.
        me.order = conf.nextOrder++;
        conn.member = me;
        conn.conference = request.tag;
        // Creates the relay now if there is none, before streams refer to its port.
        RelayOf(conf);

        Send(c, Command(Result::Connected, conf.record.id, conf.record.grants, conf.record.founder_id,
                        conf.record.tag, conf.record.name, conf.record.temp)
                    .Serialize());

        // The joiner gets everybody, itself included, in one message, while those already present
        // are sent just the new member.
        std::vector<Proto::Member> present;
        for (const size_t p : conf.participants)
            present.push_back(conns[p].member);
        present.push_back(me);
        for (const auto& remote : conf.remotes)
        {
            Proto::Member m = remote.member;
            m.state = Proto::MemberState::InConference;
            present.push_back(m);
        }
        Send(c, Proto::CHANGE_MEMBER_STATE::Command(present).Serialize());
        for (const size_t p : conf.participants)
            Send(p, Proto::CHANGE_MEMBER_STATE::Command(me).Serialize());
        // Added after the loop above, which thereby informs the others and not the joiner.
        conf.participants.push_back(c);

        // The streams already there, each with a receiver SSRC of this client's own.
        for (auto& [id, device] : devices)
            if (device.connected && device.conference == request.tag && device.owner != c)
                ConnectRenderer(c, conf, device);
        for (auto& remote : conf.remotes)
            for (const auto& d : remote.devices)
                ConnectRemote(c, conf, remote, d);
    }

    // Offers one device's stream to one receiver. The receiver gets an SSRC of its own, which the
    // relay maps to the device's. If a camera has 0x10000, its owner's copy may be 0x10001 and the
    // next member's 0x10002, all fed by the one incoming stream.
    void ConnectRenderer(size_t receiver, Conf& conf, Device& device)
    {
        const uint32_t receiverSsrc = NewSsrc();
        device.receivers.emplace_back(receiver, receiverSsrc);
        // The stream is passed on from now; the client need not send renderer_connect first.
        RelayOf(conf).Route(receiverSsrc, device.ssrc);
        // Starts from what the owner stated, so name, resolution and metadata reach the receiver;
        // the fields that depend on the receiver are then overwritten.
        Proto::DEVICE_CONNECT::Command cmd = device.params;
        cmd.connect_type = Proto::DEVICE_CONNECT::ConnectType::Renderer;
        cmd.device_id = device.id;
        cmd.client_id = device.ownerId;
        cmd.receiver_ssrc = receiverSsrc;
        cmd.author_ssrc = device.ssrc;
        cmd.address = options.mediaHost;
        cmd.port = RelayOf(conf).Port();
        cmd.my = conns[receiver].userId == device.ownerId;
        // The key belongs to the author's session and not to the receiver's, since it is the
        // author who sends the packets.
        cmd.secure_key = conns[device.owner].sessionKey;
        Send(receiver, cmd.Serialize());
    }

    // The same offer for a simulated member's device. Its author SSRC, key and device id come from
    // the test, which can feed packets with that SSRC into the relay.
    void ConnectRemote(size_t receiver, Conf& conf, RemoteMember& remote, const TestRemoteDevice& d)
    {
        const Proto::Member& member = remote.member;
        const uint32_t receiverSsrc = NewSsrc();
        remote.receivers.emplace_back(receiver, receiverSsrc);
        RelayOf(conf).Route(receiverSsrc, d.authorSsrc);
        Proto::DEVICE_CONNECT::Command cmd;
        cmd.connect_type = Proto::DEVICE_CONNECT::ConnectType::Renderer;
        cmd.device_type = d.deviceType;
        cmd.device_id = d.deviceId;
        cmd.client_id = member.id;
        cmd.metadata = d.metadata;
        cmd.receiver_ssrc = receiverSsrc;
        cmd.author_ssrc = d.authorSsrc;
        cmd.address = options.mediaHost;
        cmd.port = RelayOf(conf).Port();
        cmd.name = d.name;
        if (d.resolution)
            cmd.resolution = d.resolution;
        cmd.secure_key = d.secureKey;
        Send(receiver, cmd.Serialize());
    }

    // Stops the device's streams, tells each receiver and forgets the device. A device that was
    // announced but not connected goes without a message. An unknown id does nothing.
    void RemoveDevice(uint32_t id)
    {
        const auto it = devices.find(id);
        if (it == devices.end())
            return;
        Device& device = it->second;
        const auto conf = conferences.find(device.conference);
        if (device.connected && conf != conferences.end())
        {
            for (const auto& [receiver, receiverSsrc] : device.receivers)
            {
                RelayOf(conf->second).Unroute(receiverSsrc);
                Send(receiver, Proto::DEVICE_DISCONNECT::Command(device.params.device_type, device.id, device.ownerId)
                                   .Serialize());
            }
        }
        // Erased last, because the messages above read type, id and owner from this entry.
        devices.erase(it);
    }

    // The member leaves its conference (`answer`: told so with change_member_state too); a
    // call's conference it leaves with one member in it ends for that one.
    void LeaveConference(size_t c, bool answer)
    {
        // Copied, because TakeOut clears the connection's tag and the call still has to be found
        // by it.
        const std::string tag = conns[c].conference;
        TakeOut(c, answer);
        EndCallLeftToOne(tag);
    }

    // A call's (temporary) conference with one member left ends, as the service ends a call when
    // the other side has gone: the member left is told disconnect_from_conference and taken out,
    // and the conference is gone (a join of its tag finds nothing). Its relay stays, so that a
    // test still reading it reads what it counted.
    void EndCallLeftToOne(const std::string& tag)
    {
        const auto it = conferences.find(tag);
        if (tag.empty() || it == conferences.end() || it->second.record.tag != tag || !it->second.record.temp)
            return;
        Conf& conf = it->second;
        // Simulated members count as well: one client and one simulated member make two, and the
        // call goes on.
        if (conf.participants.size() + conf.remotes.size() > 1)
            return;
        if (!conf.participants.empty())
        {
            // Copied before TakeOut removes it from the participants.
            const size_t last = conf.participants.front();
            Send(last, Proto::DISCONNECT_FROM_CONFERENCE::Command().Serialize());
            // TakeOut and not LeaveConference, which would come back to this function for the same
            // call.
            TakeOut(last, false);
        }
        conf.remotes.clear();
        // The blank record marks the conference as not existing while the entry stays in the map.
        // CreateTemp can fill the entry again for a new call with the same tag.
        conf.record = Proto::Conference();
        conferenceOrder.erase(std::remove(conferenceOrder.begin(), conferenceOrder.end(), tag), conferenceOrder.end());
    }

    // Removes every trace of a connection from its conference: its devices, its receivers of
    // others' streams and its place among the participants. Does nothing when it is in none.
    void TakeOut(size_t c, bool answer)
    {
        auto& conn = conns[c];
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        // The ids are collected first, since RemoveDevice erases from the map this loop runs over.
        std::vector<uint32_t> own;
        for (const auto& [id, device] : devices)
            if (device.owner == c)
                own.push_back(id);
        for (const uint32_t id : own)
            RemoveDevice(id);
        // Its receiver SSRCs of other streams go too.
        const auto dropReceivers = [&](auto& r) {
            for (auto at = r.begin(); at != r.end();)
            {
                if (at->first == c)
                {
                    RelayOf(*conf).Unroute(at->second);
                    at = r.erase(at);
                }
                else
                {
                    ++at;
                }
            }
        };
        for (auto& [id, device] : devices)
            dropReceivers(device.receivers);
        for (auto& remote : conf->remotes)
            dropReceivers(remote.receivers);
        // Removed before the others are told, so the loop below does not reach the one who left.
        auto& p = conf->participants;
        p.erase(std::remove(p.begin(), p.end(), c), p.end());
        // Leaving is told as a member whose state is Online instead of InConference; the record
        // carries no more than the id and that state.
        Proto::Member gone(conn.userId, Proto::MemberState::Online);
        if (answer)
            Send(c, Proto::CHANGE_MEMBER_STATE::Command(gone).Serialize());
        for (const size_t other : p)
            Send(other, Proto::CHANGE_MEMBER_STATE::Command(gone).Serialize());
        conn.conference.clear();
        conn.member = Proto::Member();
    }

    // Announces a new device: the server assigns its id and SSRC and sends the request back with
    // both filled in. Nobody else hears of it until device_connect. A request that already has an
    // id is ignored; assigned ids begin at 1.
    void DeviceParams(size_t c, const std::string& text)
    {
        Proto::DEVICE_PARAMS::Command request;
        if (!request.Parse(text) || request.id != 0)
            return;
        Device device;
        device.id = nextDeviceId++;
        device.ssrc = NewSsrc();
        device.owner = c;
        device.ownerId = conns[c].userId;
        device.conference = conns[c].conference;
        device.params.device_type = request.device_type;
        device.params.name = request.name;
        device.params.metadata = request.metadata;
        device.params.resolution = request.resolution;
        device.params.color_space = request.color_space;
        const uint32_t id = device.id;
        devices[id] = device;
        request.id = id;
        request.ssrc = device.ssrc;
        Send(c, request.Serialize());
    }

    // Starts a captured stream. The owner gets the relay's address, the SSRC to send with and the
    // key; then the stream is offered to the others. Ignored outside a conference and for the
    // Renderer type, which only the server sends.
    void DeviceConnect(size_t c, const std::string& text)
    {
        using Proto::DEVICE_CONNECT::ConnectType;
        Proto::DEVICE_CONNECT::Command request;
        if (!request.Parse(text) || request.connect_type != ConnectType::Capturer)
            return;
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        auto it = devices.find(request.device_id);
        if (it == devices.end() || it->second.owner != c)
        {
            // Connected without being announced first: take it as announced now.
            Device device;
            device.id = request.device_id ? request.device_id : nextDeviceId++;
            device.ssrc = request.author_ssrc ? request.author_ssrc : NewSsrc();
            device.owner = c;
            device.ownerId = conns[c].userId;
            it = devices.insert_or_assign(device.id, device).first;
        }
        Device& device = it->second;
        // Set again because a device may have been announced before its owner joined, when the tag
        // was still empty.
        device.conference = conns[c].conference;
        const uint32_t ssrc = device.ssrc;
        // Kept as the basis for later offers; it replaces what device_params had stated.
        device.params = request;
        device.connected = true;

        Proto::DEVICE_CONNECT::Command answer = request;
        answer.device_id = device.id;
        answer.client_id = device.ownerId;
        // For a capturer both fields hold the device's own SSRC, as the owner sends the stream and
        // receives nothing under another number.
        answer.receiver_ssrc = ssrc;
        answer.author_ssrc = ssrc;
        answer.address = options.mediaHost;
        answer.port = RelayOf(*conf).Port();
        answer.my = true;
        const TestAccount* account = Account(device.ownerId);
        // The answer carries a key even when the session has none: the account's key comes next,
        // and a key derived from the SSRC is the last resort.
        answer.secure_key = !conns[c].sessionKey.empty() ? conns[c].sessionKey
                                                        : (account ? account->secureKey : HexKey(ssrc));
        Send(c, answer.Serialize());
        // Makes the relay ask this camera for the configured frame rate; a rate of 0 leaves the
        // camera alone.
        if (request.device_type == Proto::DeviceType::Camera && options.cameraFrameRate > 0)
            RelayOf(*conf).AskFrameRate(ssrc, options.cameraFrameRate);
        // A camera also comes back to its owner as a stream of its own (marked "my"): the
        // owner's grid shows it from the local capture.
        if (request.device_type == Proto::DeviceType::Camera)
            ConnectRenderer(c, *conf, device);
        // The owner is skipped here: of its own streams it is offered the camera's, just above,
        // and no microphone or screen share.
        for (const size_t p : conf->participants)
            if (p != c)
                ConnectRenderer(p, *conf, device);
        MemberDevicesChanged(c, *conf, request.device_type);
    }

    void DeviceDisconnect(size_t c, const std::string& text)
    {
        Proto::DEVICE_DISCONNECT::Command request;
        if (!request.Parse(text))
            return;
        const auto it = devices.find(request.device_id);
        if (it != devices.end() && it->second.owner == c)
        {
            // Read before RemoveDevice erases the entry it comes from.
            const Proto::DeviceType type = it->second.params.device_type;
            RemoveDevice(request.device_id);
            if (Conf* conf = ConfOf(c))
                MemberDevicesChanged(c, *conf, type);
        }
    }

    // As the service does, a member's record follows its devices: a camera, microphone or
    // screen share connected or disconnected changes that has_ flag, and every member (the
    // owner too) gets the changed record. The other flags keep what the member joined with
    // until a device of theirs comes or goes.
    void MemberDevicesChanged(size_t c, Conf& conf, Proto::DeviceType type)
    {
        // Works on the connection's own member record, the one that later joiners are sent.
        Proto::Member& member = conns[c].member;
        bool* flag = type == Proto::DeviceType::Camera         ? &member.has_camera
                     : type == Proto::DeviceType::Microphone    ? &member.has_microphone
                     : type == Proto::DeviceType::Demonstration ? &member.has_demonstration
                                                                : nullptr;
        if (!flag)
            return;
        // Counted afresh over the owner's devices and not simply set, so with two cameras
        // connected, disconnecting one leaves has_camera true and nothing is sent.
        bool on = false;
        for (const auto& [id, device] : devices)
            on = on || (device.owner == c && device.connected && device.conference == conns[c].conference &&
                        device.params.device_type == type);
        if (*flag == on)
            return;
        *flag = on;
        for (const size_t p : conf.participants)
            Send(p, Proto::CHANGE_MEMBER_STATE::Command(member).Serialize());
    }

    // The connection by which a user takes part, the earliest joined if there are several. A
    // simulated member has no connection and is not found.
    std::optional<size_t> Participant(const Conf& conf, int64_t user) const
    {
        for (const size_t p : conf.participants)
            if (conns.at(p).userId == user)
                return p;
        return std::nullopt;
    }

    // Carries both questions and answers: an Undefined result marks a request for action, any
    // other result the reply to one. Each is relayed with the sender's id and name and the single
    // id it is meant for.
    void MemberAction(size_t c, const std::string& text)
    {
        using namespace Proto::MEMBER_ACTION;
        Command request;
        if (!request.Parse(text))
            return;
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        const auto& me = conns[c];
        if (request.result == Result::Undefined)
        {
            // Asking for (and ending) control of a member's shared screen is between the two
            // members; everything else manages the conference.
            const bool between = request.action == Action::RemoteControlRequest || request.action == Action::RemoteControlEnd;
            if (!between && !IsModerator(*conf, me.userId, me.member))
                return Send(c, Command(me.userId, Result::NotAllowed).Serialize()); // addressed to the sender
            // Tag, id and name are copied because a member may remove itself, and leaving clears
            // the record that `me` refers to in the middle of the loop.
            const std::string tag = me.conference;
            const int64_t actor = me.userId;
            const std::string actorName = me.member.name;
            for (const int64_t target : request.ids)
            {
                // A simulated member has nobody to tell, so it is just taken out and the loop goes
                // on.
                if (request.action == Action::Remove && RemoveSimulated(*conf, target))
                    continue;
                // A target who is not in the conference is skipped without an error to the sender.
                const auto p = Participant(*conf, target);
                if (!p)
                    continue;
                Command relayed(request.action, Result::Undefined, actor, actorName);
                relayed.ids = {target};
                relayed.grants = request.grants;
                // The removed member hears who removed it first, and then, through
                // LeaveConference, that it is out.
                Send(*p, relayed.Serialize());
                // Removing takes the member out: its streams end and the others are told.
                if (request.action == Action::Remove && conns[*p].conference == tag)
                    LeaveConference(*p, true);
            }
            return;
        }
        // An answer goes back to the member who asked.
        for (const int64_t requester : request.ids)
        {
            const auto p = Participant(*conf, requester);
            if (!p)
                continue;
            Command relayed(request.action, request.result, me.userId, me.member.name);
            relayed.ids = {requester};
            Send(*p, relayed.Serialize());
        }
    }

    // A request for the floor goes to the moderators present except the one asking. With no
    // moderator there, nobody is told.
    void WantSpeak(size_t c, const std::string& text)
    {
        Proto::WANT_SPEAK::Command request;
        if (!request.Parse(text))
            return;
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        const auto& me = conns[c];
        for (const size_t p : conf->participants)
            if (p != c && IsModerator(*conf, conns[p].userId, conns[p].member))
                Send(p, Proto::WANT_SPEAK::Command(me.userId, me.member.name, request.is_speak).Serialize());
    }

    // Toggles the member's Speaker role: the first call sets it, the next takes it away. The
    // changed record goes to all participants, the sender included.
    void TurnSpeaker(size_t c)
    {
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        auto& me = conns[c];
        me.member.grants ^= Proto::MemberRole::Speaker;
        for (const size_t p : conf->participants)
            Send(p, Proto::CHANGE_MEMBER_STATE::Command(me.member).Serialize());
    }

    // A simulated member removed by a moderator leaves as RemoveRemoteMember makes it.
    bool RemoveSimulated(Conf& conf, int64_t id)
    {
        // Returns false when the id is not a simulated member, which MemberAction takes as the
        // sign to look for a real one.
        auto& remotes = conf.remotes;
        const auto it = std::find_if(remotes.begin(), remotes.end(),
                                     [&](const RemoteMember& r) { return r.member.id == id; });
        if (it == remotes.end())
            return false;
        for (const auto& [receiver, receiverSsrc] : it->receivers)
            RelayOf(conf).Unroute(receiverSsrc);
        for (const size_t p : conf.participants)
        {
            // The streams end before the member goes, so the client does not hear of a device
            // whose owner it has already dropped.
            for (const auto& d : it->devices)
                Send(p, Proto::DEVICE_DISCONNECT::Command(d.deviceType, d.deviceId, id).Serialize());
            Send(p, Proto::CHANGE_MEMBER_STATE::Command(Proto::Member(id, Proto::MemberState::Online)).Serialize());
        }
        // Erased before the call is checked, so that it no longer counts: with one client and one
        // simulated member, one is left and a call ends.
        remotes.erase(it);
        EndCallLeftToOne(conf.record.tag);
        return true;
    }

    // The bitrate the member can receive; in a conference the members hear of it.
    void SetMaxBitrate(size_t c, const std::string& text)
    {
        Proto::SET_MAX_BITRATE::Command request;
        if (!request.Parse(text))
            return;
        auto& conn = conns[c];
        // Kept on the connection even outside a conference; the next Join puts it into the member
        // record.
        conn.maxInputBitrate = request.bitrate;
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        conn.member.max_input_bitrate = request.bitrate;
        for (const size_t p : conf->participants)
            Send(p, Proto::CHANGE_MEMBER_STATE::Command(conn.member).Serialize());
    }

    // A member's voice activity goes to the other members, named by the member's id.
    void MicrophoneActive(size_t c, const std::string& text)
    {
        Proto::MICROPHONE_ACTIVE::Command request;
        if (!request.Parse(text))
            return;
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        // Overwritten with the sender's own id, whatever the message stated.
        request.client_id = conns[c].userId;
        for (const size_t p : conf->participants)
            if (p != c)
                Send(p, request.Serialize());
    }

    // A changed capture resolution of one of the member's devices goes to the other
    // members, and later joiners are offered the stream at it.
    void ResolutionChange(size_t c, const std::string& text)
    {
        Proto::RESOLUTION_CHANGE::Command request;
        if (!request.Parse(text))
            return;
        Conf* conf = ConfOf(c);
        const auto device = devices.find(request.id);
        // A member can change its own devices alone; a message about somebody else's is ignored.
        if (!conf || device == devices.end() || device->second.owner != c)
            return;
        device->second.params.resolution = request.resolution;
        for (const size_t p : conf->participants)
            if (p != c)
                Send(p, request.Serialize());
    }

    // renderer_connect and renderer_disconnect name a stream by its device and the receiver
    // SSRC this member was offered: the relay starts or stops passing it on.
    void Renderer(size_t c, const std::string& text, bool connect)
    {
        uint32_t deviceId = 0;
        uint32_t receiverSsrc = 0;
        if (connect)
        {
            Proto::RENDERER_CONNECT::Command request;
            if (!request.Parse(text))
                return;
            deviceId = request.device_id;
            receiverSsrc = request.ssrc;
        }
        else
        {
            Proto::RENDERER_DISCONNECT::Command request;
            if (!request.Parse(text))
                return;
            deviceId = request.device_id;
            receiverSsrc = request.ssrc;
        }
        Conf* conf = ConfOf(c);
        if (!conf)
            return;
        // Stays empty unless the device exists and this very connection was offered this receiver
        // SSRC. Otherwise the request is ignored, so one member cannot switch another's stream.
        std::optional<uint32_t> author;
        const auto offered = [&](const std::vector<std::pair<size_t, uint32_t>>& receivers) {
            return std::find(receivers.begin(), receivers.end(), std::make_pair(c, receiverSsrc)) != receivers.end();
        };
        const auto device = devices.find(deviceId);
        if (device != devices.end() && device->second.conference == conns[c].conference &&
            offered(device->second.receivers))
            author = device->second.ssrc;
        // The receivers are listed per member and not per device, so it is the device id that
        // selects the author SSRC here.
        for (const auto& remote : conf->remotes)
            for (const auto& d : remote.devices)
                if (d.deviceId == deviceId && offered(remote.receivers))
                    author = d.authorSsrc;
        if (!author)
            return;
        // The offer itself stays in the receivers list either way, so a stream that was
        // disconnected can be connected again with the same SSRC.
        if (connect)
            RelayOf(*conf).Route(receiverSsrc, *author);
        else
            RelayOf(*conf).Unroute(receiverSsrc);
    }

    // ---- calls and invitations ----

    void CallRequest(size_t c, const std::string& text)
    {
        using namespace Proto::CALL_REQUEST;
        // Passes a call on to the callee's newest session, with the caller's connection id so that
        // the answer can find its way back. A callee who is unknown or not logged on is answered
        // for by the server as offline.
        Command request;
        if (!request.Parse(text))
            return;
        const auto& caller = conns[c];
        // Matched exactly against login or display name; if several accounts match, the last one
        // is taken.
        const TestAccount* callee = nullptr;
        for (const auto& a : accounts)
            if (a.login == request.name || a.name == request.name)
                callee = &a;
        const auto session = callee ? Session(callee->id) : std::nullopt;
        if (!session)
        {
            // For an unknown name the answer has id 0 and repeats the name as it was asked for.
            Proto::CALL_RESPONSE::Command offline(callee ? callee->id : 0, 0, callee ? callee->name : request.name,
                                                  Proto::CALL_RESPONSE::Type::Offline, request.time_limit);
            return Send(c, offline.Serialize());
        }
        Send(*session, Command(NameOf(caller.userId), caller.userId, caller.connectionId, request.type,
                               request.time_limit)
                           .Serialize());
    }

    // Finds the exact session meant, and falls back to the user's newest one when it is gone, for
    // example after a reconnect. Empty when the user has no session at all.
    std::optional<size_t> ByConnectionId(int64_t user, uint32_t connectionId) const
    {
        for (const auto& [c, conn] : conns)
            if (conn.loggedOn && !conn.closed && conn.userId == user && conn.connectionId == connectionId)
                return c;
        return Session(user);
    }

    void CallResponse(size_t c, const std::string& text)
    {
        using namespace Proto::CALL_RESPONSE;
        Command request;
        if (!request.Parse(text))
            return;
        const auto& callee = conns[c];
        const auto caller = ByConnectionId(request.id, request.connection_id);
        if (!caller)
            return;
        // The request names the caller; the answer names the callee, so that the caller sees who
        // responded.
        std::string answer =
            Command(callee.userId, callee.connectionId, NameOf(callee.userId), request.type, request.time_limit)
                .Serialize();
        // The receiving connection is settled now, not at release, so a held answer to a caller
        // who has since reconnected is dropped by Send.
        if (callAnswersHeld)
            heldCallAnswers.emplace_back(*caller, std::move(answer));
        else
            Send(*caller, std::move(answer));
    }

    void CreateTemp(size_t c, const std::string& text)
    {
        Proto::CREATE_TEMP_CONFERENCE::Command request;
        if (!request.Parse(text) || request.tag.empty())
            return;
        // The lookup creates an entry when there is none. If the conference already exists, its
        // record is left as it is and the tag is merely confirmed, so a repeated request does no
        // harm.
        if (conferences[request.tag].record.tag != request.tag)
        {
            Proto::Conference record(request.tag);
            record.id = nextConferenceId++;
            // A call's conference has no name of its own: the client names it as temporary.
            record.founder_id = conns[c].userId;
            record.founder = NameOf(conns[c].userId);
            record.type = Proto::ConferenceType::Symmetric;
            // Keeps the conference out of the conferences list and lets it end when one member is
            // left.
            record.temp = true;
            conferences[request.tag].record = record;
            if (std::find(conferenceOrder.begin(), conferenceOrder.end(), request.tag) == conferenceOrder.end())
                conferenceOrder.push_back(request.tag);
        }
        Send(c, Proto::CREATE_TEMP_CONFERENCE::Command(request.tag).Serialize());
    }

    // Passes an invitation on with the sender's ids in place of the receiver's. The tag is not
    // checked; a wrong one shows when the invited client tries to join.
    void Invite(size_t c, const std::string& text)
    {
        Proto::SEND_CONNECT_TO_CONFERENCE::Command request;
        if (!request.Parse(text))
            return;
        const auto target = ByConnectionId(request.connecter_id, request.connecter_connection_id);
        if (!target)
            return;
        const auto& me = conns[c];
        Send(*target,
             Proto::SEND_CONNECT_TO_CONFERENCE::Command(request.tag, me.userId, me.connectionId, request.flags)
                 .Serialize());
    }

    std::vector<std::string> AddressList()
    {
        // An empty scripted list counts as scripted too and is sent as it is.
        if (mediaAddresses)
            return *mediaAddresses;
        EnsureProbes();
        const std::string answering = std::to_string(responder->Port());
        return {"rtp://0.0.0.0:" + answering, "rtp://127.0.0.1:" + std::to_string(silent->Port()),
                "tcp://127.0.0.1:" + answering};
    }

    void MediaAddresses(size_t c) { Send(c, Proto::MEDIA_ADDRESSES_LIST::Command(AddressList()).Serialize()); }

    // ---- keep-alive ----

    void PingTick()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // While paused the tick still schedules the next one, so pings resume by themselves
            // when the pause ends.
            if (!pingsPaused)
            {
                const std::string ping = Proto::PING::Command().Serialize();
                for (auto& [c, conn] : conns)
                {
                    // Connections of every channel are pinged once logged on, media links and
                    // speed tests included.
                    if (!conn.loggedOn || conn.closed)
                        continue;
                    ++conn.pingsSent;
                    Send(c, ping);
                }
            }
        }
        // Scheduled after the pings are sent, so the interval runs from the end of one tick and
        // ticks cannot pile up.
        scheduler.At(Clock::now() + options.pingInterval, [this] { PingTick(); });
    }
};

// With a zero interval the constructor does not schedule a tick. Tests that count messages then
// see no pings but those they send with SendPing.
ConferenceTestServer::Options ConferenceTestServer::PingFree()
{
    Options options;
    options.pingInterval = std::chrono::milliseconds(0);
    return options;
}

// Has the relays ask cameras for a fixed rate and hold back requests to reduce complexity, so that
// the video's rate and quality do not shift with the load of the machine.
ConferenceTestServer::Options ConferenceTestServer::SteadyVideo()
{
    Options options;
    options.cameraFrameRate = kSustainableCameraRate;
    options.forwardReduceComplexity = false;
    return options;
}

ConferenceTestServer::ConferenceTestServer() : ConferenceTestServer(Options{}) {}

// Builds the state first, then the transport, whose handlers need it, and the pings last, as they
// send through the transport.
ConferenceTestServer::ConferenceTestServer(Options options) : impl_(std::make_unique<Impl>())
{
    Impl* s = impl_.get();
    s->options = std::move(options);
    WsTestServer::Options ws;
    ws.tls = s->options.tls;
    // An explicit tls setting wins; recognising TLS by itself is used only without it.
    ws.autoTls = !s->options.tls && s->options.autoTls;
    ws.certificate = s->options.certificate;
    ws.port = s->options.port;
    // The server side of the protocol answers the client's pings with its own texts; the
    // frame-level pings of the WebSocket are still answered by the transport.
    ws.httpHandler = [s](const HttpTestRequest& request) { return s->OnHttp(request); };
    s->ws = std::make_unique<WsTestServer>(std::move(ws));
    s->ws->OnOpen([s](size_t c) { s->OnOpen(c); });
    s->ws->OnClose([s](size_t c) { s->OnClose(c); });
    s->ws->OnMessage([s](size_t c, const WsMessage& m) { s->OnMessage(c, m); });
    if (s->options.pingInterval.count() > 0)
        s->scheduler.At(Clock::now() + s->options.pingInterval, [s] { s->PingTick(); });
}

// The scheduler goes first, as its tasks send through the transport. The mutex is not held here,
// since a task in progress may be waiting for it and Stop waits for that task.
ConferenceTestServer::~ConferenceTestServer()
{
    impl_->scheduler.Stop();
    impl_->ws->Stop();
}

uint16_t ConferenceTestServer::Port() const
{
    return impl_->ws->Port();
}

std::string ConferenceTestServer::Address() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

std::string ConferenceTestServer::Url(bool secure) const
{
    return std::string(secure ? "https://" : "http://") + Address();
}

// Holds the mutex to the end of the enclosing scope. The mutex is not recursive, so a method using
// this must not call another that does; it calls Impl's helpers instead.
#define TQ_LOCKED std::lock_guard<std::mutex> lock(impl_->mutex)

// An account whose login is already known is replaced whole, contacts and grants included. Without
// a key it gets one derived from its id, so the key is the same in every run.
void ConferenceTestServer::AddAccount(TestAccount account)
{
    TQ_LOCKED;
    if (account.secureKey.empty())
        account.secureKey = HexKey(static_cast<uint64_t>(account.id));
    if (TestAccount* known = impl_->AccountByLogin(account.login))
        *known = std::move(account);
    else
        impl_->accounts.push_back(std::move(account));
}

// Holds for later signalling logons until it is set again; sessions already open are not touched.
void ConferenceTestServer::SetLogonResult(Proto::CONNECT_RESPONSE::Result result, std::string redirectUrl)
{
    TQ_LOCKED;
    impl_->forcedResult = result;
    impl_->redirectUrl = std::move(redirectUrl);
}

void ConferenceTestServer::SetServerVersion(uint32_t version)
{
    TQ_LOCKED;
    impl_->options.serverVersion = version;
}

void ConferenceTestServer::SetSsoMode(bool on)
{
    TQ_LOCKED;
    impl_->ssoMode = on;
}

void ConferenceTestServer::SetSsoAcceptor(SsoAcceptor acceptor)
{
    TQ_LOCKED;
    impl_->ssoAcceptor = std::move(acceptor);
}

// Clients are not told; they see the new groups when they next ask for the list.
void ConferenceTestServer::SetGroups(std::vector<Proto::Group> groups)
{
    TQ_LOCKED;
    impl_->groups = std::move(groups);
}

void ConferenceTestServer::AddDirectoryMember(Proto::Member member)
{
    TQ_LOCKED;
    impl_->directory.push_back(std::move(member));
}

void ConferenceTestServer::SetContactListOrder(Proto::CONTACT_LIST::SortType sortType, bool showNumbers)
{
    TQ_LOCKED;
    impl_->sortType = sortType;
    impl_->showNumbers = showNumbers;
}

void ConferenceTestServer::SetMutualContacts(bool on)
{
    TQ_LOCKED;
    impl_->mutualContacts = on;
}

// Adds a conference or replaces its record, keeping refusals, participants and relay under the
// tag. Connected clients are not told.
void ConferenceTestServer::AddConference(Proto::Conference conference)
{
    TQ_LOCKED;
    // Copied because the record, tag included, is moved away below.
    const std::string tag = conference.tag;
    auto& order = impl_->conferenceOrder;
    if (std::find(order.begin(), order.end(), tag) == order.end())
        order.push_back(tag);
    impl_->conferences[tag].record = std::move(conference);
}

// May be called before the conference is added. It is consulted when joining, so a user already
// inside stays.
void ConferenceTestServer::DenyJoin(const std::string& tag, int64_t userId)
{
    TQ_LOCKED;
    impl_->conferences[tag].denied.insert(userId);
}

// Puts a simulated member into the conference. Those present hear of the member and are then
// offered its streams; later joiners get both from Join. It also works before the conference is
// added.
void ConferenceTestServer::AddRemoteMember(const std::string& tag, Proto::Member member,
                                           std::vector<TestRemoteDevice> devices)
{
    TQ_LOCKED;
    auto& conf = impl_->conferences[tag];
    if (member.order == 0)
        member.order = conf.nextOrder++; // in the order members arrive, as the real ones
    if (member.max_input_bitrate == 0)
        member.max_input_bitrate = Impl::kUnstatedBitrate;
    conf.remotes.push_back(Impl::RemoteMember{std::move(member), std::move(devices), {}});
    // The parameters were moved from, so the stored member is used from here on. ConnectRemote
    // adds its receivers to this very entry.
    auto& remote = conf.remotes.back();
    Proto::Member present = remote.member;
    present.state = Proto::MemberState::InConference;
    for (const size_t p : conf.participants)
    {
        impl_->Send(p, Proto::CHANGE_MEMBER_STATE::Command(present).Serialize());
        for (const auto& d : remote.devices)
            impl_->ConnectRemote(p, conf, remote, d);
    }
}

void ConferenceTestServer::RemoveRemoteMember(const std::string& tag, int64_t id)
{
    TQ_LOCKED;
    impl_->RemoveSimulated(impl_->conferences[tag], id);
}

void ConferenceTestServer::SetMediaAddresses(std::vector<std::string> addresses)
{
    TQ_LOCKED;
    impl_->mediaAddresses = std::move(addresses);
}

void ConferenceTestServer::SetSpeedTestDelay(std::chrono::milliseconds delay)
{
    TQ_LOCKED;
    impl_->speedDelay = delay;
}

size_t ConferenceTestServer::SpeedRepliesHeld() const
{
    TQ_LOCKED;
    return impl_->speedRepliesHeld;
}

// Stored without telling anyone; a client gets it by load_messages.
void ConferenceTestServer::AddStoredMessage(Proto::Message message)
{
    TQ_LOCKED;
    impl_->messages.push_back(std::move(message));
}

void ConferenceTestServer::SetHttpResponse(const std::string& method, const std::string& target,
                                           HttpTestResponse response)
{
    TQ_LOCKED;
    impl_->http[method + " " + target] = std::move(response);
}

// Publishes the three files of an update under one name. The mutex is taken by each
// SetHttpResponse call and not here, which would deadlock.
void ConferenceTestServer::SetUpdateFile(const std::string& name, std::string program, std::string manifest,
                                         std::string signature)
{
    HttpTestResponse file;
    // Shared, so that answering a request copies a pointer and not the whole program.
    file.sharedBody = std::make_shared<const std::string>(std::move(program));
    HttpTestResponse described;
    described.body = std::move(manifest);
    HttpTestResponse sig;
    sig.body = std::move(signature);
    SetHttpResponse("GET", "/update/x64/" + name, std::move(file));
    SetHttpResponse("GET", "/update/x64/" + name + ".manifest", std::move(described));
    SetHttpResponse("GET", "/update/x64/" + name + ".manifest.sig", std::move(sig));
}

// Sends any text as if the service had. The server's own state does not follow it:
// SendUpdateGrants, for one, leaves the account's grants as they are.
void ConferenceTestServer::SendText(size_t connection, std::string text)
{
    TQ_LOCKED;
    impl_->Send(connection, std::move(text));
}

void ConferenceTestServer::SendBinary(size_t connection, std::string data)
{
    TQ_LOCKED;
    impl_->SendBinaryLocked(connection, std::move(data));
}

// Sends one ping at once, also while the regular ones are paused or switched off, and counts it
// like those.
void ConferenceTestServer::SendPing(size_t connection)
{
    TQ_LOCKED;
    ++impl_->conns[connection].pingsSent;
    impl_->Send(connection, Proto::PING::Command().Serialize());
}

void ConferenceTestServer::SendDisconnect(size_t connection)
{
    SendText(connection, Proto::DISCONNECT::Command().Serialize());
}

void ConferenceTestServer::SendChangeServer(size_t connection, const std::string& url)
{
    SendText(connection, Proto::CHANGE_SERVER::Command(url).Serialize());
}

void ConferenceTestServer::SendUpdateGrants(size_t connection, uint32_t grants)
{
    SendText(connection, Proto::UPDATE_GRANTS::Command(grants).Serialize());
}

void ConferenceTestServer::SendChangeContactState(size_t connection, int64_t id, Proto::MemberState state)
{
    SendText(connection, Proto::CHANGE_CONTACT_STATE::Command(id, state).Serialize());
}

// Tells the users concerned that a conference begins: the founder and the members, or, when no
// members are listed, everybody logged on. A session already in the conference is left out.
void ConferenceTestServer::ScheduleConnect(const std::string& tag, uint64_t timeLimit)
{
    TQ_LOCKED;
    const auto it = impl_->conferences.find(tag);
    if (it == impl_->conferences.end() || it->second.record.tag != tag)
        return;
    const Proto::Conference& record = it->second.record;
    std::set<int64_t> invited = Impl::Concerned(record);
    if (record.members.empty())
        for (const auto& [c, conn] : impl_->conns)
            if (conn.loggedOn && !conn.closed && conn.channel == ChannelKind::Signalling)
                invited.insert(conn.userId);
    const std::string text = Proto::SCHEDULE_CONNECT::Command(tag, record.name, timeLimit).Serialize();
    for (const int64_t user : invited)
        for (const size_t s : impl_->Sessions(user))
            if (impl_->conns[s].conference != tag)
                impl_->Send(s, text);
}

// Only tells the participants. They stay in the conference on the server's side until their
// clients leave or close.
void ConferenceTestServer::EndConference(const std::string& tag)
{
    TQ_LOCKED;
    const auto it = impl_->conferences.find(tag);
    if (it == impl_->conferences.end())
        return;
    for (const size_t p : it->second.participants)
        impl_->Send(p, Proto::DISCONNECT_FROM_CONFERENCE::Command().Serialize());
}

void ConferenceTestServer::Close(size_t connection, int code)
{
    impl_->ws->SendClose(connection, code);
}

void ConferenceTestServer::DropTcp(size_t connection, bool reset)
{
    impl_->ws->DropTcp(connection, reset);
}

void ConferenceTestServer::PausePings(bool paused)
{
    TQ_LOCKED;
    impl_->pingsPaused = paused;
}

// Affects streams offered from now on; offers already made keep their address.
void ConferenceTestServer::SetMediaHost(std::string host)
{
    TQ_LOCKED;
    impl_->options.mediaHost = std::move(host);
}

// Sets the choice in two places: here for the client's disconnect command, and in the transport
// for close frames.
void ConferenceTestServer::SetAnswerClose(bool answer)
{
    {
        TQ_LOCKED;
        impl_->answerClose = answer;
    }
    impl_->ws->SetAnswerClose(answer);
}

// Releasing sends the kept answers in the order they came and lets later ones through directly.
void ConferenceTestServer::HoldCallAnswers(bool held)
{
    TQ_LOCKED;
    impl_->callAnswersHeld = held;
    if (held)
        return;
    // Moved out and then cleared, because a moved-from vector may hold anything; the clear makes
    // CallAnswersHeld return 0.
    auto answers = std::move(impl_->heldCallAnswers);
    impl_->heldCallAnswers.clear();
    for (auto& [c, text] : answers)
        impl_->Send(c, std::move(text));
}

size_t ConferenceTestServer::CallAnswersHeld() const
{
    TQ_LOCKED;
    return impl_->heldCallAnswers.size();
}

size_t ConferenceTestServer::ConnectionCount() const
{
    return impl_->ws->ConnectionCount();
}

// Forms the whole body of a getter whose parameter is named `connection`. The value is copied out
// before the lock is released, and an unknown connection gives the fallback instead of a new
// entry.
#define TQ_CONN_FIELD(expr, fallback)                 \
    TQ_LOCKED;                                        \
    const auto it = impl_->conns.find(connection);    \
    if (it == impl_->conns.end())                     \
        return fallback;                              \
    const auto& conn = it->second;                    \
    return expr

ChannelKind ConferenceTestServer::Channel(size_t connection) const
{
    TQ_CONN_FIELD(conn.channel, ChannelKind::None);
}

bool ConferenceTestServer::LoggedOn(size_t connection) const
{
    TQ_CONN_FIELD(conn.loggedOn, false);
}

bool ConferenceTestServer::Secure(size_t connection) const
{
    return impl_->ws->Secure(connection);
}

bool ConferenceTestServer::Closed(size_t connection) const
{
    return impl_->ws->Closed(connection);
}

int64_t ConferenceTestServer::UserOf(size_t connection) const
{
    TQ_CONN_FIELD(conn.userId, int64_t{0});
}

std::optional<size_t> ConferenceTestServer::SessionOf(int64_t userId) const
{
    TQ_LOCKED;
    return impl_->Session(userId);
}

// A copy of the record so far, so the caller can go through it while the server continues.
std::vector<TrafficRecord> ConferenceTestServer::Traffic(size_t connection) const
{
    TQ_CONN_FIELD(conn.traffic, std::vector<TrafficRecord>{});
}

namespace
{

// Picks texts of one direction, oldest first. With anyType the type is ignored; binary messages
// are left out in either case.
std::vector<std::string> Texts(const std::vector<TrafficRecord>& traffic, bool fromClient, CommandType type,
                               bool anyType)
{
    std::vector<std::string> out;
    for (const auto& r : traffic)
        if (r.text && r.fromClient == fromClient && (anyType || Proto::GetCommandType(r.data) == type))
            out.push_back(r.data);
    return out;
}

} // namespace

// Received and Sent are meant from the server's side: received is what the client sent.
std::vector<std::string> ConferenceTestServer::Received(size_t connection) const
{
    return Texts(Traffic(connection), true, CommandType::Unknown, true);
}

std::vector<std::string> ConferenceTestServer::Sent(size_t connection) const
{
    return Texts(Traffic(connection), false, CommandType::Unknown, true);
}

std::vector<std::string> ConferenceTestServer::Received(size_t connection, CommandType type) const
{
    return Texts(Traffic(connection), true, type, false);
}

std::vector<std::string> ConferenceTestServer::Sent(size_t connection, CommandType type) const
{
    return Texts(Traffic(connection), false, type, false);
}

size_t ConferenceTestServer::BinaryReceived(size_t connection) const
{
    TQ_CONN_FIELD(conn.binaryReceived, size_t{0});
}

uint64_t ConferenceTestServer::PingsSent(size_t connection) const
{
    TQ_CONN_FIELD(conn.pingsSent, uint64_t{0});
}

uint64_t ConferenceTestServer::PingsAnswered(size_t connection) const
{
    TQ_CONN_FIELD(conn.pingsAnswered, uint64_t{0});
}

#undef TQ_CONN_FIELD

std::vector<HttpTestRequest> ConferenceTestServer::HttpRequests() const
{
    TQ_LOCKED;
    return impl_->httpRequests;
}

std::vector<Proto::Message> ConferenceTestServer::StoredMessages() const
{
    TQ_LOCKED;
    return impl_->messages;
}

// A copy, as a pointer into the accounts could go stale once the lock is released.
std::optional<TestAccount> ConferenceTestServer::Account(int64_t id) const
{
    TQ_LOCKED;
    for (const auto& a : impl_->accounts)
        if (a.id == id)
            return a;
    return std::nullopt;
}

// User ids in the order of joining; simulated members are not among them. An unknown tag gives an
// empty list.
std::vector<int64_t> ConferenceTestServer::Participants(const std::string& tag) const
{
    TQ_LOCKED;
    std::vector<int64_t> out;
    const auto it = impl_->conferences.find(tag);
    if (it != impl_->conferences.end())
        for (const size_t p : it->second.participants)
            out.push_back(impl_->conns.at(p).userId);
    return out;
}

// Creates the entry and the relay if need be, so a relay can be prepared before the conference.
// The reference is used without the lock and ends when a client deletes the conference.
TestMediaRelay& ConferenceTestServer::Relay(const std::string& tag)
{
    TQ_LOCKED;
    return impl_->RelayOf(impl_->conferences[tag]);
}

uint16_t ConferenceTestServer::ProbePort()
{
    TQ_LOCKED;
    impl_->EnsureProbes();
    return impl_->responder->Port();
}

uint16_t ConferenceTestServer::SilentPort()
{
    TQ_LOCKED;
    impl_->EnsureProbes();
    return impl_->silent->Port();
}

uint64_t ConferenceTestServer::ProbesAnswered()
{
    TQ_LOCKED;
    impl_->EnsureProbes();
    return impl_->responder->Probes();
}

#undef TQ_LOCKED

// The condition is evaluated without the mutex held, as the conditions below call methods that
// take it. Waiting is tied to the version, so a change made without Touch, such as a setter's,
// does not wake it by itself.
bool ConferenceTestServer::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    return tqtest::WaitForChange(condition, impl_->mutex, impl_->changed, impl_->version, timeout);
}

// Counts from the start of the connection and not from this call. To wait for one more message,
// pass the present number plus one.
bool ConferenceTestServer::WaitForReceived(size_t connection, CommandType type, size_t count,
                                           std::chrono::milliseconds timeout) const
{
    return WaitFor([&] { return Received(connection, type).size() >= count; }, timeout);
}

bool ConferenceTestServer::WaitForSent(size_t connection, CommandType type, size_t count,
                                       std::chrono::milliseconds timeout) const
{
    return WaitFor([&] { return Sent(connection, type).size() >= count; }, timeout);
}

// Direct access to the transport; what is sent through it does not appear in the traffic record.
WsTestServer& ConferenceTestServer::Ws()
{
    return *impl_->ws;
}

} // namespace tqtest
