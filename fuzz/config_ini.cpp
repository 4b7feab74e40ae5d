// The settings file reader on arbitrary bytes: it must never crash, and what it writes must
// settle: a file written from a file it wrote itself is byte-identical to it. (The first
// write may still differ from the second: an empty comment line of a section is written as a
// blank line, which the reader then skips.)

#include "app/config_impl_ini.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

const std::string& Folder()
{
    // Under TMPDIR (a test run gives each run its own), removed at exit; never the shared
    // /dev/shm, where a replay killed at its time-out would leave the folder for good. Kept
    // to the end (never destroyed) so the exit handler can still read it.
    static const std::string* const folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* made = new std::string(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                                     "/tq-fuzz-config-XXXXXX");
        if (mkdtemp(made->data()) == nullptr)
        {
            std::perror("config_ini: cannot make a folder");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return made;
    }();
    return *folder;
}

void Write(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/settings.ini";
    Write(path, data, size);
    {
        lyr::config::config_impl_ini store(path, nullptr);
        store.get_int("User", "LogLevel", 5);
        store.get_string("Credentials", "Password", "");
        store.set_int("MainFrame", "Width", 1024); // forces the write
    }
    for (int round = 0; round < 2; ++round)
    {
        lyr::config::config_impl_ini store(path, nullptr);
        store.delete_value("MainFrame", "none");
    }
    const std::string settled = Read(path);
    {
        lyr::config::config_impl_ini store(path, nullptr);
        store.delete_value("MainFrame", "none");
    }
    if (Read(path) != settled)
        __builtin_trap();
    return 0;
}
