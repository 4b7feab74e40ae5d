// The directory and the chat: contact, group and conference lists into the local store,
// directory searches, calls with their notices, and the message exchange.
//
//   UI thread: operation --> one command --> SendCommand
//   I/O thread: contact_list --routing 1--> store          group_list --> store (one step)
//                            --routing 2--> contact-list handler (a search result)
//               call_request / call_response --> notice in the store --> Controller::Event
//               delivery_messages --> store --> contacts_update for unknown authors
//
// Every store write is checked: a failed one is logged and what would follow from it
// (asking for the authors, the event of a stored notice) is not done as if it had worked.
//
// Threads: the operations run on the UI thread, the On* handlers on the signalling I/O
// thread; AddContact runs on both (see Controller.h).

#include "controller/CallNotice.h"
#include "controller/Controller.h"

#include "app/RandomString.h"
#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdChangeContactState.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConferencesList.h"
#include "proto/CmdContactList.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdGroupList.h"
#include "proto/CmdGroupUpdateRequest.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdLoadMessages.h"
#include "proto/CmdSearchContact.h"
#include "proto/CmdSendConnectToConference.h"
#include "storage/Storage.h"

#include <spdlog/spdlog.h>

#include <unordered_set>
#include <utility>

namespace Controller
{

namespace
{

constexpr int kRouteToStore = 1;
constexpr int kRouteToSearch = 2;
constexpr std::string_view kOwnContactListQuery = "==UPDATE==";
// Letters of the tag of a temporary conference: whoever knows the tag may join.
constexpr uint64_t kTempTagLength = 10;

struct NoticeKind
{
    std::string_view event;
    Proto::CallResult result;
};

// The notice of our own answer to a call.
NoticeKind OwnAnswerNotice(Proto::CALL_RESPONSE::Type type)
{
    using Proto::CallResult;
    using Type = Proto::CALL_RESPONSE::Type;
    switch (type)
    {
        case Type::Offline:
            return {"subscriber_offline", CallResult::Offline};
        case Type::Accepted:
            return {"call_start", CallResult::Started};
        case Type::Rejected:
            return {"you_reject_call", CallResult::Rejected};
        case Type::Busy:
            return {"subscriber_busy", CallResult::Busy};
        case Type::NoAnswer:
            return {"missed_call", CallResult::Missed};
        default:
            return {"", CallResult::Undefined};
    }
}

// The notice of the callee's answer to our call (types 3 to 6 only).
NoticeKind ReceivedAnswerNotice(Proto::CALL_RESPONSE::Type type)
{
    using Proto::CallResult;
    using Type = Proto::CALL_RESPONSE::Type;
    switch (type)
    {
        case Type::Accepted:
            return {"call_start", CallResult::Started};
        case Type::Rejected:
            return {"subscriber_reject_call", CallResult::Rejected};
        case Type::Busy:
            return {"subscriber_busy", CallResult::Busy};
        default:
            return {"subscriber_answer_timeout", CallResult::Missed};
    }
}

} // namespace

// ---- outgoing -----------------------------------------------------------------------------

void Controller::CallRequest(CallValues call)
{
    using Type = Proto::CALL_REQUEST::Type;
    // Read from the store before the session lock is taken: the store's writers hold its own
    // lock while they tell their receivers.
    Callee placed;
    if (call.call_type == Type::Invocation)
        placed = Callee(call.name, storage_);
    {
        // Before the command leaves: an answer that crosses our cancel finds no call of ours.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (call.call_type == Type::Invocation)
            placedCall_ = std::move(placed);
        else if (call.call_type == Type::Cancel && call.name == placedCall_.Name())
        {
            // A call of ours that was accepted and not brought into a conference yet ends too.
            // A cancel that names someone else answers an earlier callee's late acceptance and
            // leaves the call that rings now as it is.
            placedCall_ = {};
            std::erase_if(acceptedCalls_, [](const AcceptedCall& c) { return c.ours; });
        }
    }
    SendCommand(Proto::CALL_REQUEST::Command(call.name, 0, 0, call.call_type, 0).Serialize());
}

void Controller::CallResponse(CallValues call)
{
    using Type = Proto::CALL_RESPONSE::Type;
    SendCommand(Proto::CALL_RESPONSE::Command(call.id, call.connection_id, {}, call.answer_type, 0).Serialize());

    const NoticeKind notice = OwnAnswerNotice(call.answer_type);
    Proto::Conference current;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        // A call taken leads to the conference the caller brings us into; any other answer
        // ends the call with the caller, and leaves the current conference's calls as they are.
        if (call.answer_type == Type::Accepted)
            NoteAcceptedCall(call.id, false);
        else
            DropAcceptedCall(call.id);
        current = currentConference_;
    }
    if (!storage_)
        return;
    StoreCallNotice(call.id, notice.event, notice.result, current.tag, current.name);
}

void Controller::AddContact(int64_t clientId)
{
    if (clientId == 0)
    {
        error_->critical("Controller::AddContact() clientId == 0");
        return;
    }
    SendCommand(Proto::CONTACTS_UPDATE::Command(Proto::CONTACTS_UPDATE::Action::Add, clientId).Serialize());
}

void Controller::DeleteContact(int64_t clientId)
{
    SendCommand(Proto::CONTACTS_UPDATE::Command(Proto::CONTACTS_UPDATE::Action::Delete, clientId).Serialize());
}

void Controller::CreateConference(const Proto::Conference& conference)
{
    using Proto::CONFERENCE_UPDATE_REQUEST::Action;
    SendCommand(Proto::CONFERENCE_UPDATE_REQUEST::Command(Action::Create, conference).Serialize());
}

void Controller::EditConference(const Proto::Conference& conference)
{
    using Proto::CONFERENCE_UPDATE_REQUEST::Action;
    SendCommand(Proto::CONFERENCE_UPDATE_REQUEST::Command(Action::Edit, conference).Serialize());
}

void Controller::DeleteConference(int64_t conferenceId)
{
    using Proto::CONFERENCE_UPDATE_REQUEST::Action;
    SendCommand(Proto::CONFERENCE_UPDATE_REQUEST::Command(Action::Delete, Proto::Conference(conferenceId)).Serialize());
}

void Controller::AddMeToConference(std::string_view tag, std::string_view /*password*/)
{
    // The conference record has no place for a password: the tag alone asks to join.
    using Proto::CONFERENCE_UPDATE_REQUEST::Action;
    SendCommand(Proto::CONFERENCE_UPDATE_REQUEST::Command(Action::AddMe, Proto::Conference(tag)).Serialize());
}

void Controller::DeleteMeFromConference(int64_t conferenceId)
{
    using Proto::CONFERENCE_UPDATE_REQUEST::Action;
    SendCommand(
        Proto::CONFERENCE_UPDATE_REQUEST::Command(Action::DeleteMe, Proto::Conference(conferenceId)).Serialize());
}

void Controller::CreateTempConference()
{
    const std::string tag = Common::RandomString(kTempTagLength);
    {
        // Made for the calls of ours just accepted: they lead into it.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        for (AcceptedCall& call : acceptedCalls_)
            if (call.ours && call.tag.empty())
                call.tag = tag;
    }
    SendCommand(Proto::CREATE_TEMP_CONFERENCE::Command(tag).Serialize());
}

void Controller::SendConnectToConference(std::string_view tag, int64_t connecterId, uint32_t connecterConnectionId,
                                         uint32_t flags)
{
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        LeadAcceptedCall(connecterId, tag);
    }
    SendCommand(
        Proto::SEND_CONNECT_TO_CONFERENCE::Command(tag, connecterId, connecterConnectionId, flags).Serialize());
}

void Controller::AddMeToGroup(std::string_view tag, std::string_view password)
{
    using Proto::GROUP_UPDATE_REQUEST::Action;
    SendCommand(Proto::GROUP_UPDATE_REQUEST::Command(Action::AddMe, Proto::Group(tag, password)).Serialize());
}

void Controller::UpdateGroupList()
{
    SendCommand(Proto::GROUP_LIST::Command().Serialize());
}

void Controller::UpdateContactList()
{
    contactListRouting_ = kRouteToStore;
    SendCommand(Proto::SEARCH_CONTACT::Command(kOwnContactListQuery).Serialize());
}

void Controller::SearchContact(std::string_view query)
{
    // A search typed while the link is down simply finds nothing: it neither closes the
    // link nor leaves the next contact list waiting for a search result.
    if (!webSocket_.IsConnected() || !KeepAliveFresh())
        return;
    contactListRouting_ = kRouteToSearch;
    SendCommand(Proto::SEARCH_CONTACT::Command(query).Serialize());
}

void Controller::UpdateConferencesList()
{
    SendCommand(Proto::CONFERENCES_LIST::Command().Serialize());
}

void Controller::LoadMessages(uint64_t fromDt)
{
    SendCommand(Proto::LOAD_MESSAGES::Command(fromDt).Serialize());
}

void Controller::DeliveryMessages(const std::vector<Proto::Message>& messages)
{
    SendCommand(Proto::DELIVERY_MESSAGES::Command(messages).Serialize());
}

// ---- notices ------------------------------------------------------------------------------

void Controller::StoreCallNotice(int64_t partnerId, std::string_view eventName, Proto::CallResult result,
                                 std::string_view conferenceTag, std::string_view conferenceName)
{
    const Proto::Message notice =
        MakeCallNotice(partnerId, conferenceTag, conferenceName, result,
                       R"({"type":"system_notice","event":")" + std::string(eventName) + "\"}");
    if (!storage_->AddMessage(notice))
    {
        error_->error("Controller :: The call notice could not be stored (event: {0}, partner: {1})", eventName,
                      partnerId);
        return;
    }
    const std::vector<int64_t> absent = storage_->GetAbsentContacts({notice});
    if (!absent.empty())
        AddContact(absent.front());
}

// ---- incoming -----------------------------------------------------------------------------

void Controller::OnContactList(std::string_view text)
{
    Proto::CONTACT_LIST::Command command;
    if (!command.Parse(text))
        return;
    // Taken and reset in one step: a search started while this list is handled waits
    // for the next one.
    const int routing = contactListRouting_.exchange(kRouteToStore);
    if (routing == kRouteToSearch)
    {
        std::shared_lock<std::shared_mutex> lock(handlersMutex_);
        if (contactListHandler_)
            contactListHandler_(command.members);
        return;
    }
    const int64_t me = myClientId_.load();
    for (const Proto::Member& member : command.members)
    {
        if (member.id != me)
            continue;
        std::lock_guard<std::mutex> lock(sessionMutex_);
        myName_ = member.name;
        // An entry without a login must not wipe the one the next logon needs.
        if (!member.login.empty())
            login_ = member.login;
        break;
    }
    // The store keeps the parsed records themselves: read last, they lie together above
    // the parse's freed temporaries, which then go back to the system whole.
    const size_t count = command.members.size();
    if (storage_ && !storage_->UpdateContacts(command.sort_type, command.show_numbers, std::move(command.members)))
        error_->error("Controller :: The contact list could not be stored ({0} members)", count);
}

void Controller::OnGroupList(std::string_view text)
{
    Proto::GROUP_LIST::Command command;
    if (!command.Parse(text))
        return; // a list cut short would replace the whole tree with what was read of it
    if (!storage_)
        return;
    // One transaction: a failure keeps the previous tree whole instead of none at all.
    if (!storage_->ReplaceGroups(command.groups))
        error_->error("Controller :: The group list could not be stored ({0} groups)", command.groups.size());
}

void Controller::OnConferencesList(std::string_view text)
{
    Proto::CONFERENCES_LIST::Command command;
    if (!command.Parse(text))
        return;
    if (storage_ && !storage_->UpdateConferences(command.conferences))
        error_->error("Controller :: The conference list could not be stored ({0} conferences)",
                      command.conferences.size());
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // Outside a conference the current tag is empty and no entry is the current one (a
    // tag-less entry would otherwise become it); a deleted entry never replaces it.
    if (currentConference_.tag.empty())
        return;
    for (const Proto::Conference& conference : command.conferences)
    {
        if (!conference.deleted && conference.tag == currentConference_.tag)
        {
            currentConference_ = conference;
            break;
        }
    }
}

void Controller::OnChangeContactState(std::string_view text)
{
    Proto::CHANGE_CONTACT_STATE::Command command;
    if (!command.Parse(text))
        return;
    if (storage_ && !storage_->ChangeContactState(command.id, command.state))
        error_->error("Controller :: The state of contact {0} could not be stored", command.id);
}

void Controller::OnCallRequest(std::string_view text)
{
    Proto::CALL_REQUEST::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received call request (subscriber_id: {0:d}, type: {1:d})", command.id,
                  static_cast<int32_t>(command.type));
    // The caller becomes a partner only once the call is taken and its conference joined: a
    // call answered busy during a conference must not take the place of the call the
    // conference is. A cancel ends a call we took and were not brought in by yet.
    if (command.type == Proto::CALL_REQUEST::Type::Cancel)
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        DropAcceptedCall(command.id);
    }
    Event event(Event::CallRequest);
    event.call.name = command.name;
    event.call.id = command.id;
    event.call.connection_id = command.connection_id;
    event.call.call_type = command.type;
    event.call.time_limit = command.time_limit;
    RaiseEvent(event);
}

void Controller::OnCallResponse(std::string_view text)
{
    using Type = Proto::CALL_RESPONSE::Type;
    Proto::CALL_RESPONSE::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received call response (subscriber_id: {0:d}, type: {1:d})", command.id,
                  static_cast<int32_t>(command.type));
    bool placed = false;
    std::string calling;
    if (command.type >= Type::AutoCallDenied && command.type <= Type::NoAnswer)
    {
        // The server's own answers (no call possible, nobody there) end our call; a callee's
        // answer ends it when it comes from our callee, and only an acceptance of a call that
        // still stood is one. An earlier callee's late answer leaves the call that rings now.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        placed = command.type < Type::Accepted ? !placedCall_.Empty()
                                               : placedCall_.AnsweredBy(command.id, command.name);
        if (placed)
            placedCall_ = {};
        calling = placedCall_.Name();
        if (command.type == Type::Accepted && placed)
            NoteAcceptedCall(command.id, true);
        else
            DropAcceptedCall(command.id);
    }
    if (command.type >= Type::Accepted && !placed)
    {
        if (calling.empty())
            system_->info("Controller :: Answer {0:d} from {1:d} came after our call ended",
                          static_cast<int32_t>(command.type), command.id);
        else
            system_->info("Controller :: Answer {0:d} from {1:d} is no answer to our call to {2}",
                          static_cast<int32_t>(command.type), command.id, calling);
    }
    switch (command.type)
    {
        case Type::AutoCallDenied:
            RaiseEvent(Event(Event::AutoCallDenied));
            return;
        case Type::Offline:
            // The server names no user when the name called belongs to nobody: the callee is
            // not merely offline, there is no such user.
            RaiseEvent(Event(command.id == 0 ? Event::ResponderNotRegistered : Event::ResponderOffline));
            return;
        case Type::Accepted:
        case Type::Rejected:
        case Type::Busy:
        case Type::NoAnswer:
            break;
        default:
            return;
    }
    if (!storage_)
        return;
    const NoticeKind notice = ReceivedAnswerNotice(command.type);
    StoreCallNotice(command.id, notice.event, notice.result, {}, {});
    Event event(Event::CallResponse);
    event.call.id = command.id;
    event.call.connection_id = command.connection_id;
    event.call.name = command.name;
    event.call.answer_type = command.type;
    event.call.time_limit = command.time_limit;
    RaiseEvent(event);
}

void Controller::OnConferenceUpdateResponse(std::string_view text)
{
    Proto::CONFERENCE_UPDATE_RESPONSE::Command command;
    // The conference dialog waits for the answer to its create or edit: an unreadable one
    // still goes to it, so the dialog is not left waiting, but as a default answer (id -1,
    // result 0). An id read before the fault is not trusted: it would make the answer look
    // like one about another conference, and the waiting save would never hear of it.
    if (!command.Parse(text))
        command = Proto::CONFERENCE_UPDATE_RESPONSE::Command();
    std::shared_lock<std::shared_mutex> lock(handlersMutex_);
    if (conferenceUpdateHandler_)
        conferenceUpdateHandler_(command);
}

void Controller::OnGroupUpdateResponse(std::string_view text)
{
    Proto::GROUP_UPDATE_RESPONSE::Command command;
    if (!command.Parse(text))
        return;
    std::shared_lock<std::shared_mutex> lock(handlersMutex_);
    if (groupUpdateHandler_)
        groupUpdateHandler_(command);
}

void Controller::OnCreateTempConference(std::string_view text)
{
    Proto::CREATE_TEMP_CONFERENCE::Command command;
    if (!command.Parse(text))
        return;
    Event event(Event::TempConferenceCreated);
    event.conference.tag = command.tag;
    RaiseEvent(event);
}

void Controller::OnSendConnectToConference(std::string_view text)
{
    Proto::SEND_CONNECT_TO_CONFERENCE::Command command;
    if (!command.Parse(text))
        return;
    system_->info("Controller :: Received send connect to conference (tag: {0})", command.tag);
    {
        // A call we took leads where its caller brings us.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        LeadAcceptedCall(command.connecter_id, command.tag);
    }
    Event event(Event::ConferenceInvitation);
    event.conference.tag = command.tag;
    event.conference.grants = command.flags;
    // Who invites, so the main window can tell the partner of a call it has just accepted
    // (joined at once) from anyone else (asked first).
    event.value = command.connecter_id;
    event.call.id = command.connecter_id;
    event.call.connection_id = command.connecter_connection_id;
    // The invitation names no conference; the stored list does when it holds it (a
    // temporary conference it does not).
    if (storage_)
        event.conference.name = storage_->GetConference(command.tag).name;
    RaiseEvent(event);
}

void Controller::OnDeliveryMessages(std::string_view text)
{
    if (!storage_)
        return;
    Proto::DELIVERY_MESSAGES::Command command;
    if (!command.Parse(text))
        return;
    if (!storage_->UpdateMessages(command.messages))
    {
        error_->error("Controller :: Delivered messages could not be stored ({0} messages)",
                      command.messages.size());
        return;
    }
    // Each unknown author is asked for once, and never the user: our own messages come
    // back from the server too.
    const int64_t me = myClientId_.load();
    std::unordered_set<int64_t> asked;
    for (const int64_t id : storage_->GetAbsentContacts(command.messages))
        if (id != me && asked.insert(id).second)
            AddContact(id);
}

} // namespace Controller
