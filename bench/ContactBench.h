#pragma once

// What the contact list benchmarks share: numbered names, the folder their store files go
// to, and a callback that ignores what the list reports.

#include "client/contacts/IContactListCallback.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tqbench
{

// Character data appended, not "literal" + std::to_string: GCC 12 warns falsely (-Wrestrict)
// on the latter in an optimised build.
inline std::string Numbered(const char* prefix, long long n)
{
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

inline std::string BenchDir()
{
    if (const char* dir = std::getenv("TQ_BENCH_DIR"))
        return dir;
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

class QuietCallback : public Client::IContactListCallback
{
public:
    void ContactSelected(int64_t, std::string_view) override {}
    void ContactCall(std::string_view) override {}
    void ConferenceSelected(std::string_view, std::string_view) override {}
    void ConferenceConnect(std::string_view) override {}
    void ContactUnselected() override {}
};

} // namespace tqbench
