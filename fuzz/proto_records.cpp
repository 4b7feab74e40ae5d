// Any JSON object through the records Member (with its groups), Group, Conference (with
// its members), Message and Blob, with the same checks as the commands: one "Error" line
// per refusal, and what was read settles after one more writing.
#include "fuzz/ProtoFuzz.h"

#include "proto/Blob.h"
#include "proto/Conference.h"
#include "proto/Group.h"
#include "proto/Member.h"
#include "proto/Message.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace
{

const Proto::JsonObject& AsObject(const nlohmann::json& value)
{
    return value.get_ref<const nlohmann::json::object_t&>();
}

template <class Record>
void Exercise(const nlohmann::json& object)
{
    auto& errors = protofuzz::ErrorLines();
    const size_t before = errors.lines.load();
    Record first;
    if (!first.Parse(AsObject(object)))
    {
        protofuzz::Check(errors.lines.load() - before == 1);
        return;
    }
    const auto written = nlohmann::json::parse(first.Serialize());
    Record second;
    protofuzz::Check(second.Parse(AsObject(written)));
    const std::string again = second.Serialize();
    Record third;
    protofuzz::Check(third.Parse(AsObject(nlohmann::json::parse(again))));
    protofuzz::Check(third.Serialize() == again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    protofuzz::ErrorLines();
    const auto object = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!object.is_object())
        return 0;
    Exercise<Proto::Member>(object);
    Exercise<Proto::Group>(object);
    Exercise<Proto::Conference>(object);
    Exercise<Proto::Message>(object);
    Exercise<Proto::Blob>(object);
    return 0;
}
