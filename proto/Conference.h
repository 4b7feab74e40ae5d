#pragma once

// One conference: identity, texts, kind, options and members with their roles. Also the
// local store's conference row, the controller's current conference and the item the
// contact list and the conference dialog show.
//
// Threads: a plain value, used by the thread that holds it.

#include "proto/JsonFwd.h"
#include "proto/Member.h"
#include "proto/RecordKeys.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Proto
{

class JsonWriter;

enum class ConferenceType : int32_t
{
    Undefined = 0, // unset, not written
    Symmetric = 1,
    Asymmetric = 2,
    AsymmetricSymSound = 3,
};

// Options of a conference in Conference::grants, one switch of the conference dialog each.
namespace ConferenceOption
{
inline constexpr uint32_t DenyTurnSpeak = 1u << 0;
inline constexpr uint32_t DisableMicrophoneIfNoSpeak = 1u << 1;
inline constexpr uint32_t DisableCameraIfNoSpeak = 1u << 2;
inline constexpr uint32_t DontAskTurnDevices = 1u << 3;
inline constexpr uint32_t AutoConnectOnStart = 1u << 4;
inline constexpr uint32_t DisableSpeakerChange = 1u << 5;
inline constexpr uint32_t DenyTurnMicrophone = 1u << 7;
inline constexpr uint32_t DenyTurnCamera = 1u << 8;
inline constexpr uint32_t DenyRecord = 1u << 9;
inline constexpr uint32_t DenySelfConnect = 1u << 10;
inline constexpr uint32_t EnableCameraOnConnect = 1u << 11;
inline constexpr uint32_t EnableMicrophoneOnConnect = 1u << 12;
inline constexpr uint32_t DeactivateConference = 1u << 20;
} // namespace ConferenceOption

class Conference
{
public:
    Conference();
    explicit Conference(int64_t id);
    explicit Conference(std::string_view tag);
    // The flag only binds a real bool.
    template <std::same_as<bool> Flag>
    Conference(int64_t id, Flag deleted) : Conference(id)
    {
        this->deleted = deleted;
    }
    Conference(int64_t id, std::string_view tag, std::string_view name, std::string_view descr,
               std::string_view founder, int64_t founder_id, ConferenceType type, uint32_t grants, uint64_t duration,
               const std::vector<Member>& members, bool connect_members, bool temp, bool deleted, bool rolled);
    ~Conference();
    // Declared because the destructor is: keeps moves cheap when lists of records are sorted or handed on.
    Conference(const Conference&) = default;
    Conference(Conference&&) noexcept = default;
    Conference& operator=(const Conference&) = default;
    Conference& operator=(Conference&&) noexcept = default;

    // {"id":..,...,"members":[...]}: id and members always, the rest when it carries
    // something. `unreaded_count` and `rolled` are never written.
    std::string Serialize() const;
    void Serialize(JsonWriter& writer) const;
    // Overwrites the fields present in `object` ("id" and "members" required) and
    // appends the members it reads (a member that can't be read is skipped); false
    // after one "Error" line. The local fields are never touched.
    bool Parse(const JsonObject& object);

    // Back to the defaults, except `temp`, which keeps its value.
    void Clear();
    // True when `tag` equals the given text byte for byte.
    bool operator==(std::string_view other_tag) const { return tag == other_tag; }

    int64_t id = 0;
    std::string tag;
    std::string name;
    std::string descr;
    std::string founder;
    int64_t founder_id = 0;
    ConferenceType type = ConferenceType::Undefined;
    uint32_t grants = 0;   // ConferenceOption bits
    uint64_t duration = 0; // as the server gives it, carried unchanged
    std::vector<Member> members;
    bool connect_members = false;
    bool temp = false;
    bool deleted = false;
    uint32_t unreaded_count = 0; // local: unread messages of the chat; never on the wire
    bool rolled = true;          // local: member rows folded in the contact list; never on the wire
};

} // namespace Proto
