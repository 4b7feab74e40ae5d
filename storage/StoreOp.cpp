#include "storage/StoreOp.h"

#include <spdlog/spdlog.h>

namespace Storage::detail
{

void LogError(std::string_view method, std::string_view what)
{
    spdlog::get("Error")->error("Storage :: {} :: {}", method, what);
}

} // namespace Storage::detail
