#pragma once

// One contact group as the protocol carries it; also the local store's group row.
//
// Threads: a plain value, used by the thread that holds it.

#include "proto/JsonFwd.h"
#include "proto/RecordKeys.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace Proto
{

class JsonWriter;

class Group
{
public:
    Group();
    // A request to join a group by its tag and password (group_update_request).
    Group(std::string_view tag, std::string_view password);
    // The flag only binds a real bool, so that Group(5, "x") can't pick this one.
    template <std::same_as<bool> Flag>
    Group(int64_t id, Flag deleted) : Group()
    {
        this->id = id;
        this->deleted = deleted;
    }
    Group(int64_t id, int64_t parent_id, std::string_view tag, std::string_view name, int64_t owner_id,
          std::string_view password, uint32_t grants, int32_t level, bool deleted);
    ~Group();
    // Declared because the destructor is: keeps moves cheap when lists of records are sorted or handed on.
    Group(const Group&) = default;
    Group(Group&&) noexcept = default;
    Group& operator=(const Group&) = default;
    Group& operator=(Group&&) noexcept = default;

    // {"id":..,"parent_id":..,...}: id always; parent_id, owner_id and level unless -1;
    // texts unless empty; grants unless 0; "deleted":1 when set. `rolled` never.
    std::string Serialize() const;
    void Serialize(JsonWriter& writer) const;
    // Overwrites the fields present in `object` ("id" required); false after one
    // "Error" line when a value can't be read. `rolled` is never touched.
    bool Parse(const JsonObject& object);

    int64_t id = 0;
    int64_t parent_id = -1; // -1: unset
    std::string tag;
    std::string name;
    int64_t owner_id = -1; // -1: unset
    std::string password;
    uint32_t grants = 0; // bit 1 (value 2): the user's own group
    int32_t level = -1;  // depth in the tree, 0 at the top; -1: unset
    bool deleted = false;
    bool rolled = false; // local: folded in the contact list; never on the wire
};

} // namespace Proto
