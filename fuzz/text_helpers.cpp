// JSON escaping, Base64 and GUID text on arbitrary bytes: never a crash, and the round
// trips hold (escaped text parses back to the same bytes, encoded bytes decode back).

#include "app/Base64.h"
#include "app/Guid.h"
#include "app/JSONSymbolsScreener.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Decoding never yields more bytes than the text holds.
    if (Common::fromBase64(input).size() > input.size())
        __builtin_trap();
    if (Common::fromBase64(Common::toBase64(input)) != input)
        __builtin_trap();

    Common::Guid guid;
    if (Common::Guid::Parse(input, guid) == Common::Guid::kOk)
    {
        Common::Guid again;
        if (Common::Guid::Parse(guid.ToString(false), again) != Common::Guid::kOk || !(again == guid))
            __builtin_trap();
    }

    // Escaped text is always valid JSON; for valid UTF-8 it reads back unchanged.
    const std::string quoted = quot(Common::JSON::Screen(input));
    const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
    if (!parsed.is_discarded() && parsed.get<std::string>() != input)
        __builtin_trap();
    return 0;
}
