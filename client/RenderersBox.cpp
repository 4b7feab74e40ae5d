#include "client/RenderersBox.h"

#include "app/config.h"
#include "client/common/UserEvents.h"
#include "proto/DeviceType.h"
#include "toolkit/wm_tools.h"

#include <algorithm>
#include <utility>

namespace Client
{

namespace
{

constexpr std::uint32_t kRedrawMs = 40;
// What the grid shows outside a conference.
const RendererSessions kNoSessions;

} // namespace

unsigned GetClientRendererPos(std::int64_t clientId, const RendererSessions& sessions)
{
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (sessions[i]->GetClientId() == clientId)
            return static_cast<unsigned>(i);
    return 0xFFFFFFFF;
}

RenderersBox::RenderersBox(std::weak_ptr<lyr::window> parent, MiniWindow& miniWindow,
                           Controller::IController& controller)
    : parent_(std::move(parent)), mini_window_(miniWindow), controller_(controller), sessions_(&kNoSessions),
      timer_([this] { Redraw(); })
{
    if (const auto parent = parent_.lock())
        subscription_ = parent->subscribe(
            [gate = gate_](const lyr::event& e) {
                if (e.internal_event.type == lyr::internal_event_type::user_emitted &&
                    e.internal_event.x == UserEventId::GridRepainted)
                    gate->Done(e.internal_event.y);
            },
            lyr::event_type::internal);
}

RenderersBox::~RenderersBox()
{
    End();
    timer_.stop();
    if (const auto parent = parent_.lock())
        parent->unsubscribe(subscription_);
}

void RenderersBox::ShowSessions(const RendererSessions& sessions)
{
    sessions_ = &sessions;
}

void RenderersBox::ShowNoSessions()
{
    sessions_ = &kNoSessions;
    Update();
}

void RenderersBox::Run(lyr::rect position)
{
    {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    // The tiles are laid out in the area the grid is shown in, whether or not a layout
    // change has given it yet.
    positioner_.SetPosition(position);
    if (const auto parent = parent_.lock())
    {
        // The backdrop is drawn first, before every control of the window: any tile still in
        // the window goes back in after it, and the splitters beside the grid, there since the
        // window was laid out, are drawn after it too (and are found under the pointer first).
        parent->remove_control(backdrop_);
        for (const auto& session : shown_)
            if (session->GetControl()->parent().lock() == parent)
                parent->remove_control(session->GetControl());
        parent->add_control(backdrop_, RepaintArea(position));
        parent->move_to_back(backdrop_);
        backdrop_->set_position(RepaintArea(position));
    }
    Update();
    timer_.start(kRedrawMs);
    lyr::config::set_int("RenderersBox", "Showed", 1);
}

void RenderersBox::End()
{
    timer_.stop();
    gate_->Reset();
    if (const auto parent = parent_.lock())
    {
        parent->remove_control(backdrop_);
        // From whichever window each tile sits in: the main window, or the mini window.
        for (const auto& session : shown_)
        {
            const auto tile = session->GetControl();
            if (const auto holder = tile->parent().lock())
                holder->remove_control(tile);
        }
    }
    Viewers closing;
    {
        std::lock_guard lock(mutex_);
        closing.swap(viewers_);
        position_ = {};
    }
    // Closed outside the lock: a viewer may hold the last reference to its session.
    closing.clear();
    lyr::config::set_int("RenderersBox", "Showed", 0);
}

void RenderersBox::Update()
{
    const auto parent = parent_.lock();
    if (!parent)
        return;
    // A tile whose stream has gone leaves the window, and the grid lets go of its session.
    const RendererSessions previous = std::move(shown_);
    shown_.clear();
    for (const auto& session : previous)
    {
        if (std::find(sessions_->begin(), sessions_->end(), session) != sessions_->end())
            continue;
        const auto tile = session->GetControl();
        if (const auto holder = tile->parent().lock())
            holder->remove_control(tile);
    }
    if (lyr::config::get_int("User", "UseDemonstrationWindow", 1) == 0)
    {
        shown_ = *sessions_;
        Reorder();
        return;
    }
    const lyr::rect screen = lyr::get_screen_size(parent->context());
    const lyr::rect bounds{screen.left, screen.top, screen.right - screen.right / 10, screen.bottom - screen.bottom / 10};
    for (const auto& session : *sessions_)
    {
        if (session->GetDeviceType() != Proto::DeviceType::Demonstration || session->GetMy())
        {
            shown_.push_back(session);
            continue;
        }
        const unsigned id = session->GetDeviceId();
        bool present = false;
        {
            std::lock_guard lock(mutex_);
            present = viewers_.count(id) != 0;
        }
        if (present)
            continue;
        // Opened outside the lock: the timer's repaints do not wait for a window to open.
        auto viewer = std::make_shared<DemonstrationWindow>(session, controller_, bounds);
        std::lock_guard lock(mutex_);
        viewers_.emplace(id, std::move(viewer));
    }
    Reorder();
}

void RenderersBox::SetPosition(lyr::rect position)
{
    {
        std::lock_guard lock(mutex_);
        position_ = position;
    }
    positioner_.SetPosition(position);
    lyr::config::set_int("RenderersBox", "Width", position.right - position.left);
    backdrop_->set_position(RepaintArea(position));
    Reorder();
    if (const auto parent = parent_.lock())
        parent->redraw(position, true);
}

void RenderersBox::SetGridType(Video::GridType type)
{
    positioner_.SetGridType(type);
    Reorder();
}

Video::GridType RenderersBox::GetGridType() const
{
    return positioner_.GetGridType();
}

bool RenderersBox::IsShowed() const
{
    std::lock_guard lock(mutex_);
    return !position_.is_null();
}

void RenderersBox::DeleteRenderer(unsigned deviceId)
{
    std::shared_ptr<DemonstrationWindow> closing;
    {
        std::lock_guard lock(mutex_);
        const auto it = viewers_.find(deviceId);
        if (it == viewers_.end())
            return;
        closing = std::move(it->second);
        viewers_.erase(it);
    }
}

void RenderersBox::EnableRC(std::int64_t clientId, bool on)
{
    std::lock_guard lock(mutex_);
    for (const auto& [id, viewer] : viewers_)
        if (viewer->GetClientId() == clientId)
            viewer->EnableRC(on);
}

void RenderersBox::AccentuateSpeakerRenderer(std::int64_t clientId)
{
    const unsigned n = GetClientRendererPos(clientId, shown_);
    if (n == 0xFFFFFFFF || shown_.size() < 2)
        return;
    for (auto& session : shown_)
    {
        if (!session->Started())
            continue;
        std::swap(shown_[n], session);
        Reorder();
        return;
    }
}

void RenderersBox::Redraw()
{
    lyr::rect area;
    {
        std::lock_guard lock(mutex_);
        area = position_;
    }
    // Behind the repaint, the marker that tells it has been drawn.
    if (const auto parent = parent_.lock())
        if (const std::int32_t token = gate_->Open())
        {
            // No clearing: the backdrop clears what the tiles do not draw.
            parent->redraw(RepaintArea(area), false);
            parent->emit_event(UserEventId::GridRepainted, token);
        }
    std::lock_guard lock(mutex_);
    for (const auto& [id, viewer] : viewers_)
        viewer->Redraw();
}

std::vector<lyr::rect> RenderersBox::CoveredByTiles() const
{
    std::vector<lyr::rect> covered;
    const auto parent = parent_.lock();
    for (const auto& session : shown_)
    {
        const auto tile = session->GetControl();
        // A tile that is not started or hidden draws nothing: the backdrop clears its place.
        if (tile->Started() && tile->showed() && parent && tile->parent().lock() == parent)
            covered.push_back(tile->position());
    }
    return covered;
}

void RenderersBox::Place(const std::shared_ptr<RendererSession::RendererVideoSession>& session, lyr::rect r)
{
    const auto parent = parent_.lock();
    const auto tile = session->GetControl();
    // The mini window may hold it: the grid takes it back at each layout.
    if (const auto holder = tile->parent().lock(); holder && holder != parent)
        holder->remove_control(tile);
    // Listed here but not knowing it (another window had it meanwhile): listed afresh.
    const auto& listed = parent->controls();
    if (std::find(listed.begin(), listed.end(), tile) != listed.end() && tile->parent().lock() != parent)
        parent->remove_control(tile);
    parent->add_control(tile, r);
    tile->set_position(r);
}

void RenderersBox::Reorder()
{
    const auto parent = parent_.lock();
    if (!parent)
        return;
    if (shown_.size() == 2)
    {
        // Two tiles: the other member's fills the grid, the user's own lies over its corner.
        std::shared_ptr<RendererSession::RendererVideoSession> own, other;
        for (const auto& s : shown_)
            (s->GetMy() ? own : other) = s;
        if (!other)
            other = shown_.front();
        if (!own)
            for (const auto& s : shown_)
                if (s != other)
                {
                    own = s;
                    break;
                }
        if (!own)
            return;
        positioner_.Update({other->GetResolution(), own->GetResolution()});
        Place(other, positioner_.GetRendererPos(0));
        Place(own, positioner_.GetRendererPos(1));
        parent->bring_to_front(own->GetControl());
        mini_window_.ShowRenderer(other->GetControl());
        return;
    }
    std::vector<unsigned> resolutions;
    resolutions.reserve(shown_.size());
    for (const auto& s : shown_)
        resolutions.push_back(s->GetResolution());
    positioner_.Update(resolutions);
    for (std::size_t i = 0; i < shown_.size(); ++i)
        Place(shown_[i], positioner_.GetRendererPos(static_cast<unsigned>(i)));
    if (!shown_.empty())
        mini_window_.ShowRenderer(shown_.front()->GetControl());
}

} // namespace Client
