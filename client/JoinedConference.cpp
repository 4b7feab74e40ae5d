#include "client/JoinedConference.h"

#include <algorithm>
#include <utility>

namespace Client
{

bool OwnSource::Waiting() const
{
    return std::find(answers_.begin(), answers_.end(), true) != answers_.end();
}

void OwnSource::Withdraw()
{
    std::fill(answers_.begin(), answers_.end(), false);
}

OwnSource::Answer OwnSource::TakeAnswer(std::uint32_t device_id)
{
    if (answers_.empty())
        return built_id != 0 && device_id == built_id ? Answer::Build : Answer::Withdraw;
    const bool wanted = answers_.front();
    answers_.pop_front();
    return wanted ? Answer::Build : Answer::Withdraw;
}

JoinedConference::JoinedConference(std::uint64_t join, LinkWatch watch, ConferenceServices services)
    : join_(join), grid_(services.grid), recorder_(services.recorder), timer_(services.timer),
      watch_(std::move(watch))
{
    grid_.ShowSessions(video_sessions_);
    if (watch_.alive)
        watchdog_ = std::thread([this] { Watch(); });
}

JoinedConference::~JoinedConference()
{
    // Whatever the record switch says now (the settings window may have turned it off
    // meanwhile), a running recording ends with the conference.
    recorder_.Stop();
    StopWatchdog();
    timer_.End();
    microphone_session_.reset();
    camera_session_.reset();
    screen_session_.reset();
    // Viewers first: each holds its stream's session, which must not outlive the conference.
    for (const auto& session : video_sessions_)
        if (session->GetDeviceType() == Proto::DeviceType::Demonstration)
            grid_.DeleteRenderer(session->GetDeviceId());
    // The grid lets go of its tiles too, so the sessions stop as the lists are emptied.
    grid_.ShowNoSessions();
    audio_sessions_.clear();
    video_sessions_.clear();
}

void JoinedConference::AddVideoSession(std::shared_ptr<RendererSession::RendererVideoSession> session)
{
    session->SetRecorder(&recorder_);
    video_sessions_.push_back(std::move(session));
}

void JoinedConference::AddAudioSession(std::uint32_t deviceId,
                                       std::shared_ptr<RendererSession::RendererAudioSession> session)
{
    session->SetRecorder(&recorder_);
    audio_sessions_[deviceId] = std::move(session);
}

void JoinedConference::RecordStreams()
{
    // Later streams join at their start.
    for (const auto& session : video_sessions_)
        session->AddToRecorder();
    for (const auto& [id, session] : audio_sessions_)
        session->AddToRecorder();
}

void JoinedConference::RunTimer(std::uint64_t limit, int left, int top, int right)
{
    timer_.Run(limit, left, top, right);
}

void JoinedConference::EndTimer()
{
    timer_.End();
}

void JoinedConference::StopWatchdog()
{
    {
        std::lock_guard lock(watchdog_mutex_);
        watchdog_stop_ = true;
    }
    watchdog_wake_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
}

void JoinedConference::Watch()
{
    std::unique_lock lock(watchdog_mutex_);
    while (!watchdog_stop_)
    {
        if (!watch_.alive())
        {
            if (watch_.silent)
                watch_.silent();
            return;
        }
        // Woken at once by the stop: a leave or the close never waits a period.
        watchdog_wake_.wait_for(lock, watch_.period, [this] { return watchdog_stop_; });
    }
}

OwnSource* JoinedConference::Source(Proto::DeviceType type)
{
    switch (type)
    {
    case Proto::DeviceType::Camera: return &camera_;
    case Proto::DeviceType::Demonstration: return &demonstration_;
    case Proto::DeviceType::Microphone: return &microphone_;
    default: return nullptr;
    }
}

} // namespace Client
