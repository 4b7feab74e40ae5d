#pragma once

// The video tiles of a conference in the middle of the main window: every received camera
// and screen stream and every avatar, each drawn by its session's tile control, laid out by
// the renderer positioner (even grid or big speaker). The grid keeps the pictures moving by a
// repaint every 40 ms, puts the speaking member's tile first on request, opens a viewer of
// its own for every screen another member shares, and hands its first tile to the mini
// window.
//
//   sessions (the running conference's, in display order; an empty list outside one)
//       --Update--> shown tiles --Reorder-->
//       positioner rectangles --> tiles placed in the main window; first tile --> mini window
//   remote screen shares --> one DemonstrationWindow each (keyed by device id)
//   timer thread, 40 ms --> redraw of the grid's area and of every viewer
//
// Threads: every operation runs on the UI thread except Redraw, which runs on the timer's
// thread and only asks for repaints, one at a time on its way (RepaintGate). The viewers and
// the grid's area, which both threads read, are guarded by mutex_. End joins the timer, so no
// Redraw runs after it returns.

#include "app/timer.h"
#include "client/DemonstrationWindow.h"
#include "client/GridBackdrop.h"
#include "client/MiniWindow.h"
#include "client/common/RepaintGate.h"
#include "controller/IController.h"
#include "devices/RendererVideoSession.h"
#include "media/RendererPositioner.h"
#include "toolkit/window.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Client
{

using RendererSessions = std::vector<std::shared_ptr<RendererSession::RendererVideoSession>>;

class RenderersBox
{
public:
    // Shows no session until ShowSessions.
    RenderersBox(std::weak_ptr<lyr::window> parent, MiniWindow& miniWindow, Controller::IController& controller);
    ~RenderersBox();
    RenderersBox(const RenderersBox&) = delete;
    RenderersBox& operator=(const RenderersBox&) = delete;

    // The list the grid shows from the next Update on: `sessions` is read by every later call
    // until ShowNoSessions, so it must live until then (the conference's own list).
    void ShowSessions(const RendererSessions& sessions);
    // Back to the empty list: the tiles leave the window and the grid lets go of every
    // session (an Update), so none is kept alive by the grid.
    void ShowNoSessions();
    // Shows the grid in `position` and keeps it moving.
    void Run(lyr::rect position);
    // Stops the repaints, takes the tiles out, closes every viewer.
    void End();
    // After any change of the session list: rebuilds the shown tiles and lays them out.
    void Update();
    void SetPosition(lyr::rect position);
    void SetGridType(Video::GridType type);
    Video::GridType GetGridType() const;
    bool IsShowed() const;
    // Closes the viewer of that stream, if there is one.
    void DeleteRenderer(unsigned deviceId);
    // The sharer's answer to a remote-control request: every viewer of that member's screen.
    void EnableRC(std::int64_t clientId, bool on);
    // Puts the member's tile first, in the place of the first started tile.
    void AccentuateSpeakerRenderer(std::int64_t clientId);
    // Timer thread: repaints the grid's area and every viewer.
    void Redraw();
    void Reorder();

private:
    using Viewers = std::unordered_map<unsigned, std::shared_ptr<DemonstrationWindow>>;

    // Places a tile in the main window, out of any other window it sits in.
    void Place(const std::shared_ptr<RendererSession::RendererVideoSession>& session, lyr::rect r);
    // What the backdrop leaves to the tiles: those shown in the main window and drawing.
    std::vector<lyr::rect> CoveredByTiles() const;
    // The area a repaint of the grid asks for.
    static lyr::rect RepaintArea(lyr::rect area) { return {area.left - 5, area.top, area.right + 5, area.bottom}; }

    std::weak_ptr<lyr::window> parent_;
    MiniWindow& mini_window_;
    Controller::IController& controller_;
    // The list shown (UI thread): the conference's, or kNoSessions.
    const RendererSessions* sessions_;
    RendererSessions shown_;

    mutable std::mutex mutex_;
    Viewers viewers_;         // guarded by mutex_
    lyr::rect position_{};    // guarded by mutex_

    Video::RendererPositioner positioner_;
    // In the main window before the tiles while the grid is shown (UI thread).
    const std::shared_ptr<GridBackdrop> backdrop_ =
        std::make_shared<GridBackdrop>([this] { return CoveredByTiles(); });
    // Shared with the window's subscriber, which opens it when a repaint has been drawn.
    const std::shared_ptr<RepaintGate> gate_ = std::make_shared<RepaintGate>();
    std::string subscription_;
    mt::timer timer_;
};

// The index of the first session of that member in the list, or 0xFFFFFFFF.
unsigned GetClientRendererPos(std::int64_t clientId, const RendererSessions& sessions);

} // namespace Client
