#pragma once

// What the contact list reports to the main window: selections, calls and joins. The main
// window is the only implementation; the list relies on no result.
//
// Threads: called on the UI thread, sometimes with the contact list's row mutex held, so an
// implementation must not call back into the list's SelectUser, SelectConference or anything
// else that takes that mutex.

#include <cstdint>
#include <string_view>

namespace Client
{

class IContactListCallback
{
public:
    // The selection moved to a user (the trimmed name), or SelectUser found no row.
    virtual void ContactSelected(int64_t id, std::string_view name) = 0;
    // A user row was activated, or the call entry of the context menu chosen.
    virtual void ContactCall(std::string_view name) = 0;
    // The selection moved to a conference, or SelectConference found no row.
    virtual void ConferenceSelected(std::string_view tag, std::string_view name) = 0;
    // A conference row was activated, or its start or connect entry chosen.
    virtual void ConferenceConnect(std::string_view tag) = 0;
    // The selection left every row.
    virtual void ContactUnselected() = 0;

protected:
    ~IContactListCallback() = default;
};

} // namespace Client
