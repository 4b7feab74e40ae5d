#pragma once

// A JsonReader with the field kinds that only a few commands carry:
//   ReadPort     a port: a number or boolean read as the 32-bit fields are, keeping its
//                low 16 bits
//   ReadRecord   one record held as an object under a key (a request's conference or
//                group): the value must be an object, and the record's own Parse reads it
//   ReadRecordsInPlace, PayloadRecordsInPlace
//                a list of records, with the rules of ReadRecords and PayloadRecords, but
//                each record parsed in the slot where it stays, after room was made for
//                all of them, so no record is moved or copied once read (the directory
//                lists run to thousands of records)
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

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Proto
{

class CommandReader : public JsonReader
{
public:
    using JsonReader::JsonReader;

    CommandReader& ReadPort(std::string_view key, uint16_t& field, Presence presence = Presence::Optional);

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

    template <class Record>
    CommandReader& ReadRecordsInPlace(std::string_view key, std::vector<Record>& records,
                                      Presence presence = Presence::Optional)
    {
        std::size_t count = 0;
        WalkObjects(key, presence, &CountItem, &count);
        records.reserve(records.size() + count);
        // After a failed first walk, this one finds nothing.
        WalkObjects(key, Presence::Optional, &ParseInPlace<Record>, &records);
        return *this;
    }

    template <class Record>
    CommandReader& PayloadRecordsInPlace(std::vector<Record>& records)
    {
        std::size_t count = 0;
        WalkPayloadObjects(&CountItem, &count);
        records.reserve(records.size() + count);
        WalkPayloadObjects(&ParseInPlace<Record>, &records);
        return *this;
    }

    // True when everything was read; otherwise false, after one "Error" line (the
    // reader's own, or the refused record's).
    bool Finish();

private:
    static void CountItem(void* context, const JsonObject&) { ++*static_cast<std::size_t*>(context); }

    // A fresh default record in the next slot, kept when its Parse succeeds.
    template <class Record>
    static void ParseInPlace(void* context, const JsonObject& item)
    {
        auto& records = *static_cast<std::vector<Record>*>(context);
        records.emplace_back();
        if (!records.back().Parse(item))
            records.pop_back();
    }

    // The object under `key`, or null (absent, or not an object: then the read fails).
    const JsonObject* RecordObject(std::string_view key, Presence presence);

    bool record_refused_ = false;
};

} // namespace Proto
