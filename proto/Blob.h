#pragma once

// A piece of data with an id, an owner, a GUID, a name and a description; the speed
// test asks for and acknowledges its test blobs with it.
//
// Threads: a plain value, used by the thread that holds it.

#include "proto/JsonFwd.h"
#include "proto/RecordKeys.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto
{

class JsonWriter;

// Numbers the server assigns; the client carries them unchanged.
enum class BlobType : uint32_t
{
    Undefined = 0,
};
enum class BlobStatus : uint32_t
{
    Undefined = 0,
};
enum class BlobAction : uint32_t
{
    Undefined = 0,
};

class Blob
{
public:
    Blob();
    Blob(int64_t id, int64_t owner_id, std::string_view guid, BlobType type, BlobStatus status, BlobAction action,
         std::string_view data, std::string_view name, std::string_view description, bool deleted);
    ~Blob();
    // Declared because the destructor is: keeps moves cheap when lists of records are sorted or handed on.
    Blob(const Blob&) = default;
    Blob(Blob&&) noexcept = default;
    Blob& operator=(const Blob&) = default;
    Blob& operator=(Blob&&) noexcept = default;

    // {"id":..,...}: id always, owner_id unless -1, the rest when it carries something.
    std::string Serialize() const;
    void Serialize(JsonWriter& writer) const;
    // Overwrites the fields present in `object` ("id" required); false after one
    // "Error" line.
    bool Parse(const JsonObject& object);

    int64_t id = 0;
    int64_t owner_id = 0; // -1: no owner, not written
    std::string guid;
    BlobType type = BlobType::Undefined;
    BlobStatus status = BlobStatus::Undefined;
    BlobAction action = BlobAction::Undefined;
    std::string data;
    std::string name;
    std::string description;
    bool deleted = false;
};

} // namespace Proto
