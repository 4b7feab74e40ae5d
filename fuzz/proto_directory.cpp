// Every received text through the directory list, contact update and group and
// conference update commands.
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdChangeContactState.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConferencesList.h"
#include "proto/CmdContactList.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdGroupList.h"
#include "proto/CmdGroupUpdateRequest.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdSearchContact.h"

#include <cstddef>
#include <cstdint>

// Runs ten command classes over one text, each through Exercise, so an accepted text is also
// written and read back until its form settles. The calls are independent: each builds its own
// command objects and compares the Error line count from before and after its own first Parse.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    using protofuzz::Exercise;
    // Borrows the fuzzer's buffer without copying, and no NUL follows the last byte, so readers
    // must go by the size.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Exercise<CONTACT_LIST::Command>(text);
    Exercise<GROUP_LIST::Command>(text);
    Exercise<CONFERENCES_LIST::Command>(text);
    Exercise<SEARCH_CONTACT::Command>(text);
    Exercise<CONTACTS_UPDATE::Command>(text);
    Exercise<CHANGE_CONTACT_STATE::Command>(text);
    Exercise<CONFERENCE_UPDATE_REQUEST::Command>(text);
    Exercise<CONFERENCE_UPDATE_RESPONSE::Command>(text);
    Exercise<GROUP_UPDATE_REQUEST::Command>(text);
    Exercise<GROUP_UPDATE_RESPONSE::Command>(text);
    return 0;
}
