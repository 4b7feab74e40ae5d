#pragma once

// A settings file of the test's own, holding the given text, made the process's settings
// store for the object's life (the store is process-wide: one at a time). Without one every
// read answers -1 or empty instead of its default.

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
        WriteFile(dir_.file("settings.ini"), text);
        lyr::config::use_ini_file(dir_.file("settings.ini"));
    }
    ~SettingsFile() { lyr::config::release(); }
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    const std::string path_ = dir_.file("settings.ini");
};

} // namespace tqtest
