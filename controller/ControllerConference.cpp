// The conference itself: joining and leaving, the client's own capturers and the remote
// streams, voice activity, the moderator's member actions and the conference member list.
//
//   UI thread: operation --> one command --> SendCommand
//   I/O thread: command --> Parse --> current conference / member list / store notice
//                                 --> one Controller::Event (a copy of what was read)
//
// Threads: the operations run on the UI thread, the On* handlers on the signalling I/O
// thread (see Controller.h).

#include "controller/CallNotice.h"
#include "controller/Controller.h"
#include "controller/IMemberList.h"

#include "proto/CmdChangeMemberState.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdConnectToConferenceResponse.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdDisconnectFromConference.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdRendererDisconnect.h"
#include "proto/CmdRequestMediaAddress.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CmdScheduleConnect.h"
#include "proto/CmdTurnSpeaker.h"
#include "proto/CmdWantSpeak.h"
#include "storage/Storage.h"
#include "transport/URI.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

namespace Controller
{

namespace
{

// Set in the event's conference grants when the member asks for the floor.
constexpr uint32_t kWantSpeakFlag = 1u << 11;

// An exact text comparison with no address parsing, so an empty host is not matched;
// OnDeviceConnect replaces an empty address before it asks MediaHost.
bool IsAnyAddress(std::string_view host)
{
    return host == "0.0.0.0" || host == "::/";
}

} // namespace

// ---- outgoing -----------------------------------------------------------------------------

void Controller::CreateCapturer(const DeviceValues& d)
{
    // OnDeviceParams reads this same command type, and the id and ssrc it finds there go into the
    // event's DeviceValues.
    const Proto::DEVICE_PARAMS::Command command(0, 0, d.device_type, d.ord, d.name, d.metadata, d.resolution,
                                                d.color_space);
    SendCommand(command.Serialize());
}

// Takes device_id and author_ssrc from the values OnDeviceParams reported, but the client id from
// myClientId_ and not from d.client_id, so the request is made in our own name whatever the caller
// filled in.
void Controller::ConnectCapturer(const DeviceValues& d)
{
    const Proto::DEVICE_CONNECT::Command command(Proto::DEVICE_CONNECT::ConnectType::Capturer, d.device_type,
                                                 d.device_id, myClientId_.load(), d.metadata, 0, d.author_ssrc, {},
                                                 0, d.name, d.resolution, d.color_space, d.video_codec, d.audio_codec,
                                                 false, {});
    SendCommand(command.Serialize());
}

void Controller::DeleteCapturer(uint32_t deviceId)
{
    // The device is named by id alone, with the type left Undefined. DisconnectFromConference
    // builds the same command for each device of ours.
    SendCommand(Proto::DEVICE_DISCONNECT::Command(Proto::DeviceType::Undefined, deviceId, 0).Serialize());
}

void Controller::ConnectRenderer(uint32_t deviceId, uint32_t ssrc)
{
    SendCommand(Proto::RENDERER_CONNECT::Command(deviceId, ssrc).Serialize());
}

// A remote stream is named by the pair of device id and ssrc. DisconnectFromConference passes
// receiver_ssrc in this place, not the author's.
void Controller::DisconnectRenderer(uint32_t deviceId, uint32_t ssrc)
{
    SendCommand(Proto::RENDERER_DISCONNECT::Command(deviceId, ssrc).Serialize());
}

void Controller::ChangeResolution(uint32_t deviceId, uint32_t resolution)
{
    SendCommand(Proto::RESOLUTION_CHANGE::Command(deviceId, resolution).Serialize());
}

void Controller::MicrophoneActive(uint32_t deviceId, Proto::MICROPHONE_ACTIVE::ActiveType type)
{
    // The client id is filled in here, so a caller can report activity only for this client.
    SendCommand(Proto::MICROPHONE_ACTIVE::Command(type, deviceId, myClientId_.load()).Serialize());
}

void Controller::ConnectToConference(const Proto::Conference& conference, bool hasCamera, bool hasMicrophone,
                                     bool hasDemonstration)
{
    // Read once, so the test and the log line speak of the same state. The test relies on the
    // numeric order of State: a value placed below Ready is refused, so moving enumerators changes
    // who may join.
    const State state = state_.load();
    if (static_cast<int32_t>(state) < static_cast<int32_t>(State::Ready))
    {
        error_->error("Controller::ConnectToConference can't work in state {0}", toString(state));
        return;
    }
    {
        // Stored before the request goes out, because the answer arrives on the other thread.
        // OnConnectToConferenceResponse overwrites only some of the fields and falls back on this
        // tag when a refusal carries none. The lock is released before SendCommand.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        currentConference_ = conference;
    }
    const Proto::CONNECT_TO_CONFERENCE_REQUEST::Command request(conference.tag, conference.connect_members, hasCamera,
                                                                hasMicrophone, hasDemonstration);
    SendCommand(request.Serialize());
}

// Leaves without waiting for an answer: the commands go out, the call bookkeeping is taken over,
// the closing notices are stored, and only then are the conference and the state reset and
// ConferenceLeft raised. The caller supplies the streams, since the controller keeps no list of
// them here.
void Controller::DisconnectFromConference(std::vector<DeviceValues> ownDevices,
                                          std::vector<DeviceValues> remoteStreams)
{
    // What we receive stops first, then what we send, and the conference goes last, so
    // the server never keeps a stream running for a member who has already left.
    for (const DeviceValues& stream : remoteStreams)
        SendCommand(Proto::RENDERER_DISCONNECT::Command(stream.device_id, stream.receiver_ssrc).Serialize());
    for (const DeviceValues& device : ownDevices)
        SendCommand(Proto::DEVICE_DISCONNECT::Command(Proto::DeviceType::Undefined, device.device_id, 0).Serialize());
    SendCommand(Proto::DISCONNECT_FROM_CONFERENCE::Command().Serialize());

    Proto::Conference left;
    std::vector<int64_t> partners;
    {
        // Everything the notices need is copied out under the lock, so that storage is not called
        // while it is held. The swap with an empty vector also empties callPartners_, so the next
        // conference does not inherit these partners.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        left = currentConference_;
        partners.swap(callPartners_);
        // A call taken meanwhile that was not brought into this conference ends with it.
        acceptedCalls_.clear();
    }
    if (storage_)
    {
        // Measured on the controller's clock: a changed wall clock cannot make a call
        // last a negative or an absurd time. Never joined: no time at all.
        const int64_t start = conferenceStart_.exchange(0);
        // Stays 0 when no join was recorded. The start is read and zeroed in one atomic step, so a
        // second leave finds 0 and cannot count the same time again.
        int64_t duration = 0;
        if (start != 0)
        {
            // The start is held as a bare tick count, so it is rebuilt as a time point of the same
            // clock and the same duration type as in OnConnectToConferenceResponse. The cast to
            // seconds cuts off the fraction: 90.9 seconds become 90.
            const auto elapsed = clock_.Now() - Clock::time_point(Clock::time_point::duration(start));
            duration = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        }
        // One notice in the chat of each call the conference was, as after a call of two; a
        // conference that was no call keeps it in its own chat.
        if (partners.empty())
            partners.push_back(0);
        // With partners 12 and 15 and 90 seconds, two notices are stored, each with duration 90.
        // With no partners the 0 pushed above gives exactly one notice, with partner id 0.
        for (const int64_t partner : partners)
            StoreConferenceNotice(left, false, partner, duration);
    }
    // The exchange above runs only when there is a storage, so without one this line is what
    // clears the start.
    conferenceStart_ = 0;
    {
        // Cleared only after the copy in left was taken; the notices and the event below work from
        // that copy.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        currentConference_.Clear();
    }
    // Only a joined conference goes back to Ready. Any other state is kept, so a leave cannot lift
    // a client that is below Ready up to it.
    if (state_.load() == State::Conferencing)
        ChangeState(State::Ready);

    // Raised whatever the state was, with the id from the copy because currentConference_ is
    // already empty.
    Event event(Event::ConferenceLeft);
    event.value = left.id;
    RaiseEvent(event);
}

void Controller::SendMemberAction(const std::vector<int64_t>& memberIds, Proto::MEMBER_ACTION::Action action,
                                  uint32_t grants)
{
    SendCommand(Proto::MEMBER_ACTION::Command(memberIds, action, grants).Serialize());
}

// Uses the constructor that carries a result in place of an action. OnMemberAction looks at the
// result before the action, so such an answer is not taken for a new request.
void Controller::SendMemberActionResult(int64_t actorId, Proto::MEMBER_ACTION::Result result)
{
    // The answer names the member who asked, as the request named its targets.
    SendCommand(Proto::MEMBER_ACTION::Command(actorId, result).Serialize());
}

void Controller::SendTurnSpeaker()
{
    SendCommand(Proto::TURN_SPEAKER::Command().Serialize());
}

void Controller::SendWantSpeak()
{
    SendCommand(Proto::WANT_SPEAK::Command().Serialize());
}

void Controller::RequestMediaAddresses()
{
    // The list is read in OnMediaAddressesList, which raises one event for each usable address and
    // then MediaAddressesDone.
    SendCommand(Proto::REQUEST_MEDIA_ADDRESSES::Command().Serialize());
}

// ---- notices ------------------------------------------------------------------------------

void Controller::NoteAcceptedCall(int64_t id, bool ours)
{
    // Id 0 stands for no call partner in the notices, so it is never recorded as a call. This
    // method and the two below take no lock themselves, while the rest of this code touches
    // acceptedCalls_ under sessionMutex_; the caller is expected to hold it.
    if (id == 0)
        return;
    // Dropping first keeps one entry for each id. A call noted again starts over with an empty
    // tag, which unties it from any conference it was to lead into.
    DropAcceptedCall(id);
    acceptedCalls_.push_back(AcceptedCall{id, {}, ours});
}

void Controller::DropAcceptedCall(int64_t id)
{
    // An id that is not in the list is no error; nothing is erased.
    std::erase_if(acceptedCalls_, [id](const AcceptedCall& call) { return call.id == id; });
}

// Ties an accepted call to the conference it leads into. Call 7 with tag "abc" becomes a partner
// at once if the user is already in "abc"; otherwise it waits with that tag until
// OnConnectToConferenceResponse compares it with the tag joined. An unknown id is ignored.
void Controller::LeadAcceptedCall(int64_t id, std::string_view tag)
{
    const auto call =
        std::find_if(acceptedCalls_.begin(), acceptedCalls_.end(), [id](const AcceptedCall& c) { return c.id == id; });
    if (call == acceptedCalls_.end())
        return;
    // An empty tag is ruled out explicitly, since it would otherwise equal the tag of a conference
    // that has none.
    if (state_.load() == State::Conferencing && !tag.empty() && currentConference_.tag == tag)
    {
        // Taken into the conference the user is in: it is that conference's call from now on.
        if (std::find(callPartners_.begin(), callPartners_.end(), id) == callPartners_.end())
            callPartners_.push_back(id);
        // The erase invalidates the iterator, so the method must return here and not fall through
        // to the assignment below.
        acceptedCalls_.erase(call);
        return;
    }
    // A later tag for the same call replaces the earlier one.
    call->tag = tag;
}

// Needs storage_ to be set; both callers test it first. It works on the conference passed in, not
// on currentConference_, so it needs no lock. The duration is used only when joined is false.
void Controller::StoreConferenceNotice(const Proto::Conference& conference, bool joined, int64_t partnerId,
                                       int64_t durationSeconds)
{
    // The notice is JSON text. A start carries no duration; an end after 90 seconds finishes with
    // "duration":90}. The number goes in bare, so nothing needs escaping.
    std::string text = R"({"type":"system_notice","event":"call_start"})";
    if (!joined)
        text = R"({"type":"system_notice","event":"call_ended","duration":)" + std::to_string(durationSeconds) + "}";
    Proto::Message notice =
        MakeCallNotice(partnerId, conference.tag, conference.name, Proto::CallResult::Started, std::move(text));
    // The 64-bit count is narrowed by way of uint32_t, which keeps its low 32 bits. Values up to
    // 2147483647 seconds come through unchanged.
    if (!joined)
        notice.call_duration = static_cast<int32_t>(static_cast<uint32_t>(durationSeconds));
    // A failed write is logged and nothing more, so joining or leaving goes on without the notice.
    if (!storage_->AddMessage(notice))
        error_->error("Controller :: The conference notice could not be stored (tag: {0}, event: {1})",
                      conference.tag, joined ? "call_start" : "call_ended");
}

// ---- incoming -----------------------------------------------------------------------------

std::string Controller::MediaHost(std::string_view host) const
{
    // An any-address names no host that media could be sent to, so the server's own address takes
    // its place. Every other host is returned as it came, an empty one included.
    if (IsAnyAddress(host))
        return GetDefaultAddress(GetServerAddress());
    return std::string(host);
}

// Completes or undoes what ConnectToConference began. On success the stored conference is filled
// in, its calls are sorted out, the start time is set and the events and the notice follow; on
// refusal the stored conference is dropped.
void Controller::OnConnectToConferenceResponse(std::string_view text)
{
    using Proto::CONNECT_TO_CONFERENCE_RESPONSE::Result;
    Proto::CONNECT_TO_CONFERENCE_RESPONSE::Command response;
    if (!response.Parse(text))
        return;
    system_->info("Controller :: Received connect to conference response (result: {0:d})",
                  static_cast<int32_t>(response.result));
    switch (response.result)
    {
        case Result::Connected:
        {
            // Called outside sessionMutex_, as are the other state changes here; the lock covers
            // only the conference and the call lists.
            ChangeState(State::Conferencing);
            Proto::Conference joined;
            {
                std::lock_guard<std::mutex> lock(sessionMutex_);
                // Only the fields the answer carries are overwritten. The rest, such as
                // connect_members, stays as ConnectToConference stored it.
                currentConference_.id = response.id;
                currentConference_.tag = response.tag;
                currentConference_.founder_id = response.founder_id;
                currentConference_.name = response.name;
                currentConference_.grants = response.grants;
                currentConference_.temp = response.temp;
                // A copy for the notice, which is stored after the lock is gone.
                joined = currentConference_;
                // The calls that lead here are this conference's; any other accepted call
                // did not become a conference, since the user is in this one now.
                callPartners_.clear();
                // With accepted calls 5 (tag "a"), 6 (tag "b") and 7 (no tag yet), joining "a"
                // leaves only 5 in callPartners_. The search keeps an id from being added twice,
                // which would store two closing notices for one partner.
                for (const AcceptedCall& call : acceptedCalls_)
                    if (call.tag == response.tag &&
                        std::find(callPartners_.begin(), callPartners_.end(), call.id) == callPartners_.end())
                        callPartners_.push_back(call.id);
                acceptedCalls_.clear();
            }
            system_->info("Controller :: Successfully connected to conference (tag: {0})", response.tag);
            // Kept as the clock's raw ticks, which DisconnectFromConference turns back into a time
            // point. There 0 means never joined.
            conferenceStart_ = clock_.Now().time_since_epoch().count();
            Event connected(Event::ConferenceConnected);
            // Raised by one for each join, so a receiver can tell events of one stay from those of
            // a later one.
            connected.join = ++joinId_;
            RaiseEvent(connected);
            // A temporary conference gets no start notice. The partner id is 0 here, so a start is
            // stored once for the conference and not once for each call.
            if (!joined.temp && storage_)
                StoreConferenceNotice(joined, true, 0, 0);
            return;
        }
        case Result::NotExists:
        case Result::Denied:
        {
            ChangeState(State::Ready);
            {
                // The refused tag must be worked out before Clear empties the conference. If the
                // answer has no tag and the stored one is "x", the accepted calls tagged "x" are
                // dropped and those tagged "y" stay.
                std::lock_guard<std::mutex> lock(sessionMutex_);
                // The calls that were to lead into it lead nowhere.
                const std::string refused = response.tag.empty() ? currentConference_.tag : response.tag;
                std::erase_if(acceptedCalls_, [&](const AcceptedCall& call) { return call.tag == refused; });
                currentConference_.Clear();
            }
            RaiseEvent(Event(response.result == Result::NotExists ? Event::ConferenceNotExists
                                                                   : Event::ConferenceDenied));
            return;
        }
        // Any other result is only logged: state, stored conference and accepted calls stay as
        // they were, and no event is raised.
        default:
            return;
    }
}

void Controller::OnDisconnectFromConference()
{
    // Nothing is reset here. State, conference and notices are dealt with when
    // DisconnectFromConference is called, and outside a conference the message has no effect
    // beyond the log.
    system_->info("Controller :: Received disconnect from conference");
    // Leaving is the main window's answer to this event, with the streams it holds.
    if (state_.load() == State::Conferencing)
        RaiseEvent(Event(Event::ConferenceEndedByServer));
}

void Controller::OnDeviceParams(std::string_view text)
{
    Proto::DEVICE_PARAMS::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received device params device_type {0:d} id {1:d}",
                  static_cast<int32_t>(command.device_type), command.id);
    // Only a microphone has an event of its own; every other device type is reported as
    // CameraParams, so the receiver has to look at device_type.
    Event event(command.device_type == Proto::DeviceType::Microphone ? Event::MicrophoneParams : Event::CameraParams);
    event.device.device_id = command.id;
    // This is the author_ssrc that ConnectCapturer later sends back with the device id.
    event.device.author_ssrc = command.ssrc;
    event.device.device_type = command.device_type;
    event.device.ord = command.ord;
    event.device.name = command.name;
    event.device.metadata = command.metadata;
    event.device.resolution = command.resolution;
    event.device.color_space = command.color_space;
    RaiseEvent(event);
}

// Turns one command into either a connected event for a device of our own or one for a remote
// stream. Unreadable commands, other connect types and a zero port are turned away before any
// event is built.
void Controller::OnDeviceConnect(std::string_view text)
{
    using Proto::DEVICE_CONNECT::ConnectType;
    Proto::DEVICE_CONNECT::Command command;
    if (!command.Parse(text))
    {
        // What was read before the fault names no endpoint we could trust: media would
        // go to the server's host on whatever port happened to be read.
        error_->error("Controller :: Dropped a device connect that could not be read");
        return;
    }
    system_->info("Controller :: Received device connect (connect_type: {0:d} device_id {1:d}, client_id: {2:d})",
                  static_cast<int32_t>(command.connect_type), command.device_id, command.client_id);
    if (command.connect_type != ConnectType::Capturer && command.connect_type != ConnectType::Renderer)
        return;
    // Port 0 names no endpoint, so a stream started on it could not reach its peer.
    if (command.port == 0)
    {
        error_->error("Controller :: Dropped a device connect without a media port (device_id: {0:d})",
                      command.device_id);
        return;
    }
    // An empty address means the server's own host, just as an any-address does in MediaHost.
    const std::string address =
        command.address.empty() ? GetDefaultAddress(GetServerAddress()) : MediaHost(command.address);

    if (command.connect_type == ConnectType::Capturer)
    {
        // As with the parameters, everything but a microphone is reported as a camera.
        Event event(command.device_type == Proto::DeviceType::Microphone ? Event::MicrophoneConnected
                                                                          : Event::CameraConnected);
        DeviceValues& d = event.device;
        d.device_type = command.device_type;
        d.device_id = command.device_id;
        d.client_id = command.client_id;
        d.author_ssrc = command.author_ssrc;
        d.color_space = command.color_space;
        d.name = command.name;
        d.resolution = command.resolution;
        d.address = address;
        d.port = command.port;
        d.my = command.my;
        d.metadata = command.metadata;
        {
            // Our own streams are keyed with the session's key, never with one a
            // single command carries.
            std::lock_guard<std::mutex> lock(sessionMutex_);
            d.secure_key = secureKey_;
        }
        RaiseEvent(event);
        return;
    }

    // Remote streams share one event type whatever the device, so the receiver tells camera from
    // microphone by device_type.
    Event event(Event::RemoteDeviceConnected);
    DeviceValues& d = event.device;
    d.device_type = command.device_type;
    d.device_id = command.device_id;
    d.client_id = command.client_id;
    d.metadata = command.metadata;
    // Has to be kept by the receiver of the event: DisconnectFromConference needs it with the
    // device id to stop the stream.
    d.receiver_ssrc = command.receiver_ssrc;
    d.author_ssrc = command.author_ssrc;
    d.port = command.port;
    d.name = command.name;
    d.resolution = command.resolution;
    d.my = command.my;
    d.address = address;
    // Unlike our own streams, a remote one takes the key from its command and not secureKey_.
    d.secure_key = command.secure_key;
    RaiseEvent(event);
}

void Controller::OnDeviceDisconnect(std::string_view text)
{
    Proto::DEVICE_DISCONNECT::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received disconnect device (device_id: {0:d}), client_id: {1:d})", command.device_id,
                  command.client_id);
    // There is no filter on the client id here; it is passed on with the device id so that the
    // receiver can find the stream.
    Event event(Event::RemoteDeviceDisconnected);
    event.device.device_type = command.type;
    event.device.device_id = command.device_id;
    event.device.client_id = command.client_id;
    RaiseEvent(event);
}

void Controller::OnResolutionChange(std::string_view text)
{
    Proto::RESOLUTION_CHANGE::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received resolution changed (device_id: {0:d}, resolution: {1:d})", command.id,
                  command.resolution);
    Event event(Event::RemoteResolutionChanged);
    event.device.device_id = command.id;
    event.device.resolution = command.resolution;
    RaiseEvent(event);
}

void Controller::OnMicrophoneActive(std::string_view text)
{
    Proto::MICROPHONE_ACTIVE::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received microphone active (client_id: {0:d}, device_id: {1:d}, value: {2:d})",
                  command.client_id, command.device_id, static_cast<int32_t>(command.active_type));
    Event event(Event::SpeakerChanged);
    event.device.client_id = command.client_id;
    event.device.device_id = command.device_id;
    // The activity type travels as a plain integer, so the receiver has to turn it back into an
    // ActiveType.
    event.value = static_cast<int32_t>(command.active_type);
    RaiseEvent(event);
}

void Controller::OnChangeMemberState(std::string_view text)
{
    // Read into a local once, so the null test and the calls below use the same pointer. Without a
    // list the message is dropped unparsed and no member events are raised.
    IMemberList* list = memberList_;
    if (!list)
        return;
    Proto::CHANGE_MEMBER_STATE::Command command;
    if (!command.Parse(text))
        return;

    // Held over the whole batch, events included: the panel redraws from a list that
    // matches the events it has been told of.
    std::lock_guard<std::recursive_mutex> lock(list->GetItemsMutex());
    // A batch with one new member, one known member and one who left raises MemberJoined,
    // MemberLeft and a single MembersChanged. The mutex is recursive, so code called from here on
    // this thread may lock it again.
    for (const Proto::Member& member : command.members)
    {
        system_->info("Controller :: Received changed member state (member_id: {0}, state: {1:d})", member.id,
                      static_cast<int32_t>(member.state));
        if (member.state == Proto::MemberState::InConference)
        {
            // Must be asked before UpdateItem touches the list. A member already in it is only
            // updated, with no second MemberJoined; the change is covered by MembersChanged.
            if (!list->ExistsMember(member.id))
            {
                Event event(Event::MemberJoined);
                event.value = member.id;
                event.text = member.name;
                event.device.device_type = Proto::DeviceType::Camera;
                // Someone who joins without a camera has no picture to show, so the avatar is
                // asked for.
                event.device.show_avatar = !member.has_camera;
                RaiseEvent(event);
            }
            list->UpdateItem(member);
        }
        else
        {
            // Every state other than InConference counts as gone. MemberLeft is raised even if the
            // id was not in the list, so receivers must cope with an unknown one.
            list->DeleteItem(member.id);
            Event event(Event::MemberLeft);
            event.value = member.id;
            RaiseEvent(event);
        }
    }
    // Raised once for the whole batch, even an empty one, and still under the list's lock.
    RaiseEvent(Event(Event::MembersChanged));
}

void Controller::OnMemberAction(std::string_view text)
{
    using Proto::MEMBER_ACTION::Action;
    using Proto::MEMBER_ACTION::Result;
    Proto::MEMBER_ACTION::Command command;
    if (!command.Parse(text))
        return;

    Event::Type type = Event::Undefined;
    // The result is looked at first and the action only when the result is none of the four named
    // here. A Busy answer to a TurnCamera request thus becomes ActionBusy, not a new
    // TurnCameraRequest.
    switch (command.result)
    {
        case Result::NotAllowed:
            // Returns at once, so this event carries neither the actor's id nor a name, unlike the
            // others.
            RaiseEvent(Event(Event::ManagingDenied));
            return;
        case Result::Granted:
            type = Event::RemoteControlGranted;
            break;
        case Result::Rejected:
            type = Event::ActionRejected;
            break;
        case Result::Busy:
            type = Event::ActionBusy;
            break;
        default:
            switch (command.action)
            {
                case Action::TurnCamera:
                    type = Event::TurnCameraRequest;
                    break;
                case Action::TurnMicrophone:
                    type = Event::TurnMicrophoneRequest;
                    break;
                case Action::TurnDemonstration:
                    type = Event::TurnDemonstrationRequest;
                    break;
                case Action::TurnSpeaker:
                    type = Event::HandRequest;
                    break;
                case Action::RemoteControlRequest:
                    type = Event::RemoteControlOn;
                    break;
                case Action::RemoteControlEnd:
                    type = Event::RemoteControlOff;
                    break;
                case Action::MuteMicrophone:
                    type = Event::MuteMicrophone;
                    break;
                case Action::Remove:
                    type = Event::RemovedFromConference;
                    break;
                default:
                    type = Event::Undefined; // the main window ignores it
                    break;
            }
            break;
    }
    // An unrecognised action comes through here as well and is raised with type Undefined.
    Event event(type);
    event.value = command.actor_id;
    event.text = command.actor_name;
    RaiseEvent(event);
}

void Controller::OnWantSpeak(std::string_view text)
{
    Proto::WANT_SPEAK::Command command;
    if (!command.Parse(text))
        return;
    Event event(Event::WantSpeak);
    event.value = command.user_id;
    event.text = command.user_name;
    // The grants field serves only to carry the yes or no: bit 11, value 2048, when the member
    // asks for the floor and 0 when the request is withdrawn.
    event.conference.grants = command.is_speak ? kWantSpeakFlag : 0;
    RaiseEvent(event);
}

void Controller::OnScheduleConnect(std::string_view text)
{
    Proto::SCHEDULE_CONNECT::Command command;
    if (!command.Parse(text))
        return;
    // The event's conference is only a carrier for the announced tag, name and time limit;
    // currentConference_ is left alone and nothing is joined here.
    Event event(Event::ScheduleConnect);
    event.conference.tag = command.tag;
    event.conference.name = command.name;
    event.conference.duration = command.time_limit;
    RaiseEvent(event);
}

void Controller::OnMediaAddressesList(std::string_view text)
{
    Proto::MEDIA_ADDRESSES_LIST::Command command;
    if (!command.Parse(text))
        return;
    for (const std::string& entry : command.addresses)
    {
        std::string scheme;
        std::string host;
        std::string port;
        Transport::ParseURI(entry, scheme, host, port);
        // The comparison is exact and case-sensitive. Entries of another scheme, or with none, are
        // passed over and the loop goes on.
        if (scheme != "rtp")
            continue;
        Event event(Event::MediaAddress);
        event.text = MediaHost(host);
        // strtol reads the leading digits and gives 0 for an empty or non-numeric port, so "5004"
        // becomes 5004 and a missing port reaches the receiver as 0.
        event.value = static_cast<int32_t>(std::strtol(port.c_str(), nullptr, 10));
        RaiseEvent(event);
    }
    // Raised even when no entry was usable, so a receiver collecting addresses can rely on it as
    // the end of the list.
    RaiseEvent(Event(Event::MediaAddressesDone));
}

} // namespace Controller
