#include "client/MainFrame.h"

#include "app/config.h"
#include "toolkit/framework.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{
constexpr std::string_view kConnectPrefix = "connect_to_conference:";
// The user event that asks the window, on the event thread, to come forward.
constexpr std::int32_t kRestoreEvent = 1;
} // namespace

// Hands the window's callbacks to the main window on the event thread, until the main window
// cuts it in its destructor (which waits for a callback in hand).
class MainFrame::Link
{
public:
    explicit Link(MainFrame& owner) : owner_(&owner) {}
    template <class Call>
    void With(Call call)
    {
        std::lock_guard lock(mutex_);
        if (owner_ != nullptr)
            call(*owner_);
    }
    void Cut()
    {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    MainFrame* owner_; // guarded by mutex_
};

MainFrame::MainFrame()
    : window_(std::make_shared<lyr::window>("window", nullptr)),
      link_(std::make_shared<Link>(*this)),
      activate_handler_([this](std::string_view message) { ActivateCallback(message); })
{
    window_->subscribe(
        [link = link_](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == kRestoreEvent)
                link->With([](MainFrame& frame) { frame.Restore(); });
        },
        lyr::event_type::internal);
}

MainFrame::~MainFrame()
{
    // No window callback may run into a half-destroyed main window; the activation watcher is
    // joined by its own destructor.
    link_->Cut();
}

bool MainFrame::Run(bool autorun)
{
    spdlog::get("System")->info("The application started");

    const int width = lyr::config::get_int("MainFrame", "Width", 1200);
    const int height = lyr::config::get_int("MainFrame", "Height", 700);
    // Started with the session: the window comes up minimised and out of the taskbar.
    if (autorun)
        window_->hide();
    const bool shown = window_->init("Tessellink", {-1, -1, width > 0 ? width : 1200, height > 0 ? height : 700},
                                     lyr::frame, [link = link_] { link->With([](MainFrame& frame) { frame.Close(); }); });
    if (!shown)
        spdlog::get("Error")->error("MainFrame :: Run, the window is not shown: {0}", window_->get_error().str());
    return shown;
}

void MainFrame::ForceConnectToConference(std::string_view tag)
{
    if (tag.empty())
        return;
    spdlog::get("System")->info("MainFrame :: ForceConnectToConference, tag: {0}", tag);
    // No session yet: the conference is joined once the session is ready.
    std::lock_guard lock(mutex_);
    pending_conference_ = std::string(tag);
}

std::string MainFrame::PendingConference() const
{
    std::lock_guard lock(mutex_);
    return pending_conference_;
}

void MainFrame::ActivateCallback(std::string_view message)
{
    spdlog::get("System")->info("MainFrame :: ActivateCallback, message: {0}", message);
    std::string tag;
    if (message.size() > kConnectPrefix.size() && message.substr(0, kConnectPrefix.size()) == kConnectPrefix)
        tag = std::string(message.substr(kConnectPrefix.size()));
    ForceConnectToConference(tag);
    // The window work happens on the event thread: ask the window to restore itself.
    window_->emit_event(kRestoreEvent, 0);
}

void MainFrame::Restore()
{
    if (window_->state() == lyr::window_state::minimized)
        window_->normal();
    // Maps the window back and asks the window manager to bring it forward.
    window_->show();
}

void MainFrame::Close()
{
    // The window is gone already: its close path ran this on the event thread.
    spdlog::get("System")->info("The application perform ending");
    lyr::framework::stop();
}

} // namespace Client
