/*
 * Builds one history message out of a call's partner, conference and result, stamps it with a new
 * GUID and the present time in seconds, and returns it by value, leaving the storing to the
 * caller.
 */
#include "controller/CallNotice.h"

#include "app/StorageGUID.h"

#include <ctime>

namespace Controller
{

Proto::Message MakeCallNotice(int64_t partnerId, std::string_view conferenceTag, std::string_view conferenceName,
                              Proto::CallResult result, std::string text)
{
    Proto::Message notice;
    notice.guid = Storage::GUID();
    notice.dt = static_cast<int64_t>(std::time(nullptr));
    notice.type = Proto::MessageType::CallNotice;
    // The partner is author, sender and subscriber alike.
    notice.author_id = partnerId;
    notice.sender_id = partnerId;
    notice.subscriber_id = partnerId;
    notice.conference_tag = conferenceTag;
    notice.conference_name = conferenceName;
    notice.status = Proto::MessageStatus::Created;
    notice.call_duration = 0;
    notice.call_result = result;
    notice.text = std::move(text);
    return notice;
}

} // namespace Controller
