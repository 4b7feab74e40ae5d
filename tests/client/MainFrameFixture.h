#pragma once

// The main window object inside the test program, on the shared desktop, as the in-process
// tests of the main window use it: bare (MainFrameInProcess), signed in to the test server
// (MainFrameSignedIn), and with a sound server and a pattern camera of its own, joined to a
// conference (MainFrameWithDevices).

#include "client/MainFrame.h"
#include "devices/Device.h"
#include "proto/CmdDeviceParams.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/PatternCamera.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace clienttest
{

class MainFrameInProcess : public clienttest::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        frame_ = std::make_unique<Client::MainFrame>();
    }
    void TearDown() override
    {
        if (frame_)
        {
            const auto w = frame_->Window();
            if (w->context().wnd != 0)
            {
                const xcb_window_t id = w->context().wnd;
                RunOnEventThread(w, [w] { w->destroy(); });
                tqtest::WaitUntil([&] { return !Mapped(id); }, std::chrono::seconds(10));
            }
            frame_.reset();
        }
        ClientFixture::TearDown();
    }

    // Starts the window as the program does and waits until its first event has been handled.
    void Start()
    {
        ASSERT_TRUE(frame_->Run(false));
        const auto w = frame_->Window();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return w->context().wnd != 0 && Mapped(w->context().wnd); }, std::chrono::seconds(20)));
        // The toolbar is added by the first event's handling.
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return OnEventThread<std::size_t>(w, [&] { return w->controls().size(); }) > 20; }, std::chrono::seconds(20)));
    }

    // Records the user events that reach the window, with the time each came.
    void RecordUserEvents()
    {
        frame_->Window()->subscribe(
            [this](const lyr::event& e) {
                if (e.internal_event.type != lyr::internal_event_type::user_emitted)
                    return;
                std::lock_guard lock(mutex_);
                seen_.emplace_back(e.internal_event.x, std::chrono::steady_clock::now());
            },
            lyr::event_type::internal);
    }
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> Seen(int first, int last)
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<int, std::chrono::steady_clock::time_point>> out;
        for (const auto& s : seen_)
            if (s.first >= first && s.first <= last)
                out.push_back(s);
        return out;
    }

    std::unique_ptr<Client::MainFrame> frame_;
    std::mutex mutex_;
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> seen_; // guarded by mutex_
};

// The main window signed in to the test server over TLS, with its password in the keyring, as
// the settings window finds it when the user opens it.
class MainFrameSignedIn : public MainFrameInProcess
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tqtest::KeyringSession::Shared().ok()) << tqtest::KeyringSession::Shared().failure();
        tqtest::TestCA::Instance().TrustInProcess();
        MainFrameInProcess::SetUp();
        server_.AddAccount(account_);
        lyr::config::set_string("Connection", "Address", "localhost:" + std::to_string(server_.Port()));
        lyr::config::set_int("Connection", "Secure", 1);
        lyr::config::set_string("Credentials", "Login", account_.login);
        lyr::config::set_string("Credentials", "Password", account_.password);
    }
    // The newest session of the account that came after `after` (when given), waiting for it.
    std::optional<std::size_t> Session(std::optional<std::size_t> after = std::nullopt)
    {
        std::optional<std::size_t> session;
        server_.WaitFor([&] {
            session = server_.SessionOf(account_.id);
            return session && (!after || *session > *after);
        });
        if (session && after && *session <= *after)
            return std::nullopt;
        return session;
    }

    // What the settings window does on OK: the new values saved, then the main window told.
    void Apply(const std::function<void()>& save)
    {
        const auto w = frame_->Window();
        ASSERT_TRUE(RunOnEventThread(w, [&] {
            save();
            frame_->SettingsReadyCallback();
        }));
    }

    // A conference "Weekly" of `founder`'s on the test server.
    void AddWeekly(const std::string& tag, const tqtest::TestAccount& founder)
    {
        Proto::Conference conference(tag);
        conference.name = "Weekly";
        conference.founder_id = founder.id;
        conference.founder = founder.login;
        server_.AddConference(conference);
    }

    // Video that holds on a loaded machine.
    tqtest::ConferenceTestServer server_{tqtest::ConferenceTestServer::SteadyVideo()};
    const tqtest::TestAccount account_{"alice", "s3cret-pw", 101, "Alice"};
};

// A private sound server for the main window's microphones: the sine source and a second one,
// "tq_second"; the pattern camera stands for the user's camera. Starting and restarting devices
// took over half a minute under ThreadSanitizer on two busy cores: the tests wait the suite's
// limit for what never comes (60 s) for them.
class MainFrameWithDevices : public MainFrameSignedIn
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pulse_.ok()) << pulse_.Log();
        tqtest::Subprocess::Options options;
        options.env = pulse_.ClientEnv();
        tqtest::Subprocess load({"pactl", "load-module", "module-sine-source", "source_name=tq_second",
                                 "frequency=880"},
                                options);
        ASSERT_EQ(load.ExitCode(std::chrono::seconds(10)), 0) << pulse_.Log();
        pulse_.UseAsDefault();
        MainFrameSignedIn::SetUp();
    }

    // Signs in and joins a conference of the user's own; `captures` capturers connected.
    void Join(std::size_t captures, std::size_t& session)
    {
        const std::string tag = "weekly";
        AddWeekly(tag, account_);
        Start();
        const auto found = Session();
        ASSERT_TRUE(found);
        session = *found;
        ASSERT_TRUE(server_.WaitForReceived(session, Proto::CommandType::ConferencesList));
        ASSERT_TRUE(RunOnEventThread(frame_->Window(), [&] { frame_->ConnectToConference(tag, false); }));
        ASSERT_TRUE(server_.WaitForReceived(session, Proto::CommandType::DeviceConnect, captures, std::chrono::seconds(60)));
    }

    // The device_params texts the program sent, read.
    std::vector<Proto::DEVICE_PARAMS::Command> Announced(std::size_t session)
    {
        std::vector<Proto::DEVICE_PARAMS::Command> out;
        for (const auto& text : server_.Received(session, Proto::CommandType::DeviceParams))
        {
            Proto::DEVICE_PARAMS::Command command;
            EXPECT_TRUE(command.Parse(text)) << text;
            out.push_back(command);
        }
        return out;
    }

    tqtest::PulseAudioServer pulse_;
    tqtest::PatternCamera camera_;
};

} // namespace clienttest
