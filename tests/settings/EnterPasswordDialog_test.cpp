// The password prompt docked in a main-window-sized owner: the text reaches the owner as
// typed, every opening starts empty, and only OK reports.

#include "client/settings/EnterPasswordDialog.h"

#include "tests/support/AppDialogTest.h"
#include "tests/support/Wait.h"
#include "toolkit/input.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{

// Drives one password prompt by typing and clicking in its docked window, then compares what its
// callback collected. The prompt is made, run, read and destroyed inside On, while the callback
// appends to typed_ under mutex_ and the tests poll copies of that list. Both tests reopen the
// same prompt object, so text left over from the first opening would show.
class PasswordPrompt : public tqtest::AppDialogTest
{
protected:
    void SetUp() override
    {
        AppDialogTest::SetUp();
        On([&] {
            prompt_ = std::make_unique<Client::EnterPasswordDialog>(owner_, [this](const std::string& text) {
                std::lock_guard lock(mutex_);
                typed_.push_back(text);
            });
        });
    }
    void TearDown() override
    {
        // The prompt was built on owner_, so it goes before the base class tears down; with no
        // owner the step is skipped.
        if (owner_)
            On([&] { prompt_.reset(); });
        AppDialogTest::TearDown();
    }
    std::vector<std::string> Typed()
    {
        std::lock_guard lock(mutex_);
        return typed_;
    }
    std::shared_ptr<lyr::window> Open()
    {
        On([&] { prompt_->Run(); });
        return WaitForDocked();
    }
    std::string InputText(const std::shared_ptr<lyr::window>& w)
    {
        // A window without an input yields this marker, so a missing field cannot pass the tests'
        // comparison with "".
        std::string text = "(no input)";
        On([&] {
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c))
                    text = i->text();
        });
        return text;
    }

    static constexpr lyr::rect kInput{10, 50, 290, 75};
    std::unique_ptr<Client::EnterPasswordDialog> prompt_;
    std::mutex mutex_;
    std::vector<std::string> typed_;
};

TEST_F(PasswordPrompt, OkHandsOverTheTextAsTypedAndEachOpeningStartsEmpty)
{
    auto w = Open();
    ASSERT_TRUE(w);
    // The outer spaces would expose any trimming on the way to the callback.
    TypeIn(w, kInput, " s3cret pw ");
    Snapshot("password-prompt-" + ThemeName());
    ClickIn(w, 120, 122); // OK
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Typed().size() == 1; }));
    EXPECT_EQ(Typed().back(), " s3cret pw ");
    EXPECT_FALSE(Docked());

    // The password typed for the last request is not offered again.
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(InputText(w), "");
    ClickIn(w, 120, 122);
    // OK on an empty input still reports: the count goes from 1 to 2 and the new entry is "".
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Typed().size() == 2; }));
    EXPECT_EQ(Typed().back(), "");
}

TEST_F(PasswordPrompt, CancelAndTheCloseButtonReportNothing)
{
    auto w = Open();
    ASSERT_TRUE(w);
    TypeIn(w, kInput, "secret");
    ClickIn(w, 240, 122); // Cancel
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Docked(); }));

    w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(InputText(w), "");
    ClickCaptionClose(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Docked(); }));
    // typed_ spans both openings, so one check covers Cancel and the close button.
    EXPECT_TRUE(Typed().empty());
}

} // namespace
