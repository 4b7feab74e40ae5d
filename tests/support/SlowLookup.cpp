#include "tests/support/SlowLookup.h"

namespace tqtest
{

std::string WithSlowLookup(const std::optional<std::string>& preload)
{
    // First: the wrapper's getaddrinfo, which would come before it otherwise, goes straight
    // to libc's.
    return std::string(TQ_SLOW_LOOKUP_LIBRARY) + (preload && !preload->empty() ? " " + *preload : "");
}

std::string LookupHangs(const std::string& host)
{
    return "slow lookup: " + host + " hangs for ";
}

std::string LookupGaveUp(const std::string& host)
{
    return "slow lookup: " + host + " gave up";
}

} // namespace tqtest
