#pragma once

#include <string>

namespace tqtest
{

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the object dies.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Removes the folder now, for owners that are never destroyed (a fixture kept for the whole
    // program ends its processes at exit, and its folder goes with them).
    void Remove();

private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The source folder of the project (for fixtures under tests/).
std::string SourceDir();

} // namespace tqtest
