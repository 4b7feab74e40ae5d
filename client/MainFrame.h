#pragma once

#include "app/ActivateHandler.h"
#include "app/CPUMeter.h"
#include "app/TimeMeter.h"
#include "toolkit/listener.h"

#include <xcb/xcb.h>

#include <atomic>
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

    // Opens the window ([MainFrame] Width x Height), minimised when `autorun` is set.
    void Run(bool autorun);
    // Joins the conference of `tag` once the session is ready; nothing for an empty tag.
    void ForceConnectToConference(std::string_view tag);
    // The hand-over target of a second start of the program.
    void ActivateCallback(std::string_view message);

    // The conference tag waiting for the session (UI thread).
    std::string PendingConference() const;

private:
    class XEvents;

    void OnEvent(const xcb_generic_event_t& event);
    void Restore();
    void Close();

    // Set by Run on the main thread; read by the activation watcher to post to the window.
    std::atomic<std::uint32_t> window_{0};
    std::uint32_t wm_delete_window_ = 0; // set in Run, before the window is registered
    std::uint32_t restore_ = 0;          // the ClientMessage type that asks for Restore
    std::shared_ptr<XEvents> events_;    // the window's entry in the toolkit's listener

    ActivateHandler activate_handler_;
    Common::TimeMeter time_meter_;
    CPUMeter cpu_meter_;

    mutable std::mutex mutex_;
    std::string pending_conference_; // guarded by mutex_
};

} // namespace Client
