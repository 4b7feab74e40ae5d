#pragma once

// The JSON library's value and object types, named without pulling in the library's
// full header: records take an already parsed object, and every file that includes a
// record would otherwise compile the whole JSON library. Only .cpp files that walk
// values include <nlohmann/json.hpp>.

#include <nlohmann/json_fwd.hpp>

#include <map> // std::map and std::less
#include <string>

namespace Proto
{

using JsonValue = nlohmann::json;

// The library's object type (a map from key text to value, keys in byte order).
// JsonReader.cpp checks that this spelling is the library's own.
using JsonObject = std::map<std::string, nlohmann::json, std::less<>>;

} // namespace Proto
