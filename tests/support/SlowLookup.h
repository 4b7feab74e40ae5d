#pragma once

// A name lookup that hangs, for programs a test starts: the library slow_lookup/slow_lookup.c,
// preloaded before libnss_wrapper, makes getaddrinfo of kHangingHost (and of every name under
// it) wait as a lookup whose DNS server is unreachable does, then fail; every other name is
// looked up as usual. AppRig::Options::slow_lookup hands it to every program of the rig.
//
//   options.slow_lookup = true;
//   app settings: Address = std::string(tqtest::kHangingHost) + ":443"
//   app.WaitForLog(tqtest::LookupHangs(tqtest::kHangingHost));   // the lookup is under way
//
// Any thread may call these.

#include <chrono>
#include <optional>
#include <string>

namespace tqtest
{

// A reserved name (RFC 6761: never resolves anywhere) whose lookup hangs.
inline constexpr const char* kHangingHost = "lookup.hangs.invalid";
// How long the lookup hangs before it fails, unless a test says otherwise.
inline constexpr std::chrono::milliseconds kLookupHang{30000};

// `preload` (an LD_PRELOAD value, or none) with the library first.
std::string WithSlowLookup(const std::optional<std::string>& preload);
// The console line of a program when a lookup of `host` starts to hang, and when it gives up.
std::string LookupHangs(const std::string& host);
std::string LookupGaveUp(const std::string& host);

} // namespace tqtest
