/*
 * Creates a uniquely named folder for a test, and reads and writes whole files. The constructor
 * registers the folder with NoteFolder, and Remove() deletes it and then withdraws it with
 * ForgetFolder.
 */
#include "tests/support/TempDir.h"

#include "tests/support/ProgramEnd.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tqtest
{

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tqtest-XXXXXX";
    // mkdtemp overwrites the X's with the name it picked, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    NoteFolder(path_);
}

TempDir::~TempDir()
{
    Remove();
}

void TempDir::Remove()
{
    // With an error code, remove_all doesn't throw on a failed deletion, and a second call after
    // an explicit Remove() finds nothing to delete.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    ForgetFolder(path_);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string SourceDir()
{
    if (const char* dir = std::getenv("TQ_SOURCE_DIR"))
        return dir;
#ifdef TQ_SOURCE_DIR_DEFAULT
    return TQ_SOURCE_DIR_DEFAULT;
#else
    return ".";
#endif
}

} // namespace tqtest
