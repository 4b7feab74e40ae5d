#pragma once

// A toolkit window on the shared desktop with the program's own languages, themes and
// pictures loaded from the built resources folder, and a settings file of the test's own:
// for the main window's companions tested inside the test program.

#include "app/config.h"
#include "client/Startup.h"
#include "tests/support/DesktopWindowTest.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/SettingsFile.h"
#include "toolkit/theme_selector.h"

#include <functional>
#include <memory>

namespace clienttest
{

class ClientFixture : public tqtest::DesktopWindowTest
{
protected:
    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        // A server that is not there and a login: the window signs in on its own and never
        // opens the sign-in form, which would take the window's input while it is open. The
        // built resources: the ring sounds are read from there, whatever a tester installed.
        settings_ = std::make_unique<tqtest::SettingsFile>("[Application]\nResources = " + tqtest::ResourcesDir() +
                                                           "\n\n[User]\nLocale = 40\n\n[MainFrame]\nHideToTray = 0\n\n"
                                                           "[Connection]\nAddress = localhost:1\n\n"
                                                           "[Credentials]\nLogin = fixture\n");
        ASSERT_TRUE(Client::LoadLanguagesAndThemes(tqtest::ResourcesDir()));
    }
    void TearDown() override
    {
        DesktopWindowTest::TearDown();
        settings_.reset();
    }

    // How many pixels of the window's rectangle satisfy `match` (0xRRGGBB).
    int Count(const std::shared_ptr<lyr::window>& w, lyr::rect area, const std::function<bool(std::uint32_t)>& match)
    {
        const auto pixels = reader_->Pixels(w->context().wnd, area.left, area.top, area.width(), area.height());
        int n = 0;
        for (const std::uint32_t p : pixels)
            n += match(p) ? 1 : 0;
        return n;
    }
    static bool Reddish(std::uint32_t p)
    {
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        return r > 150 && g < 120 && b < 120;
    }
    static bool Greenish(std::uint32_t p)
    {
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        return g > 120 && r < 120 && b < 120;
    }
    static bool Bluish(std::uint32_t p)
    {
        const int r = (p >> 16) & 0xff, b = p & 0xff;
        return b > 180 && r < 120;
    }
    static bool Bright(std::uint32_t p)
    {
        return ((p >> 16) & 0xff) > 160 && ((p >> 8) & 0xff) > 160 && (p & 0xff) > 160;
    }
    static std::uint32_t ThemeColor(const char* control, const char* value)
    {
        return static_cast<std::uint32_t>(lyr::theme_color(control, value));
    }

    tqtest::TempDir dir_;
    std::unique_ptr<tqtest::SettingsFile> settings_;
};

} // namespace clienttest
