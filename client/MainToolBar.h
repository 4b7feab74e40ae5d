#pragma once

// The row of image buttons along the top of the main window. In normal mode a 50-pixel
// strip under the caption; in full-screen mode it floats centred at the window's bottom and
// hides itself after about 2.75 s without mouse activity, coming back on any mouse event.
//
//   idle timer (250 ms, its own thread) --emit 5000--> window --> ReceiveEvents --> Hide
//
// Everything runs on the UI thread except the idle tick, which touches only the atomic
// counter and posts.

#include "app/timer.h"
#include "client/IControlActions.h"
#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/panel.h"
#include "toolkit/window.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Client
{

// The stateful buttons, as Params knows them.
enum class Button : int
{
    Camera = 0,
    Microphone = 1,
    Loudspeaker = 2,
    RendererMode = 3,
    ListPanel = 4,
    ContentPanel = 5,
};

// The tooltip key (locale section "toolbar") and the picture of a stateful button for the
// state stored in the settings; both empty for an unknown button.
std::pair<std::string, std::string> Params(Button button);

class MainToolBar
{
public:
    // The full-screen layout's panel width; the menu button sits past it.
    static constexpr int kFullScreenWidth = 731;
    static constexpr int kIdleTickMs = 250;
    // Ticks without mouse activity before the full-screen toolbar hides.
    static constexpr int kIdleTicks = 10;

    // `idle_tick_ms`: the length of an idle tick; the toolbar hides after kIdleTicks of them.
    MainToolBar(std::weak_ptr<lyr::window> window, IControlActions& actions, int idle_tick_ms = kIdleTickMs);
    ~MainToolBar();
    MainToolBar(const MainToolBar&) = delete;
    MainToolBar& operator=(const MainToolBar&) = delete;

    void Run();
    void End();
    void UpdateWidth(int width);
    int Bottom() const;

    void EnableCamera(bool on);
    void EnableMicrophone(bool on);
    void EnableLoudspeaker(bool on);
    void EnableScreenCapturer(bool on);
    void ChangeRendererMode(bool big);
    void EnableList(bool on);
    void EnableContent(bool on);

    std::shared_ptr<lyr::i_control> GetMicrophoneGainControl() const { return gain_; }
    std::shared_ptr<lyr::i_control> GetSpeakerVolumeControl() const { return volume_; }
    std::shared_ptr<lyr::i_control> GetMenuControl() const { return menu_; }

    void FullScreen();
    void Normalize();
    void Show();
    void Hide();
    bool IsNormalMode() const { return normal_mode_; }

private:
    void ReceiveEvents(const lyr::event& e);
    void IdleTick();
    void LayOut(bool full_screen);
    void SetState(lyr::button& button, const char* image, const char* tooltip_key);
    std::vector<std::shared_ptr<lyr::i_control>> Controls() const;

    std::weak_ptr<lyr::window> window_;
    std::shared_ptr<lyr::panel> panel_;
    std::shared_ptr<lyr::button> call_;
    std::shared_ptr<lyr::button> conference_;
    std::shared_ptr<lyr::button> hangup_;
    std::shared_ptr<lyr::image> separator1_;
    std::shared_ptr<lyr::button> camera_;
    std::shared_ptr<lyr::button> microphone_;
    std::shared_ptr<lyr::button> gain_;
    std::shared_ptr<lyr::button> loudspeaker_;
    std::shared_ptr<lyr::button> volume_;
    std::shared_ptr<lyr::image> separator2_;
    std::shared_ptr<lyr::button> screen_share_;
    std::shared_ptr<lyr::image> separator3_;
    std::shared_ptr<lyr::button> renderer_mode_;
    std::shared_ptr<lyr::image> separator4_;
    std::shared_ptr<lyr::button> hand_;
    std::shared_ptr<lyr::image> separator5_;
    std::shared_ptr<lyr::button> list_panel_;
    std::shared_ptr<lyr::button> content_panel_;
    std::shared_ptr<lyr::image> separator6_;
    std::shared_ptr<lyr::button> full_screen_;
    std::shared_ptr<lyr::button> menu_;
    const int idle_tick_ms_;
    mt::timer idle_timer_;
    std::atomic<int> idle_counter_{0};
    bool normal_mode_ = true;
    std::string subscriber_id_;
};

} // namespace Client
