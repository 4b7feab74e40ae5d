// The settings window looks the same at every opening in one process, docked in the main window
// or, when the main window has become smaller than it, a window of its own: each label and each
// switch's caption is drawn onto its background once, never over its own earlier text (which
// makes it look bold), in both themes and in the languages whose texts are longest. The window
// is opened docked in a main-window-sized owner, closed, and opened again over the owner made
// small; the server's pixels of every label are compared between the two openings.

#include "client/settings/SettingsDialog.h"

#include "controller/Controller.h"
#include "tests/support/AppDialogTest.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/Wait.h"
#include "toolkit/button.h"
#include "toolkit/locale_selector.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{

using namespace std::chrono_literals;

struct Look
{
    const char* theme;
    lyr::locale_type language;
    const char* file;
    const char* name;
};

void PrintTo(const Look& look, std::ostream* out)
{
    *out << look.theme << " " << look.name;
}

class SettingsRedraw : public tqtest::AppDialogTest, public ::testing::WithParamInterface<Look>
{
protected:
    std::string ThemeName() const override { return GetParam().theme; }

    void SetUp() override
    {
        AppDialogTest::SetUp();
        ASSERT_TRUE(lyr::set_locale_from_file(GetParam().language, GetParam().name,
                                              tqtest::ResourcesDir() + "/" + GetParam().file));
        On([&] {
            dialog_ = std::make_unique<Client::SettingsDialog>(owner_, controller_, cameras_, microphones_,
                                                               loudspeakers_, [](bool) {}, [](bool) {}, [] {});
        });
    }
    void TearDown() override
    {
        if (owner_)
            On([&] { dialog_.reset(); });
        AppDialogTest::TearDown();
    }

    using Labels = std::map<std::string, std::vector<std::uint32_t>>;

    // The server's pixels of each shown label and switch or radio caption of `w` (by text), from
    // `drawable`, the X window `w` is drawn in.
    Labels Read(const std::shared_ptr<lyr::window>& w, xcb_window_t drawable)
    {
        std::vector<std::pair<std::string, lyr::rect>> places;
        On([&] {
            for (const auto& c : w->controls())
            {
                if (!c->showed())
                    continue;
                if (const auto t = std::dynamic_pointer_cast<lyr::text>(c))
                    places.emplace_back(t->get_text(), t->position());
                else if (const auto b = std::dynamic_pointer_cast<lyr::button>(c);
                         b && (b->view() == lyr::button_view::switcher || b->view() == lyr::button_view::radio))
                    places.emplace_back(b->caption(), b->position());
            }
        });
        // A read of a window the window manager is still resizing fails (and comes back empty):
        // it is read again.
        Labels labels;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                bool whole = true;
                for (const auto& [text, r] : places)
                {
                    labels[text] = reader_->Pixels(drawable, r.left, r.top, r.width(), r.height());
                    whole = whole && !labels[text].empty();
                }
                return whole;
            },
            10s))
            << "the labels read back";
        return labels;
    }

    // Opened in the main-window-sized owner, the window docks into it.
    Labels OpenDocked(Client::SettingsSection section)
    {
        On([&] { dialog_->Run(section); });
        const auto docked = WaitForDocked();
        EXPECT_TRUE(docked) << "the window docked";
        if (!docked)
            return {};
        Drawn(owner_);
        Snapshot(std::string("redraw-") + GetParam().theme + "-" + GetParam().file + "-docked");
        return Read(docked, owner_->context().wnd);
    }
    void CloseDocked()
    {
        On([&] { dialog_->Cancel(); });
        EXPECT_TRUE(tqtest::WaitUntil([&] { return Docked() == nullptr; }, 10s)) << "the docked window closed";
    }

    // The owner made smaller than the window (as a user makes the main window small): opened
    // again, the window is one of its own, centred on the owner, and drawn when the window
    // manager has mapped it.
    Labels OpenAlone(Client::SettingsSection section)
    {
        ResizeOwner(600, 420);
        On([&] { dialog_->Run(section); });
        const auto w = dialog_->Window();
        xcb_window_t id = 0;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                On([&] { id = w->context().wnd; });
                return id != 0 && Mapped(id);
            },
            10s))
            << "the window opened on its own";
        if (id == 0)
            return {};
        Drawn(w);
        if (const char* dir = std::getenv("TQ_SNAPSHOT_DIR"))
            SaveScreenshot(w, std::string(dir) + "/redraw-" + GetParam().theme + "-" + GetParam().file + "-alone.png");
        return Read(w, id);
    }
    void CloseAlone()
    {
        On([&] { dialog_->Cancel(); });
        const auto w = dialog_->Window();
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                xcb_window_t id = 1;
                On([&] { id = w->context().wnd; });
                return id == 0;
            },
            10s))
            << "the window of its own closed";
        ResizeOwner(kOwnerWidth, kOwnerHeight);
    }
    void ResizeOwner(int width, int height)
    {
        On([&] { owner_->set_position({origin, origin, origin + width, origin + height}); });
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                lyr::rect r{};
                On([&] { r = owner_->position(); });
                return r.width() == width && r.height() == height;
            },
            10s))
            << "the owner took " << width << " x " << height;
    }

    Controller::Controller controller_;
    std::vector<Client::Device> cameras_, microphones_, loudspeakers_;
    std::unique_ptr<Client::SettingsDialog> dialog_;
};

TEST_P(SettingsRedraw, ASecondOpeningDrawsEveryLabelAsTheFirstDid)
{
    for (const auto section : {Client::PreferencesSection, Client::ConnectionSection, Client::RecordSection})
    {
        SCOPED_TRACE("section " + std::to_string(section));
        const Labels first = OpenDocked(section);
        CloseDocked();
        const Labels second = OpenAlone(section);
        CloseAlone();
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.size(), second.size());
        for (const auto& [text, pixels] : first)
        {
            const auto again = second.find(text);
            ASSERT_NE(again, second.end()) << "\"" << text << "\" is not shown the second time";
            ASSERT_EQ(pixels.size(), again->second.size()) << text;
            int differ = 0;
            for (std::size_t i = 0; i < pixels.size(); ++i)
                differ += pixels[i] != again->second[i];
            EXPECT_EQ(differ, 0) << "\"" << text << "\": pixels that differ at the second opening";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, SettingsRedraw,
                         ::testing::Values(Look{"light", lyr::locale_type::rus, "ru_locale.json", "Russian"},
                                           Look{"light", lyr::locale_type::kaz, "kk_locale.json", "Kazakh"},
                                           Look{"dark", lyr::locale_type::rus, "ru_locale.json", "Russian"},
                                           Look{"dark", lyr::locale_type::kaz, "kk_locale.json", "Kazakh"}),
                         [](const auto& info) { return std::string(info.param.theme) + info.param.name; });

} // namespace
