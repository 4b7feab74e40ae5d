// JSON escaping, Base64 and GUID text on arbitrary bytes: never a crash, and the round
// trips hold (escaped UTF-8 text parses back to the same bytes, encoded bytes decode back).

#include "app/Base64.h"
#include "app/Guid.h"
#include "app/JSONSymbolsScreener.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace
{

// The JSON library's own judgement, independent of the escaping under test: it refuses to
// write a string that is not valid UTF-8.
bool ValidUtf8(const std::string& text)
{
    try
    {
        (void)nlohmann::json(text).dump();
        return true;
    }
    catch (const nlohmann::json::type_error&)
    {
        return false;
    }
}

} // namespace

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

    // Escaping passes every byte at or above 0x20 through, so the escaped text is valid JSON
    // exactly when the input is valid UTF-8, and then it reads back unchanged.
    const std::string quoted = quot(Common::JSON::Screen(input));
    const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
    if (parsed.is_discarded() == ValidUtf8(input))
        __builtin_trap();
    if (!parsed.is_discarded() && (!parsed.is_string() || parsed.get<std::string>() != input))
        __builtin_trap();
    return 0;
}
