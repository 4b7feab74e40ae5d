#pragma once

// A JsonReader with the field kinds that only a few commands carry:
//   ReadPort     a port: a number or boolean within 0..65535 (a larger number fails,
//                nothing is cut to 16 bits)
//   ReadBits32   a 32-bit pattern that one side writes signed and another unsigned
//                (device_connect's resolution): a number or boolean within
//                -2^31..2^32-1, a negative number taken as its two's-complement bits
//   ReadRecord   one record held as an object under a key (a request's conference or
//                group): the value must be an object, and the record's own Parse reads it
//
//     CommandReader reader(text, NAME);
//     reader.Read(ACTION, action);
//     reader.ReadRecord(CONFERENCE, conference, Presence::Required);  // read it last
//     return reader.Finish();
//
// A record that its own Parse refuses has already logged its line; Finish() then
// returns false without a second one. Nothing may be read after ReadRecord.
//
// Threads: a reader belongs to the thread that reads one text.

#include "proto/JsonReader.h"

#include <cstdint>
#include <string_view>

namespace Proto
{

class CommandReader : public JsonReader
{
public:
    using JsonReader::JsonReader;

    CommandReader& ReadPort(std::string_view key, uint16_t& field, Presence presence = Presence::Optional);
    CommandReader& ReadBits32(std::string_view key, uint32_t& field, Presence presence = Presence::Optional);

    template <class Record>
    CommandReader& ReadRecord(std::string_view key, Record& record, Presence presence = Presence::Optional)
    {
        if (const JsonObject* object = RecordObject(key, presence))
        {
            if (!record.Parse(*object))
                record_refused_ = true;
        }
        return *this;
    }

    // True when everything was read; otherwise false, after one "Error" line (the
    // reader's own, or the refused record's).
    bool Finish();

private:
    // The object under `key`, or null (absent, or not an object: then the read fails).
    const JsonObject* RecordObject(std::string_view key, Presence presence);

    bool record_refused_ = false;
};

} // namespace Proto
