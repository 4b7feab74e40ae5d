// The proxy dialog docked in a main-window-sized owner: the three exclusive choices, the five
// [Connection] keys it saves (the password in the keyring), a port no proxy can have refused
// before anything is written, and the result its owner hears however it closes.

#include "client/settings/ProxyDialog.h"

#include "app/config.h"

#include "tests/support/AppDialogTest.h"
#include "tests/support/Wait.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "transport/ProxyConfig.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

namespace
{

constexpr lyr::rect kProxyAddress{130, 80, 490, 105};
constexpr lyr::rect kPort{130, 115, 180, 140};
constexpr lyr::rect kUser{130, 150, 420, 175};
constexpr lyr::rect kProxyPassword{130, 185, 420, 210};

class Proxy : public tqtest::AppDialogTest
{
protected:
    void SetUp() override
    {
        AppDialogTest::SetUp();
        On([&] {
            dialog_ = std::make_unique<Client::ProxyDialog>(owner_, [this](bool ok) {
                std::lock_guard lock(mutex_);
                results_.push_back(ok);
            });
        });
    }
    void TearDown() override
    {
        if (owner_)
            On([&] { dialog_.reset(); });
        AppDialogTest::TearDown();
    }
    std::vector<bool> Results()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }
    std::shared_ptr<lyr::window> Open()
    {
        On([&] { dialog_->Run(); });
        return WaitForDocked();
    }
    // none, HTTP, SOCKS: the first three buttons of the dialog.
    std::array<bool, 3> Choices(const std::shared_ptr<lyr::window>& w)
    {
        std::array<bool, 3> on{};
        On([&] {
            std::size_t n = 0;
            for (const auto& c : w->controls())
                if (const auto b = std::dynamic_pointer_cast<lyr::button>(c); b && n < on.size())
                    on[n++] = b->turned();
        });
        return on;
    }
    // The four inputs' texts: address, port, user, password.
    std::vector<std::string> Entries(const std::shared_ptr<lyr::window>& w)
    {
        std::vector<std::string> texts;
        On([&] {
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c))
                    texts.push_back(i->text());
        });
        return texts;
    }
    bool PortFocused(const std::shared_ptr<lyr::window>& w)
    {
        bool focused = false;
        On([&] {
            int n = 0;
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c); i && n++ == 1)
                    focused = i->focused();
        });
        return focused;
    }

    std::unique_ptr<Client::ProxyDialog> dialog_;
    std::mutex mutex_;
    std::vector<bool> results_;
};

TEST_F(Proxy, TheChoicesAreExclusiveAndOkSavesTheFiveKeys)
{
    auto w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(Choices(w), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(Entries(w), (std::vector<std::string>{"", "0", "", ""}));

    ClickIn(w, 245, 50);
    EXPECT_EQ(Choices(w), (std::array<bool, 3>{false, true, false}));
    ClickIn(w, 405, 50);
    EXPECT_EQ(Choices(w), (std::array<bool, 3>{false, false, true}));
    ClickIn(w, 405, 50); // the chosen one stays chosen
    EXPECT_EQ(Choices(w), (std::array<bool, 3>{false, false, true}));

    TypeIn(w, kProxyAddress, "proxy.local");
    TypeIn(w, kPort, "31x28"); // digits only
    TypeIn(w, kUser, "bob");
    TypeIn(w, kProxyPassword, "pa ss");
    Snapshot("proxy-" + ThemeName());
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 1; }));
    EXPECT_TRUE(Results().back());
    EXPECT_FALSE(Docked());

    const std::string file = SettingsText();
    EXPECT_EQ(file, "[Connection]\nProxyAddress = proxy.local\nProxyPort = 3128\nProxyType = 2\nProxyUser = bob\n");
    EXPECT_EQ(KeyringSecret("Connection", "ProxyPass"), "pa ss");
    // What the next connection reads.
    const auto proxy = Transport::LoadProxyConfig();
    EXPECT_TRUE(proxy.enabled);
    EXPECT_EQ(proxy.type, 2);
    EXPECT_EQ(proxy.address, "proxy.local");
    EXPECT_EQ(proxy.port, 3128);
    EXPECT_EQ(proxy.user, "bob");
    EXPECT_EQ(proxy.password, "pa ss");
}

TEST_F(Proxy, APortNoProxyCanHaveIsRefusedBeforeAnythingIsSaved)
{
    auto w = Open();
    ASSERT_TRUE(w);
    TypeIn(w, kProxyAddress, "proxy.local");
    struct Case
    {
        int choice_x; // which choice is clicked
        std::string port;
    };
    const Case refused[] = {
        {405, "70000"},  // SOCKS beyond the last port
        {245, "0"},      // HTTP on the unset port
        {245, ""},       // HTTP without a port
        {85, "99999"},   // no proxy, yet a port that could never be saved as one
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE("port \"" + c.port + "\"");
        ClickIn(w, c.choice_x, 50);
        TypeIn(w, kPort, c.port);
        Key("Return");
        const auto box = WaitForMessageIn(w);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, lyr::locale("message", "proxy_port_incorrect"));
        EXPECT_EQ(box->caption, lyr::locale("message", "title_error"));
        CloseMessageIn(w);
        EXPECT_TRUE(PortFocused(w));
        EXPECT_TRUE(Results().empty());
        EXPECT_EQ(Docked(), w) << "the dialog closed";
    }
    EXPECT_EQ(SettingsText(), "") << "something was saved";

    // Without a proxy the unset port is fine.
    ClickIn(w, 85, 50);
    TypeIn(w, kPort, "0");
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 1; }));
    EXPECT_EQ(SettingsText(), "[Connection]\nProxyAddress = proxy.local\nProxyPort = 0\nProxyType = 0\nProxyUser = \n");
}

TEST_F(Proxy, OpensFromTheSettingsAndTheOwnerHearsTheLastButtonPressed)
{
    UseSettings("[Connection]\nProxyType = 3\nProxyAddress = old.proxy\nProxyPort = 8080\n");
    auto w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(Choices(w), (std::array<bool, 3>{true, false, false})) << "an unknown type is no proxy";
    EXPECT_EQ(Entries(w), (std::vector<std::string>{"old.proxy", "8080", "", ""}));
    ClickCaptionClose(w); // nothing pressed since the dialog was made
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 1; }));

    w = Open();
    ASSERT_TRUE(w);
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 2; }));
    EXPECT_EQ(lyr::config::get_int("Connection", "ProxyType", -1), 0);

    w = Open();
    ASSERT_TRUE(w);
    ClickCaptionClose(w); // the last press was OK
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 3; }));

    w = Open();
    ASSERT_TRUE(w);
    ClickIn(w, 440, 297); // Cancel
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 4; }));

    w = Open();
    ASSERT_TRUE(w);
    ClickCaptionClose(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 5; }));
    EXPECT_EQ(Results(), (std::vector<bool>{false, true, true, false, false}));
}

} // namespace
