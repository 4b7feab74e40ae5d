#pragma once

// The viewer of a screen another member shares: a window of its own showing the stream's
// tile scaled to the window or at its real size with scroll bars, and, once the sharer has
// granted it, remote control: the mouse and the keyboard in the viewer go to the sharer's
// screen through the stream's session, in the picture's coordinates.
//
//   window events --(control granted only)--> (x - offset) / scale --> session Mouse*/Key*
//       --> RTCP control message 6 --> sharer
//   control button --> controller.SendMemberAction(6 request / 7 end)
//
// The viewer holds its session: as long as the viewer can send input or show frames, the
// session they go to exists.
//
// Threads: every operation runs on the UI thread except Redraw, which the renderer grid's
// timer calls under the grid's lock; it only asks the window for a repaint, one at a time on
// its way (RepaintGate).

#include "client/OwnerLink.h"
#include "client/common/RepaintGate.h"
#include "controller/IController.h"
#include "devices/RendererVideoSession.h"
#include "toolkit/button.h"
#include "toolkit/scroll.h"
#include "toolkit/system_event.h"
#include "toolkit/window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Client
{

// The viewer's frame: resizable, moved by dragging, expand and minimise buttons, no close
// button (the stream's end closes it).
inline constexpr lyr::window_style full_style =
    static_cast<lyr::window_style>(lyr::resizable | lyr::moving | lyr::expand_button | lyr::minimize_button);

class DemonstrationWindow
{
public:
    // Opens the viewer centred on the screen, at the stream's size but within `bounds`.
    DemonstrationWindow(std::shared_ptr<RendererSession::RendererVideoSession> session,
                        Controller::IController& controller, lyr::rect bounds);
    ~DemonstrationWindow();
    DemonstrationWindow(const DemonstrationWindow&) = delete;
    DemonstrationWindow& operator=(const DemonstrationWindow&) = delete;

    // Any thread: asks for a repaint of the whole window.
    void Redraw();
    // The sharer granted (true) or refused or ended (false) remote control. A grant counts
    // only as the answer to this viewer's request: input never goes to a screen the user did
    // not ask to control.
    void EnableRC(bool on);
    long GetClientId() const;
    unsigned GetDeviceId() const;

    // Window coordinates to the shared screen's.
    int NormMouseX(int x) const;
    int NormMouseY(int y) const;

    void Resize(int width, int height);
    void UpdateRendererPos(int width, int height);
    // Real size only: a given offset replaces the present one and the picture moves there.
    void MoveRenderer(std::optional<int> x, std::optional<int> y);
    void OnScale();
    void OnRemoteControl();
    void OnVertScroll(lyr::scroll_state state, int position);
    void OnHorScroll(lyr::scroll_state state, int position);
    void ReceiveEvents(const lyr::event& e);

private:
    void Input(const lyr::event& e);

    const std::shared_ptr<RendererSession::RendererVideoSession> session_;
    Controller::IController& controller_;
    const std::shared_ptr<lyr::window> window_;
    const std::shared_ptr<OwnerLink<DemonstrationWindow>> link_;
    std::shared_ptr<lyr::button> control_button_;
    std::shared_ptr<lyr::button> scale_button_;
    std::shared_ptr<lyr::scroll> vertical_;
    std::shared_ptr<lyr::scroll> horizontal_;
    std::string subscription_;
    // Control asked for and not yet answered.
    bool requested_ = false;
    double scale_ = 1.0;
    int offset_x_ = 0;
    int offset_y_ = 0;
    RepaintGate gate_;
    // The window's size, read by Redraw on the grid's timer thread.
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
};

} // namespace Client
