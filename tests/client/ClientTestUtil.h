#pragma once

// Shared pieces of the main window's companion tests: the theme and locale their windows take
// their looks and captions from, tiles as the main window makes them (avatars, and remote
// streams through a media relay), a shared screen that feeds those streams, and picture probes
// read back from the X server.

#include "app/TimeMeter.h"
#include "devices/CaptureVideoSession.h"
#include "devices/RendererVideoSession.h"
#include "media/Resolution.h"
#include "tests/support/DesktopWindowTest.h"
#include "tests/support/PlainWindowTheme.h"
#include "tests/support/RootPainter.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "tests/support/XvfbDisplay.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace clienttest
{

constexpr std::uint32_t kBackground = 0x203040;
constexpr std::uint32_t kAvatarGrey = 0x414141;
constexpr const char* kMiniTitle = "Mini probe";

// The four colours of the shared screen, top-left, top-right, bottom-left, bottom-right.
constexpr std::uint32_t kQuadrants[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// Captions of the companions' windows.
inline void UseTestLocale()
{
    lyr::set_locale_from_json(lyr::locale_type::eng, "English", std::string(R"({"sections": [
      {"type": "client", "title": ")") + kMiniTitle + R"("},
      {"type": "device", "screen_capturer": "Screen"},
      {"type": "screen_capturer", "enable_remote_control": "Remote control", "scale_rc_to_window": "Fit to window"}
    ]})");
}

// The default theme of the tests: plain backgrounds, pictures from `images` (a folder laid
// out as the resources' images/<theme> folder).
inline void UseTestTheme(const std::string& images)
{
    lyr::set_default_theme_from_json("companions-probe", tqtest::PlainWindowTheme(kBackground, R"(
      {"type": "image", "path": ")" + images + R"("},
      {"type": "tool_button", "border": "#203040", "calm": "#203040", "active": "#606060", "hover_border": "#203040",
       "disabled": "#203040", "round": 0, "border_width": 0, "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
      {"type": "scroll", "background": "#26282c", "slider": "#4a4e57", "slider_active": "#7a808c"},
      {"type": "text", "font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}, "color": "#e6e7ea"}
    )"));
}

// An avatar tile as the main window makes one for a member without video (not started).
inline std::shared_ptr<RendererSession::RendererVideoSession> Avatar(Common::TimeMeter& clock, long client,
                                                                    const std::string& name, bool own = false)
{
    auto s = std::make_shared<RendererSession::RendererVideoSession>(clock);
    s->SetName(name);
    s->SetClientId(client);
    s->SetDeviceType(Proto::DeviceType::Avatar);
    s->SetResolution(Video::GetResolution({910, 512}));
    s->SetMy(own);
    return s;
}

// A remote member's stream rendering `author` through the relay (not started: Start it on the
// event thread with receiver and author SSRC).
inline std::shared_ptr<RendererSession::RendererVideoSession> Remote(Common::TimeMeter& clock,
                                                                    tqtest::TestMediaRelay& relay, long client,
                                                                    const std::string& name, Proto::DeviceType type,
                                                                    unsigned resolution)
{
    auto s = std::make_shared<RendererSession::RendererVideoSession>(clock);
    s->SetName(name);
    s->SetClientId(client);
    s->SetDeviceType(type);
    s->SetResolution(resolution);
    s->SetRTPParams("127.0.0.1", relay.Port());
    return s;
}

// A screen shared into a relay: a private X screen painted in four quadrants, captured by a
// capture session and sent as `author`. The capture reads the screen DISPLAY names, so DISPLAY
// points at it while the source lives (the toolkit keeps the desktop it opened first).
class ScreenSource
{
public:
    ScreenSource(const std::string& size, unsigned resolution) : screen_(size + "x24"), resolution_(resolution) {}
    ~ScreenSource()
    {
        if (capture_)
            capture_->Stop();
        if (!restore_.empty())
            ::setenv("DISPLAY", restore_.c_str(), 1);
    }

    bool ok() const { return !screen_.name().empty() && painter_.ok(); }
    void Paint(const std::uint32_t (&colours)[4]) { painter_.Quadrants(colours[0], colours[1], colours[2], colours[3]); }

    // Starts sending to the relay.
    void Start(std::uint16_t relay_port, unsigned author, unsigned device_id, const std::string& key)
    {
        if (const char* d = std::getenv("DISPLAY"))
            restore_ = d;
        ::setenv("DISPLAY", screen_.name().c_str(), 1);
        capture_ = std::make_shared<CaptureSession::CaptureVideoSession>(clock_);
        capture_->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
        capture_->SetResolution(resolution_);
        capture_->SetRTPParams("127.0.0.1", relay_port);
        capture_->Start(author, Video::ColorSpace::I420, device_id, key);
    }
    CaptureSession::CaptureVideoSession& Capture() { return *capture_; }

private:
    tqtest::XvfbDisplay screen_;
    tqtest::RootPainter painter_{screen_.name()};
    const unsigned resolution_;
    Common::TimeMeter clock_;
    std::shared_ptr<CaptureSession::CaptureVideoSession> capture_;
    std::string restore_;
};

// Whether the four quadrants of the shared screen show in the picture drawn at `r` of the
// window, each probed in its middle.
inline bool QuadrantsAt(tqtest::XReadBack& reader, xcb_window_t window, lyr::rect r)
{
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int xs[2] = {r.left + w / 4, r.left + 3 * w / 4};
    const int ys[2] = {r.top + h / 4, r.top + 3 * h / 4};
    for (int i = 0; i < 4; ++i)
        if (!tqtest::ColorNear(reader.Pixel(window, xs[i % 2], ys[i / 2]), kQuadrants[i], 48))
            return false;
    return true;
}

} // namespace clienttest
