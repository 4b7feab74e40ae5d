// The outgoing streams' bitrates: one budget, the smallest input bitrate another member
// accepts, shared among the members who send (PlanOutputBitrates), and the steps one video
// stream takes down when encoding or a receiver falls behind (NextComplexityStep). Runs on
// the UI thread: after a source's set-up, a member list change, confirmed settings, and an
// overload report.

#include "client/MainFrame.h"
#include "client/OutputBitrates.h"

#include "app/config.h"
#include "media/Resolution.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

namespace Client
{

namespace
{

// The limit is inclusive: a configured bitrate of 255 counts as too small, 256 does not.
constexpr int kTooSmallBitrate = 255;

// The pause flag comes from the caller because it is kept in the conference's budget, not read
// from the session. Without a session the default state goes back and the flag is not looked at.
VideoStreamState StateOf(const std::shared_ptr<CaptureSession::CaptureVideoSession>& session, bool paused)
{
    VideoStreamState state;
    if (!session)
        return state;
    state.exists = true;
    state.current = session->GetBitrate();
    state.paused = paused;
    return state;
}

} // namespace

// Reads the setting anew at each call. One that was never stored falls back to 2048 and so passes
// as large enough.
bool MainFrame::CheckInputBitrateTooSmall() const
{
    return lyr::config::get_int("User", "MaxInputBitrate", 2048) <= kTooSmallBitrate;
}

bool MainFrame::CheckOutputBitrateTooSmall() const
{
    return lyr::config::get_int("User", "MaxOutputBitrate", 2048) <= kTooSmallBitrate;
}

// Works in three steps: gather the limits and the streams' present state, let PlanOutputBitrates
// decide, then apply its plan to the microphone, the camera and the screen in turn. All state is
// read before anything is changed, so the plan sees one consistent picture.
void MainFrame::UpdateOutputBitrates()
{
    // Outside a conference nothing is sent.
    if (!conference_)
        return;
    // Held by reference: ApplyVideoPlan writes the pause flags back through it, and the next run
    // hands them to the planner. A copy would lose them.
    OutputBudget& budget = conference_->Budget();
    BitrateInputs in;
    in.maximumInputBitrate = member_list_.GetMaximumInputBitrate();
    in.speakersCount = member_list_.GetSpeakersCount();
    system_log_->trace("UpdateOutputBitrates maximumInputBitrate: {}, speakersCount: {}", in.maximumInputBitrate,
                       in.speakersCount);
    in.maxOutputBitrate = lyr::config::get_int("User", "MaxOutputBitrate", 4096);
    in.microphoneBitrate = lyr::config::get_int("CaptureDevices", "MicrophoneBitrate", 196);
    in.cameraBitrate = lyr::config::get_int("CaptureDevices", "CameraBitrate", 2048);
    in.microphone = static_cast<bool>(MicrophoneSession());
    in.camera = StateOf(CameraSession(), budget.camera_paused);
    in.screen = StateOf(ScreenSession(), budget.screen_paused);

    const BitratePlan plan = PlanOutputBitrates(in);
    // An empty value in the plan means leave this stream's bitrate as it is, which is not the same
    // as a bitrate of 0.
    if (plan.microphone && MicrophoneSession())
    {
        MicrophoneSession()->SetBitrate(*plan.microphone);
        system_log_->info("Set microphone bitrate: {}", *plan.microphone);
    }
    ApplyVideoPlan(plan.camera, CameraSession(), budget.camera_paused, "camera");
    ApplyVideoPlan(plan.screen, ScreenSession(), budget.screen_paused, "demonstration");
}

// Carries out one stream's part of the plan and keeps the caller's pause flag in step with the
// session. The bitrate is set before a resume, so a stream that comes back starts at its new rate.
void MainFrame::ApplyVideoPlan(const VideoPlan& plan,
                               const std::shared_ptr<CaptureSession::CaptureVideoSession>& session, bool& paused,
                               std::string_view what)
{
    if (!session)
        return;
    if (plan.bitrate)
    {
        // Logged before the change, while the session still reports the old bitrate.
        system_log_->info("Change {} bitrate from {} to {}", what, session->GetBitrate(), *plan.bitrate);
        session->SetBitrate(*plan.bitrate);
    }
    if (plan.pause)
    {
        // A member accepts (next to) nothing: the stream waits instead of going out at 0.
        paused = true;
        session->Pause();
        system_log_->info("Pause {} {}: the bitrate left for it is below {} kbit/s", what, session->GetName(),
                          kMinVideoBitrate);
        ShowMessage("title_error", lyr::locale("message", "bitrate_too_small_to_show_video"));
    }
    if (plan.resume)
    {
        paused = false;
        session->Resume();
        system_log_->info("Resume {} {}", what, session->GetName());
    }
}

// Switches the device, its session and the user's own views of it together, so that they agree on
// the resolution. Other members' renderers are left alone.
void MainFrame::ChangeCaptureResolution(CaptureSession::CaptureVideoSession& session, unsigned resolution)
{
    controller_.ChangeResolution(session.GetDeviceId(), resolution);
    session.SetResolution(resolution);
    // Set only when a view really changed: with none, or all at this resolution already, the
    // renderers box is not updated.
    bool followed = false;
    if (conference_)
        for (const auto& renderer : conference_->VideoSessions())
            if (renderer->GetMy() && renderer->GetDeviceId() == session.GetDeviceId() &&
                renderer->GetResolution() != resolution)
            {
                renderer->SetResolution(resolution);
                followed = true;
            }
    if (followed)
        renderers_box_.Update();
}

// Takes a single step down for each report; a device still overloaded needs another report to go
// further. Device types other than camera and demonstration have no session here and end in the
// error log.
void MainFrame::ReduceComplexity(const Controller::DeviceValues& dv)
{
    const bool camera = dv.device_type == Proto::DeviceType::Camera;
    const auto session = dv.device_type == Proto::DeviceType::Camera          ? CameraSession()
                         : dv.device_type == Proto::DeviceType::Demonstration ? ScreenSession()
                                                                              : nullptr;
    if (!session)
    {
        error_log_->error("MainFrame::ReduceComplexity, cent find the session for device: {}", dv.name);
        return;
    }
    const int current = session->GetBitrate();
    // Stays empty when no camera bears the reported name, so NextComplexityStep must cope without
    // a format list.
    std::optional<std::vector<Video::VideoFormat>> formats;
    for (const Device& device : cameras_)
        if (device.name == dv.name)
            formats = device.formats;
    const ComplexityStep step =
        NextComplexityStep(camera, current, lyr::config::get_int("CaptureDevices", "CameraBitrate", 2048),
                           session->GetResolution(), formats);
    switch (step.kind)
    {
    case ComplexityStep::Nothing: return;
    case ComplexityStep::Bitrate:
        // Goes straight to the session without a new plan, so the other streams keep their
        // bitrates.
        session->SetBitrate(step.bitrate);
        system_log_->info("{} {} reduced bitrate from {} to {}", camera ? "Camera" : "Demonstration", dv.name, current,
                          step.bitrate);
        return;
    case ComplexityStep::StopCamera:
        StopCamera();
        ShowMessage("title_error", lyr::locale("message", "camera_disabled_lacks_performance"));
        return;
    case ComplexityStep::Resolution:
    {
        ChangeCaptureResolution(*session, step.resolution);
        // Shares the budget out again once the new resolution is in place. Outside a conference
        // this returns at once and only the resolution changes.
        UpdateOutputBitrates();
        const auto size = Video::GetValues(step.resolution);
        system_log_->info("Changed camera resolution to: {}x{}", size.width, size.height);
        return;
    }
    }
}

} // namespace Client
