#include "client/OutputBitrates.h"

#include <algorithm>

namespace Client
{

namespace
{

VideoPlan PlanVideo(const VideoStreamState& stream, int share, int ceiling)
{
    VideoPlan plan;
    if (!stream.exists)
        return plan;
    const int wanted = std::min(ceiling, share);
    if (wanted < kMinVideoBitrate)
    {
        // Sending at (nearly) nothing would only flood the receivers with broken frames.
        plan.pause = !stream.paused;
        return plan;
    }
    plan.resume = stream.paused;
    // Pulled down to its share, or raised again towards the ceiling while it sits below it.
    if (stream.current < ceiling || share < stream.current)
        if (wanted != stream.current)
            plan.bitrate = wanted;
    return plan;
}

} // namespace

BitratePlan PlanOutputBitrates(const BitrateInputs& in)
{
    BitratePlan plan;
    double budget = std::max(0.0, in.maximumInputBitrate);
    if (in.speakersCount > 0)
        budget /= in.speakersCount;
    budget = std::min(budget, static_cast<double>(in.maxOutputBitrate));

    if (in.microphone)
    {
        double mic = in.microphoneBitrate;
        if (mic > budget)
            mic = budget * 0.25;
        const int applied = std::max(static_cast<int>(mic), kMinMicrophoneBitrate);
        plan.microphone = applied;
        budget -= applied;
    }
    budget = std::max(0.0, budget);
    if (in.camera.exists && in.screen.exists)
        budget *= 0.5;

    const int share = static_cast<int>(budget);
    plan.camera = PlanVideo(in.camera, share, in.cameraBitrate);
    plan.screen = PlanVideo(in.screen, share, in.cameraBitrate);
    return plan;
}

ComplexityStep NextComplexityStep(bool camera, int current, int cameraBitrate, unsigned resolution,
                                  const std::optional<std::vector<Video::VideoFormat>>& formats)
{
    ComplexityStep step;
    const int half = cameraBitrate / 2;
    if (current > half)
    {
        step.kind = ComplexityStep::Bitrate;
        step.bitrate = current - current / 5;
        return step;
    }
    if (!camera)
        return step;

    const unsigned height = resolution >> 16;
    if (!formats || height == 120)
    {
        step.kind = ComplexityStep::StopCamera;
        return step;
    }
    const auto offers = [&](unsigned short lines) { return GetBestResolution(*formats, lines) != 0; };
    unsigned short target = 480;
    if (height > 720 && offers(720))
        target = 720;
    else if (height > 480 && height <= 720)
        target = 480;
    else if (height > 240 && height <= 480 && offers(240))
        target = 240;
    else if (height > 120 && height <= 240 && offers(120))
        target = 120;
    const unsigned next = GetBestResolution(*formats, target);
    if (next == 0 || (next >> 16) >= height)
    {
        // No smaller size to step to: sending on unchanged would keep the machine
        // overloaded, and stepping back up (the default target of 480 lines when the step
        // below is not offered) would swing between two sizes for as long as it stays so.
        step.kind = ComplexityStep::StopCamera;
        return step;
    }
    step.kind = ComplexityStep::Resolution;
    step.resolution = next;
    return step;
}

} // namespace Client
