#pragma once

// One user as the protocol carries it: a contact, a conference member, a member whose
// presence changed. Also the local store's contact row and the item of the lists that
// show users.
//
// Threads: a plain value, used by the thread that holds it.

#include "proto/Group.h"
#include "proto/JsonFwd.h"
#include "proto/RecordKeys.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Proto
{

class JsonWriter;

// Other values arrive from the server and are carried unchanged.
enum class MemberType : int32_t
{
    User = 1,
};

enum class MemberState : int32_t
{
    Undefined = 0, // unset, not written
    Offline = 1,
    Online = 2,
    InConference = 3,
};

// Roles of a conference member in Member::grants.
namespace MemberRole
{
inline constexpr uint32_t Presenter = 1u << 10;
inline constexpr uint32_t Speaker = 1u << 11;
inline constexpr uint32_t Moderator = 1u << 12;
inline constexpr uint32_t ReadOnly = 1u << 14;
} // namespace MemberRole

class Member
{
public:
    Member();
    explicit Member(int64_t id);
    Member(int64_t id, std::string_view name);
    // The flag only binds a real bool, so that Member(5, "Ann") names the user.
    template <std::same_as<bool> Flag>
    Member(int64_t id, Flag deleted) : Member(id)
    {
        this->deleted = deleted;
    }
    Member(int64_t id, MemberState state);
    Member(int64_t id, MemberState state, std::string_view login, std::string_view name, std::string_view number,
           const std::vector<Group>& groups);
    Member(int64_t id, MemberState state, std::string_view login, std::string_view name, std::string_view number,
           const std::vector<Group>& groups, uint32_t grants);
    Member(int64_t id, MemberType type, MemberState state, std::string_view login, std::string_view name,
           std::string_view number, const std::vector<Group>& groups, std::string_view icon, std::string_view avatar,
           uint32_t max_input_bitrate, uint32_t order, bool has_camera, bool has_microphone, bool has_demonstration,
           uint32_t grants, bool deleted);
    ~Member();
    // Declared because the destructor is: keeps moves cheap when lists of records are sorted or handed on.
    Member(const Member&) = default;
    Member(Member&&) noexcept = default;
    Member& operator=(const Member&) = default;
    Member& operator=(Member&&) noexcept = default;

    // {"id":..,...}: id always, then each member only when it carries something.
    // `unreaded_count` is never written.
    std::string Serialize() const;
    void Serialize(JsonWriter& writer) const;
    // Overwrites the fields present in `object` ("id" required) and appends the groups
    // it reads (a group that can't be read is skipped); false after one "Error" line.
    bool Parse(const JsonObject& object);

    int64_t id = 0;
    MemberType type = MemberType::User;
    MemberState state = MemberState::Undefined;
    std::string login;
    std::string name;
    std::string number;
    std::string icon;   // as the server describes it, carried unchanged
    std::string avatar; // as the server describes it, carried unchanged
    std::vector<Group> groups;
    uint32_t max_input_bitrate = 0; // kbit/s
    uint32_t order = 0;             // sort key of the conference member list
    bool has_camera = false;
    bool has_microphone = false;
    bool has_demonstration = false;
    uint32_t grants = 0; // roles in a conference (MemberRole)
    bool deleted = false;
    uint32_t unreaded_count = 0; // local: unread messages from this user; never on the wire
};

} // namespace Proto
