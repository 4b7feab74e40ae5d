#pragma once

// What the conference toolbar (and the event dispatcher) asks of the main window. The
// main window implements it; the toolbar holds it by reference. UI thread.

#include <cstdint>
#include <string_view>

namespace Client
{

class IControlActions
{
public:
    virtual void ActionCall() = 0;
    virtual void ActionConference() = 0;
    virtual void ActionHangup() = 0;
    virtual void ActionDevices() = 0;
    // `own`: the user's own click; otherwise a moderator (id, name) asks.
    virtual void ActionTurnCamera(bool own, std::int64_t actor_id, std::string_view actor_name) = 0;
    virtual void ActionTurnMicrophone(bool own, std::int64_t actor_id, std::string_view actor_name) = 0;
    virtual void ActionVolumeMicrophone() = 0;
    virtual void ActionTurnLoudspeaker() = 0;
    virtual void ActionVolumeLoudspeaker() = 0;
    virtual void ActionTurnRendererGrid() = 0;
    virtual void ActionTurnDemonstration(bool own, std::int64_t actor_id, std::string_view actor_name) = 0;
    virtual void ActionTurnRemoteControl(bool own, std::int64_t actor_id, std::string_view actor_name,
                                         bool enable) = 0;
    virtual void ActionHand(bool own) = 0;
    virtual void ActionTurnListPanel() = 0;
    virtual void ActionTurnContentPanel() = 0;
    virtual void ActionTurnRecord() = 0;
    virtual void ActionFullScreen() = 0;
    virtual void ActionMenu() = 0;

protected:
    ~IControlActions() = default;
};

} // namespace Client
