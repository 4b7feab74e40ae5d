// Every form of the program, in each of its languages (English, Russian, Kazakh), as the
// program draws it: no label's text is cut short with "…" or loses lines below its place, no
// switch or radio caption is shortened, and no button, anchor or tab is too narrow for its
// caption (it would widen into its neighbour or past the window's edge) or lies under another. The forms are docked in a main-window-sized owner;
// each is walked control by control (into the windows embedded in it) once it has been drawn.

#include "client/settings/AboutDialog.h"
#include "client/settings/CredentialsDialog.h"
#include "client/settings/EnterPasswordDialog.h"
#include "client/settings/ProxyDialog.h"
#include "client/settings/QuestionDialog.h"
#include "client/settings/RegistrationDialog.h"
#include "client/settings/SettingsDialog.h"

#include "controller/Controller.h"
#include "tests/support/AppDialogTest.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LayoutWalk.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/message.h"
#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{

using namespace std::chrono_literals;

struct Language
{
    lyr::locale_type type;
    const char* name;
    const char* file;
};
// A caller's or a conference's name as long as people's names run.
const std::string kLongName = "Aleksandra Konstantinopolskaya-Vasilyeva";

const Language kLanguages[] = {
    {lyr::locale_type::eng, "English", "en_locale.json"},
    {lyr::locale_type::rus, "Russian", "ru_locale.json"},
    {lyr::locale_type::kaz, "Kazakh", "kk_locale.json"},
};

void PrintTo(const Language& language, std::ostream* out)
{
    *out << language.name;
}

class FormLayout : public tqtest::AppDialogTest, public ::testing::WithParamInterface<Language>
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        AppDialogTest::SetUp();
        const Language& language = GetParam();
        ASSERT_TRUE(lyr::set_locale_from_file(language.type, language.name,
                                              tqtest::ResourcesDir() + "/" + language.file));
    }

    // What of `w` (and of the windows in it) was cut or out of place when drawn; `drawn` counts
    // the labels that were drawn at all.
    void Walk(const std::shared_ptr<lyr::window>& w, std::vector<std::string>& cut, int& drawn)
    {
        tqtest::LayoutFaults found;
        tqtest::WalkLayout(w, found);
        cut.insert(cut.end(), found.faults.begin(), found.faults.end());
        drawn += found.labels_drawn;
    }

    // Clicks the anchor of `w` whose caption is the locale's text `key` of section "settings":
    // the part of a section it opens is walked too.
    void OpenPart(const std::shared_ptr<lyr::window>& w, const char* key)
    {
        const std::string caption = lyr::locale("settings", key);
        lyr::rect at{};
        On([&] {
            for (const auto& c : w->controls())
                if (const auto b = std::dynamic_pointer_cast<lyr::button>(c); b && b->caption() == caption)
                    at = b->position();
        });
        ASSERT_FALSE(at.is_null()) << key;
        const lyr::rect window = InOwner(w);
        // Controls report their place on the owner's surface, the click is in the form's.
        ClickIn(w, (at.left + at.right) / 2 - window.left, (at.top + at.bottom) / 2 - window.top);
        // Opened, the anchor offers to hide the part again.
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                bool offered = false;
                On([&] {
                    for (const auto& c : w->controls())
                        if (const auto b = std::dynamic_pointer_cast<lyr::button>(c); b && b->caption() == caption)
                            offered = true;
                });
                return !offered;
            },
            10s))
            << key;
    }

    // Opens a form with `open` (on the event thread), waits until the window docked for it has
    // been drawn (after `then` has shown the parts opened by a click) and returns what was cut
    // in it.
    ::testing::AssertionResult Whole(const std::string& form, const std::function<void()>& open,
                                     const std::function<void(const std::shared_ptr<lyr::window>&)>& then = {},
                                     bool labelled = true, bool waitForInputs = false)
    {
        On(open);
        auto docked = WaitForDocked();
        if (!docked)
            return ::testing::AssertionFailure() << form << " docked no window";
        // A form that first shows a busy box while it connects (the new account's) is walked
        // once the form itself, a window with inputs, has taken the box's place.
        if (waitForInputs)
        {
            const auto hasInputs = [&](const std::shared_ptr<lyr::window>& w) {
                bool inputs = false;
                On([&] {
                    for (const auto& c : w->controls())
                        inputs = inputs || std::dynamic_pointer_cast<lyr::input>(c) != nullptr;
                });
                return inputs;
            };
            if (!tqtest::WaitUntil([&] { return (docked = Docked()) && hasInputs(docked); }, 20s))
                return ::testing::AssertionFailure() << form << ": the form did not take the busy box's place";
        }
        if (then)
            then(docked);
        // Every repaint asked for so far (the form's, the opened part's) is drawn.
        Drawn(owner_);
        std::vector<std::string> cut;
        int drawn = 0;
        On([&] { Walk(docked, cut, drawn); });
        Snapshot(std::string("layout-") + GetParam().file + "-" + form);
        if (labelled && drawn == 0)
            return ::testing::AssertionFailure() << form << ": no label was drawn";
        if (cut.empty())
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << form << " in " << GetParam().name << " cuts:";
        for (const auto& what : cut)
            failure << "\n  " << what;
        return failure;
    }

    Controller::Controller controller_;
    std::vector<Client::Device> cameras_, microphones_, loudspeakers_;
};

TEST_P(FormLayout, EverySectionOfTheSettingsWindowShowsItsLabelsWhole)
{
    for (int section = 0; section < Client::kSettingsSectionCount; ++section)
    {
        std::unique_ptr<Client::SettingsDialog> dialog;
        On([&] {
            dialog = std::make_unique<Client::SettingsDialog>(owner_, controller_, cameras_, microphones_,
                                                              loudspeakers_, [](bool) {}, [](bool) {}, [] {});
        });
        // The account's login and password and the connection's proxy are shown by an anchor.
        const char* part = section == Client::AccountSection      ? "show_change_chandentials"
                           : section == Client::ConnectionSection ? "show_change_proxy"
                                                                  : nullptr;
        EXPECT_TRUE(Whole("settings-" + std::to_string(section),
                          [&] { dialog->Run(static_cast<Client::SettingsSection>(section)); },
                          [&](const std::shared_ptr<lyr::window>& w) {
                              if (part)
                                  OpenPart(w, part);
                          }));
        On([&] { dialog.reset(); });
    }
}

TEST_P(FormLayout, TheSignInFormsShowTheirLabelsWhole)
{
    {
        std::unique_ptr<Client::CredentialsDialog> form;
        On([&] { form = std::make_unique<Client::CredentialsDialog>(owner_, controller_, [] {}); });
        EXPECT_TRUE(Whole("sign-in", [&] { form->Run(); }));
        On([&] { form.reset(); });
    }
    {
        std::unique_ptr<Client::ProxyDialog> form;
        On([&] { form = std::make_unique<Client::ProxyDialog>(owner_, [](bool) {}); });
        EXPECT_TRUE(Whole("proxy", [&] { form->Run(); }));
        On([&] { form.reset(); });
    }
    {
        // The new-account form opens once its server answers.
        tqtest::ConferenceTestServer server;
        std::unique_ptr<Client::RegistrationDialog> form;
        On([&] {
            form = std::make_unique<Client::RegistrationDialog>(
                owner_, [](Client::RegistrationResult, const std::string&, const std::string&) {});
        });
        EXPECT_TRUE(Whole("new-account", [&] { form->Run(server.Url(true), "Ann", "ann", ""); }, {}, true, true));
        On([&] { form.reset(); });
    }
    {
        std::unique_ptr<Client::EnterPasswordDialog> form;
        On([&] { form = std::make_unique<Client::EnterPasswordDialog>(owner_, [](const std::string&) {}); });
        EXPECT_TRUE(Whole("conference-password", [&] { form->Run(); }, {}, false));
        On([&] { form.reset(); });
    }
    controller_.Disconnect();
}

TEST_P(FormLayout, TheBoxesShowTheirTextsWhole)
{
    {
        std::unique_ptr<Client::AboutDialog> about;
        On([&] { about = std::make_unique<Client::AboutDialog>(owner_); });
        EXPECT_TRUE(Whole("about", [&] { about->Run(); }));
        On([&] { about.reset(); });
    }
}

// The question box with the texts the program asks it: an incoming call from a person with a
// long name and an invitation to a temporary conference, each line of them whole in its
// language; a name wider than the owner goes onto further lines inside it, not past its edge.
TEST_P(FormLayout, TheQuestionBoxShowsEveryLineOfItsQuestionsWhole)
{
    const std::string wide(160, 'W');
    const struct
    {
        const char* form;
        std::string text;
    } questions[] = {
        {"call-question", lyr::locale("message", "call_from") + " " + kLongName + "\n" +
                              lyr::locale("message", "call_accept")},
        {"invitation-question", lyr::locale("common", "starting_conference") + "\n" +
                                    lyr::locale("conference", "temp_conference") + "\n" +
                                    lyr::locale("common", "connect_to_starting_conference")},
        {"named-invitation-question", lyr::locale("common", "starting_conference") + "\n" + kLongName + "\n" +
                                          lyr::locale("common", "connect_to_starting_conference")},
        {"wide-name-question",
         lyr::locale("message", "call_from") + " " + wide + "\n" + lyr::locale("message", "call_accept")},
    };
    for (const auto& question : questions)
    {
        SCOPED_TRACE(question.form);
        std::unique_ptr<Client::QuestionDialog> box;
        On([&] { box = std::make_unique<Client::QuestionDialog>(owner_, [](bool, const Client::QuestionSubject&) {}); });
        EXPECT_TRUE(Whole(question.form, [&] { box->Run(question.text); }));
        // Docked, the box lies inside its owner.
        const auto docked = Docked();
        ASSERT_TRUE(docked);
        lyr::rect at{};
        On([&] { at = docked->position(); });
        EXPECT_GE(at.left, 0);
        EXPECT_LE(at.right, kOwnerWidth);
        On([&] { box.reset(); });
    }
}

// The error box over the sign-in form, the narrowest form a box is docked in, with the longest
// texts of the language's messages as the program fills them in (a long name, a code, a
// system's error text): broken onto lines inside the box, none lost, and each line clear of
// the box's right edge by the margin it keeps on the left of the icon.
TEST_P(FormLayout, AnErrorBoxOverAFormKeepsItsLongestTextsInsideWithAMargin)
{
    const auto sections = tqtest::ReadStrictJson(tqtest::ResourcesDir() + "/" + GetParam().file)["sections"];
    const auto filled = [](std::string text) {
        const std::pair<const char*, std::string> fills[] = {
            {"%s", kLongName}, {"%u", "110"}, {"%d", "110"}};
        for (const auto& [mark, value] : fills)
            for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
                text.replace(at, 2, value);
        return text;
    };
    std::vector<std::string> texts;
    for (const auto& section : sections)
        if (section.value("type", "") == "message")
            for (const auto& [key, value] : section.items())
                if (key != "type" && value.is_string())
                    texts.push_back(filled(value.get<std::string>()));
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    texts.resize(std::min<std::size_t>(texts.size(), 4));
    ASSERT_FALSE(texts.empty());

    std::unique_ptr<Client::CredentialsDialog> form;
    On([&] { form = std::make_unique<Client::CredentialsDialog>(owner_, controller_, [] {}); });
    On([&] { form->Run(); });
    const auto docked = WaitForDocked();
    ASSERT_TRUE(docked);
    std::unique_ptr<lyr::message> box;
    On([&] { box = std::make_unique<lyr::message>(docked, true, nullptr); });
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text);
        On([&] { box->show(text, lyr::locale("message", "title_error"), lyr::message_icon::alert, lyr::message_button::ok, {}); });
        const auto shown = WaitForDocked(docked);
        ASSERT_TRUE(shown);
        Drawn(owner_);
        std::vector<std::string> cut;
        int drawn = 0;
        lyr::rect frame{}, words{};
        On([&] {
            Walk(shown, cut, drawn);
            frame = shown->position();
            for (const auto& c : shown->controls())
                if (std::dynamic_pointer_cast<lyr::text>(c) && c->showed())
                    words = c->position();
        });
        Snapshot(std::string("layout-") + GetParam().file + "-error-box");
        EXPECT_EQ(drawn, 1);
        EXPECT_TRUE(cut.empty()) << cut.front();
        EXPECT_GE(frame.right - words.right, 15) << "text {" << words.left << ", " << words.right << "} in box {"
                                                 << frame.left << ", " << frame.right << "}";
        CloseMessageIn(docked);
    }
    On([&] {
        box.reset();
        form.reset();
    });
    controller_.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Languages, FormLayout, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
