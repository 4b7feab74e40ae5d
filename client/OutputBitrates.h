#pragma once

// How the outgoing streams share one budget, and how one video stream steps its load down
// when the machine or a receiver cannot keep up. Both are plain computations over what the
// main window reads (member list, settings, sessions), so every case is a line of a table;
// the main window applies the outcome to its sessions.
//
//   smallest accepted input bitrate / sending members --> capped by our upload rate
//       --> microphone (at least kMinMicrophoneBitrate) --> the rest, halved for two videos
//       --> each video: raised up to the ceiling or pulled down to its share; below
//           kMinVideoBitrate it is paused instead of sent at a rate of nothing
//   overload report --> a fifth off while above half the ceiling --> then (camera only)
//       one resolution step down --> at 120 lines (or with no size to go to) the camera stops
//
// Pure functions: any thread, no state.

#include "devices/Device.h"

#include <optional>
#include <vector>

namespace Client
{

// Opus below this is no longer speech; a member reporting nothing must not silence us.
inline constexpr int kMinMicrophoneBitrate = 6;
// VP8 below this sends no picture worth the packets: the stream pauses instead.
inline constexpr int kMinVideoBitrate = 32;

// One video stream as the budget finds it.
struct VideoStreamState
{
    bool exists = false;
    int current = 0;     // kbit/s, the session's present bitrate
    bool paused = false; // paused for want of bitrate
};

struct BitrateInputs
{
    double maximumInputBitrate = 102400; // the smallest input bitrate another member accepts
    double speakersCount = 0;            // weighted count of the sending members
    int maxOutputBitrate = 4096;         // [User] MaxOutputBitrate
    int microphoneBitrate = 196;         // [CaptureDevices] MicrophoneBitrate
    int cameraBitrate = 2048;            // [CaptureDevices] CameraBitrate, the video ceiling
    bool microphone = false;
    VideoStreamState camera;
    VideoStreamState screen;
};

// What to do with one video stream.
struct VideoPlan
{
    std::optional<int> bitrate; // a new bitrate to apply
    bool pause = false;         // below the floor: stop sending (it was sending)
    bool resume = false;        // back above the floor: send again
};

struct BitratePlan
{
    std::optional<int> microphone;
    VideoPlan camera;
    VideoPlan screen;
};

BitratePlan PlanOutputBitrates(const BitrateInputs& in);

// One overload report for a video stream.
struct ComplexityStep
{
    enum Kind
    {
        Nothing,    // a screen share at or below half the ceiling
        Bitrate,    // apply `bitrate`
        Resolution, // send at `resolution` (packed height << 16 | width)
        StopCamera, // nothing lower to go to
    };
    Kind kind = Nothing;
    int bitrate = 0;
    unsigned resolution = 0;
};

// `formats`: the running camera's formats, absent when the camera is no longer listed;
// `resolution`: its present packed resolution.
ComplexityStep NextComplexityStep(bool camera, int current, int cameraBitrate, unsigned resolution,
                                  const std::optional<std::vector<Video::VideoFormat>>& formats);

} // namespace Client
