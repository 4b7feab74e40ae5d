#pragma once

// A settings file of the test's own (lyr::config on a file in a fresh folder), with the given
// text; the store is written and released with the object. Reopen() writes the file and reads
// it back, as the next start of the program would; Replace() starts over with other text.
//
// Header-only; includers link tq_app. The test's thread uses it.

#include "app/config.h"
#include "tests/support/TempDir.h"

#include <string>

namespace tqtest
{

class SettingsFile
{
public:
    explicit SettingsFile(const std::string& text = "")
    {
        WriteFile(path(), text);
        ok_ = lyr::config::use_ini_file(path());
    }
    ~SettingsFile() { lyr::config::release(); }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // Whether the store took the file (it refuses one it cannot read).
    bool ok() const { return ok_; }
    std::string path() const { return dir_.file("settings.ini"); }
    // Writes what the store holds and starts a fresh store on the same file.
    void Reopen()
    {
        lyr::config::release();
        ok_ = lyr::config::use_ini_file(path());
    }
    // The file as the store leaves it: written out, read, and taken up again.
    std::string Text()
    {
        lyr::config::release();
        std::string text = ReadFile(path());
        ok_ = lyr::config::use_ini_file(path());
        return text;
    }
    // Drops what the store holds and starts a fresh store on `text`.
    void Replace(const std::string& text)
    {
        lyr::config::release();
        WriteFile(path(), text);
        ok_ = lyr::config::use_ini_file(path());
    }

private:
    TempDir dir_;
    bool ok_ = false;
};

} // namespace tqtest
