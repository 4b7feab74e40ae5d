#pragma once

// The system notice a call or conference leaves in the message history: made now, from and
// about the partner, in the state a new message starts in.

#include "proto/Message.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Controller
{

Proto::Message MakeCallNotice(int64_t partnerId, std::string_view conferenceTag, std::string_view conferenceName,
                              Proto::CallResult result, std::string text);

} // namespace Controller
