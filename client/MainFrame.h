#pragma once

#include "app/ActivateHandler.h"
#include "app/CPUMeter.h"
#include "app/TimeMeter.h"
#include "toolkit/window.h"

#include <memory>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace Client
{

// The main window: owns every long-lived client object. Built and destroyed on the main
// thread; its window work runs on the toolkit's event thread; ActivateCallback arrives on
// the activation watcher's thread and only posts to the event thread.
class MainFrame
{
public:
    MainFrame();
    ~MainFrame();
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;

    // Opens the window ([MainFrame] Width x Height), minimised when `autorun` is set. False when
    // the window could not be opened (the reason is logged): nothing would ever end the program.
    bool Run(bool autorun);
    // Joins the conference of `tag` once the session is ready; nothing for an empty tag.
    void ForceConnectToConference(std::string_view tag);
    // The hand-over target of a second start of the program.
    void ActivateCallback(std::string_view message);

    // The conference tag waiting for the session (UI thread).
    std::string PendingConference() const;

private:
    class Link;

    void Restore();
    void Close();

    // Made with the main window, so the activation watcher can post to it from the start;
    // emit_event is its only use off the event thread.
    const std::shared_ptr<lyr::window> window_;
    // The window's callbacks reach the main window through it until the destructor cuts it.
    const std::shared_ptr<Link> link_;

    ActivateHandler activate_handler_;
    Common::TimeMeter time_meter_;
    CPUMeter cpu_meter_;

    mutable std::mutex mutex_;
    std::string pending_conference_; // guarded by mutex_
};

} // namespace Client
