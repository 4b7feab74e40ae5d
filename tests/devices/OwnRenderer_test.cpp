// The user's own renderers on a running capture session: a renderer attaches its splitter
// to the capture session's local output at once, so its lifetime and the capture thread's
// must never overlap wrongly. Video from a real Xvfb screen, audio from the test sound
// server's sine source; the capture keeps sending to the test relay throughout, so its
// thread runs through the local output while renderers come and go (ASan sees any use of
// a renderer that is gone).

#include "devices/CaptureAudioSession.h"
#include "devices/CaptureVideoSession.h"
#include "devices/RendererAudioSession.h"
#include "devices/RendererVideoSession.h"

#include "app/TimeMeter.h"
#include "media/AudioMixer.h"
#include "media/Resolution.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/RootPainter.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// The screen and its stream, small: what is tested is the renderers' lifetimes against the
// capture thread, which a small picture crosses as often as a large one, and a loaded
// machine still captures and encodes it many times a second.
constexpr unsigned kVideoSize = Video::r432x240;
constexpr unsigned kOwnAuthor = 5005;
constexpr unsigned kOwnReceiver = 6006;

// Frames a jitter buffer took in: nobody pulls, so what does not wait in the queue was
// pushed out by newer frames.
uint64_t Arrivals(JB::JB& jb)
{
    return jb.GetQueueSize() + jb.GetDropped();
}

// One kind of capture with its own renderers, driven the same way for video and audio.
class OwnRig
{
public:
    virtual ~OwnRig() = default;
    virtual void StartCapture() = 0;
    virtual void StopCapture() = 0;
    // A new own renderer; its index.
    virtual size_t Add() = 0;
    virtual void Attach(size_t i) = 0;
    virtual void Start(size_t i) = 0;
    virtual void Stop(size_t i) = 0;
    virtual void Destroy(size_t i) = 0;
    virtual uint64_t Arrivals(size_t i) = 0;
};

class VideoRig : public OwnRig
{
public:
    VideoRig(Common::TimeMeter& clock, uint16_t relay_port) : clock_(clock)
    {
        capture_ = std::make_shared<CaptureSession::CaptureVideoSession>(clock_);
        capture_->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
        capture_->SetResolution(kVideoSize);
        capture_->SetRTPParams("127.0.0.1", relay_port);
    }
    void StartCapture() override { capture_->Start(kOwnAuthor, Video::ColorSpace::I420, 7, ""); }
    void StopCapture() override { capture_->Stop(); }
    size_t Add() override
    {
        auto own = std::make_shared<RendererSession::RendererVideoSession>(clock_);
        own->SetMy(true);
        own->SetDeviceType(Proto::DeviceType::Demonstration);
        own->SetResolution(kVideoSize);
        own->SetTileSize(320, 180);
        renderers_.push_back(own);
        return renderers_.size() - 1;
    }
    void Attach(size_t i) override { renderers_[i]->SetLocalCVS(capture_); }
    void Start(size_t i) override { renderers_[i]->Start(kOwnReceiver, kOwnAuthor, 7, ""); }
    void Stop(size_t i) override { renderers_[i]->Stop(); }
    void Destroy(size_t i) override { renderers_[i].reset(); }
    uint64_t Arrivals(size_t i) override { return ::Arrivals(*renderers_[i]->GetJB()); }

private:
    Common::TimeMeter& clock_;
    std::shared_ptr<CaptureSession::CaptureVideoSession> capture_;
    std::vector<std::shared_ptr<RendererSession::RendererVideoSession>> renderers_;
};

class AudioRig : public OwnRig
{
public:
    AudioRig(Common::TimeMeter& clock, Audio::AudioMixer& mixer, uint16_t relay_port) : clock_(clock), mixer_(mixer)
    {
        capture_ = std::make_shared<CaptureSession::CaptureAudioSession>(clock_);
        capture_->SetDevice(Client::Device{Proto::DeviceType::Microphone, "Sine", tqtest::PulseAudioServer::kSine, {}});
        capture_->SetRTPParams("127.0.0.1", relay_port);
    }
    void StartCapture() override { capture_->Start(kOwnAuthor, 4, ""); }
    void StopCapture() override { capture_->Stop(); }
    size_t Add() override
    {
        auto own = std::make_shared<RendererSession::RendererAudioSession>(clock_, mixer_);
        own->SetMy(true);
        renderers_.push_back(own);
        return renderers_.size() - 1;
    }
    void Attach(size_t i) override { renderers_[i]->SetLocalCAS(capture_); }
    // Each own renderer has its own mixer input.
    void Start(size_t i) override
    {
        const unsigned n = static_cast<unsigned>(i);
        renderers_[i]->Start(kOwnReceiver + n, kOwnAuthor + 100 + n, 4, "");
    }
    void Stop(size_t i) override { renderers_[i]->Stop(); }
    void Destroy(size_t i) override { renderers_[i].reset(); }
    uint64_t Arrivals(size_t i) override { return ::Arrivals(*renderers_[i]->GetJB()); }

private:
    Common::TimeMeter& clock_;
    Audio::AudioMixer& mixer_;
    std::shared_ptr<CaptureSession::CaptureAudioSession> capture_;
    std::vector<std::shared_ptr<RendererSession::RendererAudioSession>> renderers_;
};

class OwnRendererTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.name().empty());
        ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
        ASSERT_TRUE(painter_.ok());
        painter_.Quadrants(0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
        ASSERT_TRUE(sound_.ok()) << sound_.Log();
        sound_.UseAsDefault();
        mixer_.Start(48000, true);
    }
    void TearDown() override { mixer_.Stop(); }

    std::unique_ptr<OwnRig> Make(bool video)
    {
        if (video)
            return std::make_unique<VideoRig>(clock_, relay_.Port());
        return std::make_unique<AudioRig>(clock_, mixer_, relay_.Port());
    }
    // The capture thread went through its chain, local output included, `frames` more times.
    bool CaptureGoesOn(uint64_t frames)
    {
        const uint64_t from = relay_.Counters(kOwnAuthor).received;
        return relay_.WaitFor([&] { return relay_.Counters(kOwnAuthor).received >= from + frames; }, 30s);
    }
    bool Receives(OwnRig& rig, size_t i, uint64_t frames = 10)
    {
        const uint64_t from = rig.Arrivals(i);
        return tqtest::WaitUntil([&] { return rig.Arrivals(i) >= from + frames; }, 30s);
    }

    tqtest::XvfbDisplay xvfb_{"432x240x24"};
    tqtest::RootPainter painter_{xvfb_.name()};
    tqtest::PulseAudioServer sound_;
    devtest::SettingsFile settings_;
    tqtest::TestMediaRelay relay_;
    Common::TimeMeter clock_;
    Audio::AudioMixer mixer_;
};

TEST_F(OwnRendererTest, ARendererLetsGoOfTheCaptureOnlyForItselfAndAlways)
{
    struct Scenario
    {
        const char* name;
        // Runs on a rig whose capture runs; false when a renderer that should receive does not.
        std::function<bool(OwnRendererTest&, OwnRig&)> run;
    };
    const Scenario scenarios[] = {
        {"destroyed never started",
         [](OwnRendererTest& t, OwnRig& rig) {
             const size_t a = rig.Add();
             rig.Attach(a);
             rig.Destroy(a);
             return t.CaptureGoesOn(25);
         }},
        {"attached again after Stop, then destroyed",
         [](OwnRendererTest& t, OwnRig& rig) {
             const size_t a = rig.Add();
             rig.Attach(a);
             rig.Start(a);
             if (!t.Receives(rig, a))
                 return false;
             rig.Stop(a);
             rig.Attach(a);
             rig.Destroy(a);
             return t.CaptureGoesOn(25);
         }},
        {"A and B attached, A stopped",
         [](OwnRendererTest& t, OwnRig& rig) {
             const size_t a = rig.Add();
             rig.Attach(a);
             rig.Start(a);
             const size_t b = rig.Add();
             rig.Attach(b);
             rig.Start(b);
             if (!t.Receives(rig, b))
                 return false;
             rig.Stop(a);
             rig.Destroy(a);
             // The newer renderer's picture or sound goes on.
             const bool receives = t.Receives(rig, b);
             rig.Stop(b);
             return receives;
         }},
    };
    for (bool video : {true, false})
        for (const Scenario& s : scenarios)
        {
            SCOPED_TRACE(std::string(video ? "video: " : "audio: ") + s.name);
            auto rig = Make(video);
            rig->StartCapture();
            ASSERT_TRUE(CaptureGoesOn(5)) << "the capture does not run";
            EXPECT_TRUE(s.run(*this, *rig));
            rig->StopCapture();
        }
}

} // namespace
