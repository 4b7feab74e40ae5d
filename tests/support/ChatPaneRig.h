#pragma once

// What the chat pane's tests share: the built resources as the program loads them (a theme
// with its pictures, the English locale), a settings file of the test's own, a host window
// standing in for the main window on the shared desktop, and a callback that records what the
// pane reports to its owner.
//
// Header-only: only the programs that link the contacts library include it.
//
// Threads: the test's thread drives the rig; the pane and its callback run on the toolkit's
// event thread, reached through DesktopWindowTest::RunOnEventThread.

#include "client/contacts/ContentPanel.h"
#include "client/contacts/ContentPanelCallback.h"
#include "tests/support/ClientResources.h"
#include "tests/support/DesktopWindowTest.h"
#include "tests/support/SettingsFile.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tqtest
{

// What the pane told its owner, in order.
class RecordingPaneCallback : public Client::ContentPanelCallback
{
public:
    void ContentPanelClosed() override { Add("closed"); }
    void ContentPanelPinChanged() override { Add("pin"); }
    void ContentPanelWidthChanged(int x) override { Add("width " + std::to_string(x)); }

    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    void Add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_; // guarded by mutex_
};

// A host window of the main window's default size and a pane docked into it, on the shared
// desktop. The pane is made and dropped on the event thread, as the main window would.
class ChatPaneTest : public DesktopWindowTest
{
protected:
    static constexpr int kHostWidth = 1200;
    static constexpr int kHostHeight = 700;

    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        ASSERT_TRUE(UseClientResources(ThemeName()));
        settings_ = std::make_unique<SettingsFile>();
    }

    void TearDown() override
    {
        DropPanes();
        DesktopWindowTest::TearDown();
        settings_.reset();
    }

    // The panes go before the stores and controllers they were made on.
    void DropPanes()
    {
        for (auto& [host, pane] : panes_)
            RunOnEventThread(host, [&pane] { pane.reset(); });
        panes_.clear();
    }

    virtual std::string ThemeName() const { return "dark"; }

    // A host window at (origin, origin), focused, without the moving frame.
    std::shared_ptr<lyr::window> OpenHost(int width = kHostWidth, int height = kHostHeight)
    {
        return OpenFocused(width, height, nullptr, lyr::window_style{});
    }

    // A pane of that host on the given store and controller; not shown yet.
    Client::ContentPanel& MakePane(const std::shared_ptr<lyr::window>& host, Storage::Storage& store,
                                   Controller::IController& controller)
    {
        auto& slot = panes_.emplace_back(host, nullptr).second;
        RunOnEventThread(host, [&] {
            slot = std::make_unique<Client::ContentPanel>(host, store, controller, callback_);
        });
        return *slot;
    }

    void OnUi(const std::shared_ptr<lyr::window>& host, std::function<void()> call)
    {
        RunOnEventThread(host, std::move(call));
    }

    // A rectangle of the pane's controls in the host's coordinates.
    template <class Control>
    lyr::rect On(const std::shared_ptr<lyr::window>& host, const std::shared_ptr<Control>& control)
    {
        return OnEventThread<lyr::rect>(host, [&] { return control->position(); });
    }

    // Presses and releases a button of the mouse at host coordinates.
    void ClickAt(const std::shared_ptr<lyr::window>& host, int x, int y, int button = 1)
    {
        PointTo(host, x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // not the half of a double click
        Do(host, {"mousedown", std::to_string(button)});
        Do(host, {"mouseup", std::to_string(button)});
    }

    std::unique_ptr<SettingsFile> settings_;
    RecordingPaneCallback callback_;
    std::vector<std::pair<std::shared_ptr<lyr::window>, std::unique_ptr<Client::ContentPanel>>> panes_;
};

} // namespace tqtest
