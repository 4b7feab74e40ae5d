#pragma once

// Tests of a control that pops up a list over its window (menu, select): the test's probe
// theme is the default for every control it makes, the window is 800 x 600 with the
// pointer parked out of every control's way, what the control reports through its callback
// is recorded in order, and the control is taken off the window before the window closes.
// Threads: the control's callback runs on the event thread; the rest on the test's thread.

#include "tests/support/ControlWindow.h"
#include "toolkit/theme_selector.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tqtest
{

// Control: a toolkit control with get_list() (its popup list); Entry: one report of it.
template <class Control, class Entry>
class PopupListWindow : public ControlWindow
{
protected:
    // `theme` (JSON) becomes the default theme under `theme_name` before the window opens.
    PopupListWindow(std::string theme_name, const char* theme) : theme_name_(std::move(theme_name)), theme_(theme) {}

    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(lyr::set_default_theme_from_json(theme_name_, theme_));
        ASSERT_TRUE(OpenWindow(800, 600));
        PointTo(700, 300); // out of every control's way
    }

    void TearDown() override
    {
        if (control_ && window_)
            OnUi([&] { window_->remove_control(control_); });
        control_.reset();
        ControlWindow::TearDown();
    }

    // Whether the popup list shows, and where.
    bool Open()
    {
        bool shown = false;
        OnUi([&] { shown = control_->get_list()->showed(); });
        return shown;
    }
    lyr::rect Popup()
    {
        lyr::rect r{};
        OnUi([&] { r = control_->get_list()->position(); });
        return r;
    }

    // For the control's callback.
    void Note(Entry entry)
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(entry));
    }
    std::vector<Entry> Reports()
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

    std::shared_ptr<Control> control_;

private:
    const std::string theme_name_;
    const char* const theme_;
    std::mutex mutex_;
    std::vector<Entry> reports_; // guarded by mutex_
};

} // namespace tqtest
