#pragma once

// What lives for one conference the user is in, from the server's "connected" to the user's
// leave: the join's number, each own source's standing with the server and the capture session
// built for it, the renderer sessions of the streams received (the grid's tiles, avatars among
// them, and the sound into the mixer) and their hook-up to the recorder, the outgoing bitrate
// budget's state, the timer bar's run, and the watchdog that looks at the signalling link while
// the conference runs. The main window owns one while in a conference (made as
// ConferenceConnected is handled, destroyed as the conference is left) and routes to it;
// leaving is destroying this object, and its destructor is the one place that tears the
// conference's things down, so nothing of one conference can be found by the next.
//
// Where conference code goes: state that is made for one conference and must end with it is
// a member here, torn down by the destructor; a handler of the main window reaches it through
// MainFrame::conference_ and does nothing when that is null (outside a conference, or before
// the "connected" is handled). The widgets and long-lived services a conference uses (the
// grid, the timer bar, the recorder: ConferenceServices) stay the main window's, built in its
// fixed order, and outlive every conference; this object only points them at its things and
// takes its things back.
//
//   Start*: Announce (device_params sent) --answer 21/23--> TakeAnswer: Build (session made,
//       device_connect sent) or Withdraw (device_disconnect, nothing made)
//   Stop*: Withdraw every announcement still awaited; the built session stops and goes
//   device_params answered, still wanted --> CameraSession / ScreenSession / MicrophoneSession
//   RemoteDeviceConnected --> AddVideoSession / AddAudioSession: attached to the recorder,
//       kept in VideoSessions (display order; the grid is pointed at this list while the
//       conference lives) / AudioSessions (by device id)
//   recording started mid-conference --RecordStreams--> every stream playing joins it
//   entered (or the timer switched on) --RunTimer--> the timer bar ticks; its limit leaves
//   watchdog thread (from construction to destruction): every period asks LinkWatch::alive;
//       a silent link is reported once (LinkWatch::silent) and the watch ends
//   destructor: recording stopped (it must not go on into the next conference), watchdog
//       woken and joined (a leave never waits out its period), timer bar's run ended, the own
//       capture sessions let go, viewers of the screens received closed, grid pointed back at
//       its empty list, every renderer session let go (each session stops with its last
//       reference)
//
// Threads: the UI thread only, except the watchdog's body, which reads only its LinkWatch and
// its stop flag (under its mutex).

#include "client/RenderersBox.h"
#include "client/TimerBar.h"
#include "devices/CaptureAudioSession.h"
#include "devices/CaptureVideoSession.h"
#include "devices/RendererAudioSession.h"
#include "media/Recorder.h"
#include "proto/DeviceType.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Client
{

// One own source (camera, screen share or microphone) in one conference: the announcements
// whose answers are awaited, oldest first, and the server's id of the session built.
class OwnSource
{
public:
    enum class Answer
    {
        Build,    // the oldest announcement is still wanted (or the server sets the built
                  // session up anew, under its id): build its session
        Withdraw, // switched off (or nobody asked): tell the server to delete it, build nothing
    };

    // A device_params has gone out for this source.
    void Announce() { answers_.push_back(true); }
    // An announcement that is still wanted awaits its answer: a start needs no second one.
    bool Waiting() const;
    // The source was switched off: every answer still to come is withdrawn.
    void Withdraw();
    // A device_params for `device_id` arrived: the answer to the oldest announcement, or,
    // with none awaited, the server setting the built session up anew. Any other is withdrawn.
    Answer TakeAnswer(std::uint32_t device_id);

    // The id the server gave the session that was built (0: none built).
    std::uint32_t built_id = 0;

private:
    std::deque<bool> answers_; // true: wanted
};

// What the watchdog of a conference is given. Both calls run on the watchdog's thread.
struct LinkWatch
{
    // Whether the signalling link still answers.
    std::function<bool()> alive;
    // The link went silent: called once, and the watch ends.
    std::function<void()> silent;
    // How long the watchdog waits between two looks.
    std::chrono::milliseconds period{500};
};

using RendererAudioSessions = std::unordered_map<std::uint32_t, std::shared_ptr<RendererSession::RendererAudioSession>>;

// The main window's long-lived objects a conference uses while it runs; each outlives it.
struct ConferenceServices
{
    RenderersBox& grid;
    Recorder::Recorder& recorder;
    TimerBar& timer;
};

// The outgoing bitrate budget's state in one conference (MainFrameBitrates.cpp).
struct OutputBudget
{
    // A video source paused because the budget left for it is below kMinVideoBitrate.
    bool camera_paused = false;
    bool screen_paused = false;
};

class JoinedConference
{
public:
    // Starts the watchdog on `watch` (none when `watch.alive` is empty) and points the grid at
    // this conference's video sessions.
    JoinedConference(std::uint64_t join, LinkWatch watch, ConferenceServices services);
    // Tears the conference's things down, in this order: the recording, the watchdog (woken
    // at once and joined), the timer bar's run, the own capture sessions, the viewers and tiles
    // of the received streams and their sessions.
    ~JoinedConference();
    JoinedConference(const JoinedConference&) = delete;
    JoinedConference& operator=(const JoinedConference&) = delete;

    // The controller's JoinId of this conference.
    std::uint64_t Join() const { return join_; }

    // The own source of a camera, screen share or microphone type; null for any other type.
    OwnSource* Source(Proto::DeviceType type);
    // The own capture sessions built for this conference on the server's answers (null: none
    // built, or stopped since).
    std::shared_ptr<CaptureSession::CaptureVideoSession>& CameraSession() { return camera_session_; }
    std::shared_ptr<CaptureSession::CaptureVideoSession>& ScreenSession() { return screen_session_; }
    std::shared_ptr<CaptureSession::CaptureAudioSession>& MicrophoneSession() { return microphone_session_; }

    // The received video streams and avatar tiles, in display order (the grid's list).
    RendererSessions& VideoSessions() { return video_sessions_; }
    // The received sound streams, by device id.
    RendererAudioSessions& AudioSessions() { return audio_sessions_; }
    // A received stream taken into the conference, attached to the recorder: it joins a
    // running recording as it starts. Call before its Start. (Avatar tiles carry no media and
    // go into VideoSessions as they are.)
    void AddVideoSession(std::shared_ptr<RendererSession::RendererVideoSession> session);
    void AddAudioSession(std::uint32_t deviceId, std::shared_ptr<RendererSession::RendererAudioSession> session);
    // A recording started in this conference: the streams already playing join it.
    void RecordStreams();

    OutputBudget& Budget() { return budget_; }

    // Shows the timer bar at the grid pane's corner (left, top), inside its right edge,
    // ticking for this conference, with `limit` seconds (0: none) after which it leaves; again:
    // takes the new limit. EndTimer hides it before the conference ends (the timer switched
    // off); the destructor ends the run in any case.
    void RunTimer(std::uint64_t limit, int left, int top, int right);
    void EndTimer();

    // Stops and joins the watchdog ahead of the destructor (the window closing); idempotent.
    void StopWatchdog();

private:
    // The watchdog thread's body.
    void Watch();

    const std::uint64_t join_;
    OwnSource camera_;
    OwnSource demonstration_;
    OwnSource microphone_;
    std::shared_ptr<CaptureSession::CaptureVideoSession> camera_session_;
    std::shared_ptr<CaptureSession::CaptureVideoSession> screen_session_;
    std::shared_ptr<CaptureSession::CaptureAudioSession> microphone_session_;

    RenderersBox& grid_;
    Recorder::Recorder& recorder_;
    TimerBar& timer_;
    RendererSessions video_sessions_;
    RendererAudioSessions audio_sessions_;
    OutputBudget budget_;

    const LinkWatch watch_;
    std::mutex watchdog_mutex_;
    // The watchdog waits its period on this; the stop wakes it.
    std::condition_variable watchdog_wake_;
    bool watchdog_stop_ = false; // guarded by watchdog_mutex_
    // Last: it starts once everything it reads is made.
    std::thread watchdog_;
};

} // namespace Client
