// The about window docked in a main-window-sized owner: what it shows, its link handed to a
// recording URI opener, Enter closing it, and the font themes of its two large texts.

#include "client/settings/AboutDialog.h"

#include "tests/support/AppDialogTest.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/Wait.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Fixture that builds the dialog on the base fixture's owner window. Each test runs the dialog,
// waits for it to dock, then works on the docked window with clicks, keys and reads of its
// controls. The tests touch the dialog and its controls inside On().
class AboutWindow : public tqtest::AppDialogTest
{
protected:
    void SetUp() override
    {
        AppDialogTest::SetUp();
        // The base set-up has to come first, because the dialog is built on owner_.
        On([&] { about_ = std::make_unique<Client::AboutDialog>(owner_); });
    }
    void TearDown() override
    {
        // owner_ can be null here, and then there is no dialog to release. Otherwise the dialog
        // goes before the base tear-down, while its owner still exists.
        if (owner_)
            On([&] { about_.reset(); });
        AppDialogTest::TearDown();
    }
    std::vector<std::string> Texts(const std::shared_ptr<lyr::window>& w)
    {
        std::vector<std::string> texts;
        // The strings are copied out inside On() in control order, so callers can compare the
        // whole list. w must not be null; the tests assert that first.
        On([&] {
            for (const auto& c : w->controls())
                if (const auto t = std::dynamic_pointer_cast<lyr::text>(c))
                    texts.push_back(t->get_text());
        });
        return texts;
    }

    std::unique_ptr<Client::AboutDialog> about_;
};

TEST_F(AboutWindow, ShowsTheVersionAndItsLinkOpensTheVendorSite)
{
    tqtest::RecordingOpener opener;
    On([&] { about_->Run(); });
    auto w = WaitForDocked();
    ASSERT_TRUE(w);
    const std::string vendor = lyr::locale("about", "vendor_url");
    ASSERT_FALSE(vendor.empty());
    EXPECT_EQ(Texts(w), (std::vector<std::string>{lyr::locale("about", "client"), "2.5.251116", std::string(38, '_'),
                                                  lyr::locale("about", "copyright")}));
    Snapshot("about-" + ThemeName());

    ClickIn(w, 212, 512);
    ASSERT_TRUE(opener.WaitForCalls(1));
    EXPECT_EQ(opener.Calls(), (std::vector<std::vector<std::string>>{{"https://" + vendor}}));

    Key("Return"); // the close button is the default push control
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Docked(); }));

    // Opened again with fresh controls, closed with its close button.
    On([&] { about_->Run(); });
    w = WaitForDocked();
    ASSERT_TRUE(w);
    // Controls left over from the first run would make this more than 4.
    EXPECT_EQ(Texts(w).size(), 4u);
    ClickIn(w, 340, 575);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Docked(); }));
    EXPECT_EQ(opener.Calls().size(), 1u);
}

TEST_F(AboutWindow, AFontThemeChangesTheTextFontAloneAndStaysOutOfTheThemeList)
{
    const auto base = lyr::get_default_theme();
    ASSERT_TRUE(base);
    // A copy, so the later comparison with base can reveal a change made by MakeFontTheme.
    const lyr::font before = base->get_font("text", "font");
    ASSERT_FALSE(before.name.empty());

    const auto large = Client::MakeFontTheme(38, lyr::plain);
    const auto bold = Client::MakeFontTheme(24, lyr::bold);
    EXPECT_EQ(large->get_font("text", "font"), (lyr::font{before.name, 38, lyr::plain}));
    EXPECT_EQ(bold->get_font("text", "font"), (lyr::font{before.name, 24, lyr::bold}));
    EXPECT_EQ(base->get_font("text", "font"), before) << "the default theme's own font changed";
    // This compares pointers: making a font theme must not install it as the default.
    EXPECT_NE(large, lyr::get_default_theme());

    // Every other value is the default theme's at the time of the call.
    for (const auto& theme : {large, bold})
    {
        EXPECT_EQ(theme->get_color("window", "background"), base->get_color("window", "background"));
        EXPECT_EQ(theme->get_color("text", "color"), base->get_color("text", "color"));
        EXPECT_EQ(theme->get_color("green_button", "calm"), base->get_color("green_button", "calm"));
        EXPECT_EQ(theme->get_dimension("button", "round"), base->get_dimension("button", "round"));
        EXPECT_EQ(theme->get_font("button", "font"), base->get_font("button", "font"));
        EXPECT_EQ(theme->get_string("image", "path"), base->get_string("image", "path"));
    }
}

} // namespace
