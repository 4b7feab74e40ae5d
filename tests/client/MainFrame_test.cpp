// The main window object inside the test program, on the shared desktop: hot-plug reports
// fed to the window as its USB watcher hands them on reach it as user events after their
// delays and in their order, and controller events and device notifications queued from
// other threads are drained on the UI thread and reach their family's handler.

#include "client/MainFrame.h"
#include "tests/client/MainFrameFixture.h"
#include "devices/Device.h"
#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdSendConnectToConference.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/DockedWindows.h"
#include "tests/support/KeyringSession.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PatternCamera.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/SessionClient.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "toolkit/locale_selector.h"
#include "toolkit/select.h"
#include "toolkit/text.h"
#include "toolkit/udev_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace client_main_frame
{

namespace
{

TEST(HotPlugSchedule, EachReportPostsItsEventsAfterTheirDelays)
{
    using lyr::device_type;
    using lyr::system_event_type;
    struct Case
    {
        system_event_type type;
        device_type device;
        std::vector<std::pair<int, int>> expected; // (delay ms, event)
    };
    const Case cases[] = {
        {system_event_type::device_connected, device_type::camera, {{1400, 4301}}},
        {system_event_type::device_connected, device_type::microphone, {{1400, 4303}}},
        {system_event_type::device_connected, device_type::speaker, {{400, 4305}}},
        {system_event_type::device_connected, device_type::media, {{400, 4305}, {1000, 4303}}},
        {system_event_type::device_connected, device_type::usb, {}},
        {system_event_type::device_connected, device_type::hid, {}},
        {system_event_type::device_disconnected, device_type::usb, {{200, 4302}, {200, 4304}, {200, 4306}}},
        {system_event_type::device_disconnected, device_type::camera, {{200, 4302}}},
        {system_event_type::device_disconnected, device_type::microphone, {{200, 4304}}},
        {system_event_type::device_disconnected, device_type::speaker, {{200, 4306}}},
        {system_event_type::device_disconnected, device_type::media, {{200, 4304}, {200, 4306}}},
        {system_event_type::device_disconnected, device_type::storage, {}},
        {system_event_type::device_reordered, device_type::camera, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::pair<int, int>> got;
        for (const auto& step : Client::HotPlugSchedule({c.type, c.device}))
            got.emplace_back(step.delay_ms, step.event);
        EXPECT_EQ(got, c.expected) << lyr::to_string(c.type) << " " << lyr::to_string(c.device);
    }
}

using clienttest::MainFrameInProcess;

TEST_F(MainFrameInProcess, HotPlugReportsReachTheWindowAfterTheirDelays)
{
    Start();
    RecordUserEvents();
    const auto w = frame_->Window();
    // As the watcher thread hands a report to the window's subscribers.
    auto feed = [w](const lyr::device_report& report) {
        lyr::handle_device(report, [w](const lyr::event& e) { w->send_event_to_plains(e); });
    };

    // A headset (audio interfaces only) arrives: the loudspeaker after 400 ms, the microphone
    // 1000 ms after that. The waits are made on the reporting thread.
    auto fed = Clock::now();
    std::thread watcher([&] { feed({"add", "usb", "usb_device", true, ":010100:010200:"}); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Seen(4301, 4306).size() == 2; }, 10s));
    watcher.join();
    auto got = Seen(4301, 4306);
    EXPECT_EQ(got[0].first, 4305);
    EXPECT_EQ(got[1].first, 4303);
    // Measured from the report: the window's own handling of the first event (it asks the
    // sound server for its devices) may hold the first arrival back, never the second's post.
    EXPECT_GE(got[0].second - fed, 400ms);
    EXPECT_GE(got[1].second - fed, 1400ms - 50ms);

    // A USB device leaves: camera, microphone and loudspeaker removals, 200 ms apart.
    {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    fed = Clock::now();
    watcher = std::thread([&] { feed({"remove", "usb", "usb_device", false, ""}); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Seen(4301, 4306).size() == 3; }, 10s));
    watcher.join();
    got = Seen(4301, 4306);
    EXPECT_EQ(got[0].first, 4302);
    EXPECT_EQ(got[1].first, 4304);
    EXPECT_EQ(got[2].first, 4306);
    EXPECT_GE(got[0].second - fed, 200ms);
    EXPECT_GE(got[2].second - fed, 600ms - 50ms);

    // A storage stick posts nothing.
    feed({"add", "usb", "usb_device", true, ":080650:"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Seen(4301, 4306).size(), 3u);
}

TEST_F(MainFrameInProcess, QueuedEventsReachTheirFamilyOnTheUiThread)
{
    tqtest::LogCapture log("System");
    // Before the window exists a device notification is dropped, a controller event waits.
    frame_->ReceiveDeviceNotify("Speaker", Client::DeviceNotifyType::LoudspeakerError,
                                Proto::DeviceType::AudioRenderer, 3, -5, "gone");
    frame_->QueueControllerEvent(Controller::Event(Controller::Event::LogonSuccess));
    Start();

    std::vector<std::thread> producers;
    producers.emplace_back([&] { frame_->QueueControllerEvent(Controller::Event(Controller::Event::ConferenceConnected)); });
    producers.back().join();
    producers.emplace_back([&] {
        frame_->ReceiveDeviceNotify("Mic", Client::DeviceNotifyType::MicrophoneError, Proto::DeviceType::Microphone, 4,
                                    -1, "");
    });
    producers.back().join();
    producers.emplace_back([&] { frame_->QueueControllerEvent(Controller::Event(static_cast<Controller::Event::Type>(70))); });
    producers.back().join();
    producers.emplace_back([&] { frame_->QueueControllerEvent(Controller::Event(Controller::Event::CallRequest)); });
    producers.back().join();
    producers.emplace_back([&] { frame_->UpdateCompleted(); });
    producers.back().join();

    auto routed = [&] {
        std::vector<std::string> out;
        for (const auto& line : log.Lines())
            if (line.find("MainFrame::ProcessControllerEvent :: ") != std::string::npos)
                out.push_back(line.substr(line.find(":: ") + 3));
        // The window signs in as it opens; with no server configured the controller's own answers
        // (credentials needed, and the link's end) join the queue at a time of their own.
        std::erase(out, std::string("session event 1"));
        std::erase(out, std::string("session event 11"));
        return out;
    };
    const std::vector<std::string> expected = {"session event 3", "conference event 33", "conference event 40",
                                               "call event 42", "session event 16"};
    EXPECT_TRUE(tqtest::WaitUntil([&] { return routed().size() >= expected.size(); }, 10s));
    EXPECT_EQ(routed(), expected);
}

TEST_F(MainFrameInProcess, BusyTextsPostedFromAnyThreadReachTheBusyBox)
{
    Start();
    const auto w = frame_->Window();
    auto open = [&] { return OnEventThread<bool>(w, [&] { return frame_->Busy().IsOpen(); }); };
    std::thread worker([&] {
        frame_->ShowBusy("Joining the conference");
        frame_->SetBusyProgess("Half way", 50);
    });
    worker.join();
    EXPECT_TRUE(tqtest::WaitUntil(open, 5s));
    // The box sits in the middle of the 1200 x 700 window, its bar filled half way.
    const lyr::rect bar{480 + 1, 190 + 302, 480 + 239, 190 + 318};
    const std::uint32_t back = ThemeColor("window", "background");
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return Count(w, bar, [&](std::uint32_t p) { return p != back; }) > 1000; }, 5s));
    std::thread([&] { frame_->HideBusy(); }).join();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !open(); }, 5s));
}

TEST_F(MainFrameInProcess, VolumePopupDrivesTheLoudspeakerAndSavesOnClosing)
{
    Start();
    const auto w = frame_->Window();
    const std::string id = std::to_string(w->context().wnd);
    auto press = [&](int x, int y) {
        Do(w, {"mousemove", "--sync", "--window", id, std::to_string(x), std::to_string(y)});
        Click(w);
    };
    auto volume = [&] { return OnEventThread<int>(w, [&] { return frame_->Loudspeaker().GetVolume(); }); };
    auto muted = [&] { return OnEventThread<bool>(w, [&] { return frame_->Loudspeaker().GetMute(); }); };
    const int saved = lyr::config::get_int("AudioRenderer", "Volume", -7);

    // The toolbar's volume button opens the popup under it with the loudspeaker's volume.
    press(343, 56);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<bool>(w, [&] { return frame_->Volume()->showed(); }); }, 5s));
    EXPECT_EQ(OnEventThread<lyr::rect>(w, [&] { return frame_->Volume()->position(); }), (lyr::rect{337, 82, 427, 332}));

    // The slider sets the loudspeaker's volume at once; the setting waits for the closing.
    press(382, 212);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return volume() < 100; }, 5s));
    const int set = volume();
    EXPECT_GT(set, 30);
    EXPECT_LT(set, 70);
    EXPECT_EQ(lyr::config::get_int("AudioRenderer", "Volume", -7), saved);

    // The icon mutes it, and the toolbar's loudspeaker shows the struck-through picture.
    EXPECT_FALSE(muted());
    press(382, 108);
    EXPECT_TRUE(tqtest::WaitUntil(muted, 5s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(w, {284, 32, 332, 80}, Reddish) > 0; }, 5s));

    press(900, 500);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return lyr::config::get_int("AudioRenderer", "Volume", -7) == set; }, 5s));
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return frame_->Volume()->showed(); }));
}

} // namespace

using clienttest::MainFrameSignedIn;

TEST_F(MainFrameSignedIn, AProxyPortChangeSignsInAgainWhileATlsChangeWaitsForTheNextConnection)
{
    tqtest::LogCapture log("System");
    // Known rates and no automatic speed test: the test's own link would otherwise open at a
    // time of its own and count among the connections that must not change.
    lyr::config::set_int("User", "AutoDetermineNetSpeed", 0);
    lyr::config::set_int("User", "MaxInputBitrate", 1024);
    lyr::config::set_int("User", "MaxOutputBitrate", 1024);
    Start();
    const auto first = Session();
    ASSERT_TRUE(first);
    ASSERT_TRUE(server_.WaitForReceived(*first, Proto::CommandType::ConferencesList));
    EXPECT_TRUE(server_.Secure(*first));
    const std::size_t connections = server_.ConnectionCount();
    const char* kDecision = "Sign-in settings changed";

    // Confirming without a change, or with only the TLS switch changed, leaves the session as it
    // is: the decision is made before the callback returns.
    Apply([] {});
    Apply([] { lyr::config::set_int("Connection", "Secure", 0); });
    EXPECT_FALSE(log.Contains(kDecision));
    EXPECT_TRUE(server_.Received(*first, Proto::CommandType::Disconnect).empty());
    EXPECT_EQ(server_.SessionOf(account_.id), first);
    EXPECT_EQ(server_.ConnectionCount(), connections);

    // The proxy port alone is a change of what the sign-in uses: the session ends and the
    // program signs in again, now on the plain link the user chose before.
    Apply([] { lyr::config::set_int("Connection", "ProxyPort", 3128); });
    EXPECT_TRUE(log.Contains(kDecision));
    EXPECT_TRUE(server_.WaitForReceived(*first, Proto::CommandType::Disconnect));
    const auto second = Session(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(server_.Secure(*second));
    EXPECT_TRUE(server_.WaitForReceived(*second, Proto::CommandType::ConferencesList));
    const auto proxy = OnEventThread<Transport::ProxyConfig>(frame_->Window(),
                                                              [&] { return frame_->Session().GetProxyConfig(); });
    EXPECT_EQ(proxy.port, 3128);
}

// The connectivity check the settings window asks for tells the user how the media addresses
// the server named answered: "all fine" only when every one did; an address that stayed silent
// is named, beside those that answered or alone; with none answering the media goes over TCP.
TEST_F(MainFrameSignedIn, TheConnectivityReportNamesEverySilentAddress)
{
    tqtest::LogCapture log("System");
    Start();
    const auto session = Session();
    ASSERT_TRUE(session);
    // The window checks on its own once signed in; a request made before it handled its logon
    // would be taken over by that check.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return log.Contains("MainFrame :: Connectivity checked, "); }));
    const std::string answering = "rtp://0.0.0.0:" + std::to_string(server_.ProbePort());
    const std::string silent = "127.0.0.1:" + std::to_string(server_.SilentPort());
    const std::string unavailable = lyr::locale("net_test", "udp_sockets_unavailable");
    struct Case
    {
        const char* what;
        std::vector<std::string> addresses;
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"one answers, one is silent",
         {answering, "rtp://" + silent, "tcp://127.0.0.1:1"},
         unavailable + "\n" + silent,
         "UDP passed, silent: " + silent},
        {"every one answers", {answering}, lyr::locale("net_test", "connectivity_ok"), "UDP passed, silent: none"},
        {"none answers",
         {"rtp://" + silent},
         lyr::locale("net_test", "connectivity_tcp_only") + "\n" + unavailable + "\n" + silent,
         "UDP failed, silent: " + silent},
    };
    const auto w = frame_->Window();
    // The box docked in the main window with the notification's caption (other docked windows
    // of the main window hold texts too).
    const auto Report = [&](const std::shared_ptr<lyr::window>& host) {
        return OnEventThread<std::optional<tqtest::DockedBox>>(host, [&]() -> std::optional<tqtest::DockedBox> {
            for (const auto& control : host->controls())
            {
                const auto docked = std::dynamic_pointer_cast<lyr::window>(control);
                if (!docked || docked->caption() != lyr::locale("message", "title_notification"))
                    continue;
                tqtest::DockedBox box{docked, docked->caption(), {}, {}};
                for (const auto& inner : docked->controls())
                    if (const auto t = std::dynamic_pointer_cast<lyr::text>(inner))
                        box.text = t->get_text();
                return box;
            }
            return std::nullopt;
        });
    };
    std::size_t asked = server_.Received(*session, Proto::CommandType::RequestMediaAddresses).size();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        server_.SetMediaAddresses(c.addresses);
        ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->CheckConnectivity(true); }));
        ASSERT_TRUE(server_.WaitForReceived(*session, Proto::CommandType::RequestMediaAddresses, ++asked));
        std::optional<tqtest::DockedBox> box;
        ASSERT_TRUE(tqtest::WaitUntil([&] { return (box = Report(w)).has_value(); }, 20s)) << "no report";
        EXPECT_EQ(box->text, c.text);
        EXPECT_EQ(box->caption, lyr::locale("message", "title_notification"));
        EXPECT_TRUE(log.Contains("MainFrame :: Connectivity checked, " + c.logged));
        SaveScreenshot(w, std::string("connectivity-") + std::to_string(&c - cases) + ".png");
        ASSERT_TRUE(RunOnEventThread(w, [&] { box->window->destroy(); }));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return !Report(w).has_value(); }, 10s));
    }
}

// The caller's side of a call that does not come about: the callee's refusal, busy answer and
// silence each close the dialing window and leave the notification saying which it was.
TEST_F(MainFrameSignedIn, TheCallersBoxSaysHowTheCallEnded)
{
    using Type = Proto::CALL_RESPONSE::Type;
    tqtest::SessionClient bob(tqtest::TestAccount("bob", "b0b-pw", 102, "Bob"));
    server_.AddAccount(bob.account);
    Start();
    const auto session = Session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(bob.LogOn(server_));
    const auto w = frame_->Window();
    // The captions of the windows docked in the main window, with the text of each.
    const auto Docked = [&] {
        return OnEventThread<std::vector<std::pair<std::string, std::string>>>(w, [&] {
            std::vector<std::pair<std::string, std::string>> out;
            for (const auto& control : w->controls())
                if (const auto docked = std::dynamic_pointer_cast<lyr::window>(control))
                {
                    std::string text;
                    for (const auto& inner : docked->controls())
                        if (const auto t = std::dynamic_pointer_cast<lyr::text>(inner))
                            text += t->get_text();
                    out.emplace_back(docked->caption(), text);
                }
            return out;
        });
    };
    const auto Box = [&]() -> std::optional<tqtest::DockedBox> {
        return OnEventThread<std::optional<tqtest::DockedBox>>(w, [&]() -> std::optional<tqtest::DockedBox> {
            for (const auto& control : w->controls())
            {
                const auto docked = std::dynamic_pointer_cast<lyr::window>(control);
                if (!docked || docked->caption() != lyr::locale("message", "title_notification"))
                    continue;
                tqtest::DockedBox box{docked, docked->caption(), {}, {}};
                for (const auto& inner : docked->controls())
                    if (const auto t = std::dynamic_pointer_cast<lyr::text>(inner))
                        box.text = t->get_text();
                return box;
            }
            return std::nullopt;
        });
    };
    const std::size_t docked_before = Docked().size();
    struct Case
    {
        Type answer;
        const char* text_key;
    };
    for (const Case c : {Case{Type::Rejected, "subscriber_reject"}, Case{Type::Busy, "subscriber_busy"},
                         Case{Type::NoAnswer, "subscriber_missed"}})
    {
        SCOPED_TRACE(c.text_key);
        ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ContactCall("bob"); }));
        const auto request = bob.events.WaitFor(Controller::Event::CallRequest);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->call.call_type, Proto::CALL_REQUEST::Type::Invocation);
        // The dialing window is up while the call rings.
        ASSERT_TRUE(tqtest::WaitUntil([&] { return Docked().size() == docked_before + 1; }, 10s));
        EXPECT_FALSE(Box());

        Controller::CallValues answer;
        answer.answer_type = c.answer;
        answer.id = request->call.id;
        answer.connection_id = request->call.connection_id;
        answer.name = request->call.name;
        bob.controller->CallResponse(answer);
        std::optional<tqtest::DockedBox> box;
        ASSERT_TRUE(tqtest::WaitUntil([&] { return (box = Box()).has_value(); }, 20s)) << "no box";
        EXPECT_EQ(box->text, lyr::locale("message", c.text_key));
        // The box took the dialing window's place: nothing else is docked.
        EXPECT_EQ(Docked().size(), docked_before + 1);
        SaveScreenshot(w, std::string("caller-") + c.text_key + ".png");
        ASSERT_TRUE(RunOnEventThread(w, [&] { box->window->destroy(); }));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return !Box().has_value(); }, 10s));
        EXPECT_EQ(Docked().size(), docked_before);
    }
    // The caller never sent a cancel: each call ended with the callee's answer.
    for (const auto& text : server_.Received(*session, Proto::CommandType::CallRequest))
    {
        Proto::CALL_REQUEST::Command request;
        ASSERT_TRUE(request.Parse(text)) << text;
        EXPECT_EQ(request.type, Proto::CALL_REQUEST::Type::Invocation) << text;
    }
}

using clienttest::MainFrameWithDevices;

// Another microphone chosen in the settings during a conference: the running one is taken down
// and the chosen one announced and started in its place.
TEST_F(MainFrameWithDevices, ConfirmedSettingsRestartTheMicrophoneWhenAnotherIsChosen)
{
    std::vector<Client::Device> microphones;
    ASSERT_TRUE(Client::LoadMicrophones(microphones));
    ASSERT_EQ(microphones.size(), 2u);
    lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
    lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 1);
    lyr::config::set_string("CaptureDevices", "MicrophoneName", microphones[0].name);
    std::size_t session = 0;
    Join(1, session);
    ASSERT_EQ(Announced(session).size(), 1u);
    EXPECT_EQ(Announced(session)[0].name, microphones[0].name);

    Apply([&] { lyr::config::set_string("CaptureDevices", "MicrophoneName", microphones[1].name); });
    ASSERT_TRUE(server_.WaitForReceived(session, Proto::CommandType::DeviceDisconnect));
    ASSERT_TRUE(server_.WaitForReceived(session, Proto::CommandType::DeviceParams, 2, 60s));
    const auto announced = Announced(session);
    EXPECT_EQ(announced.at(1).device_type, Proto::DeviceType::Microphone);
    EXPECT_EQ(announced.at(1).name, microphones[1].name);
    EXPECT_TRUE(server_.WaitForReceived(session, Proto::CommandType::DeviceConnect, 2, 60s));
}

// In a conference the chat's splitter is dragged as far left as it goes, narrowing the grid:
// the call's clock in the grid's corner stays inside the grid (shortened or hidden when it does
// not fit), never running over the splitter into the chat.
TEST_F(MainFrameWithDevices, TheCallClockStaysInsideTheGridWhenTheChatWidens)
{
    lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
    lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
    lyr::config::set_int("User", "ShowTimer", 1);
    std::size_t session = 0;
    Join(0, session);
    const auto w = frame_->Window();
    // The clock's two texts (the digits and their shadow): the main window's topmost texts that
    // show a time.
    const auto clock = [&] {
        return OnEventThread<std::vector<std::pair<std::string, lyr::rect>>>(w, [&] {
            std::vector<std::pair<std::string, lyr::rect>> out;
            for (const auto& c : w->controls())
                if (const auto t = std::dynamic_pointer_cast<lyr::text>(c);
                    t && t->topmost() && t->showed() && t->get_text().size() >= 8 && t->get_text()[2] == ':')
                    out.emplace_back(t->get_text(), t->position());
            return out;
        });
    };
    ASSERT_TRUE(tqtest::WaitUntil([&] { return clock().size() == 2; }, 20s));
    const auto chat_left = [&] { return OnEventThread<int>(w, [&] { return frame_->Chat().Left(); }); };
    const int splitter = chat_left();
    ASSERT_GT(splitter, 0);

    const std::string window = std::to_string(w->context().wnd);
    const auto move = [&](int x) { Do(w, {"mousemove", "--window", window, std::to_string(x), "400"}); };
    move(splitter + 2);
    Do(w, {"mousedown", "1"});
    move(splitter / 2);
    move(10);
    Do(w, {"mouseup", "1"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return chat_left() < splitter; }, 10s));
    const int right = chat_left();
    // The next tick has placed the clock.
    const std::string before = clock().empty() ? std::string() : clock().front().first;
    tqtest::WaitUntil([&] { return clock().empty() || clock().front().first != before; }, 5s);
    SaveScreenshot(w, "call-clock-narrow-grid.png");
    for (const auto& [text, at] : clock())
        EXPECT_LE(at.right, right) << "\"" << text << "\" at {" << at.left << ", " << at.right << "} runs past the grid's "
                                   << "right edge " << right;
}

// Bob invites the user into a call's conference, which has no name: in each language the
// question and, once she joined, the chat's title call it a temporary conference in her
// language, never by its random tag.
TEST_F(MainFrameWithDevices, ATemporaryConferenceIsCalledSoInTheInvitationAndTheChatTitle)
{
    lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
    lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
    tqtest::SessionClient bob(tqtest::TestAccount("bob", "b0b-pw", 102, "Bob"));
    server_.AddAccount(bob.account);
    Start();
    const auto session = Session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(server_.WaitForReceived(*session, Proto::CommandType::ConferencesList));
    const auto w = frame_->Window();
    const struct
    {
        lyr::locale_type language;
        const char* tag;
    } cases[] = {{lyr::locale_type::eng, "aiioeneniw"}, {lyr::locale_type::rus, "beoqwzrtyu"},
                 {lyr::locale_type::kaz, "cmxnvbalsk"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(lyr::str(c.language));
        lyr::error loaded;
        ASSERT_TRUE(OnEventThread<bool>(w, [&] { return lyr::set_locale_from_type(c.language, loaded); }));
        Proto::Conference call(c.tag);
        call.founder_id = bob.account.id;
        call.temp = true;
        server_.AddConference(call);
        server_.SendText(*session, Proto::SEND_CONNECT_TO_CONFERENCE::Command(c.tag, bob.account.id, 7, 0).Serialize());

        // The question: the box docked in the main window beside the chat pane, the one with a
        // "yes".
        const std::string yes_caption = OnEventThread<std::string>(w, [] { return lyr::locale("button", "yes"); });
        std::optional<tqtest::DockedBox> question;
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                question = OnEventThread<std::optional<tqtest::DockedBox>>(w, [&]() -> std::optional<tqtest::DockedBox> {
                    for (auto& box : tqtest::DockedBoxes(w))
                        for (const auto& b : box.buttons)
                            if (b->caption() == yes_caption)
                                return box;
                    return std::nullopt;
                });
                return question.has_value();
            },
            20s));
        const std::string temporary = OnEventThread<std::string>(w, [] { return lyr::locale("conference", "temp_conference"); });
        EXPECT_EQ(question->text, OnEventThread<std::string>(w, [] { return lyr::locale("common", "starting_conference"); }) +
                                      "\n" + temporary + "\n" +
                                      OnEventThread<std::string>(w, [] {
                                          return lyr::locale("common", "connect_to_starting_conference");
                                      }));
        SaveScreenshot(w, std::string("temporary-invitation-") + std::string(lyr::str(c.language)) + ".png");
        lyr::rect yes{};
        ASSERT_TRUE(RunOnEventThread(w, [&] {
            for (const auto& b : question->buttons)
                if (b->caption() == yes_caption)
                    yes = b->position();
        }));
        ASSERT_FALSE(yes.is_null());
        Do(w, {"mousemove", "--window", std::to_string(w->context().wnd), std::to_string((yes.left + yes.right) / 2),
               std::to_string((yes.top + yes.bottom) / 2)});
        Click(w);
        // A limit for what never comes: the join starts the camera and the microphone, which
        // under ThreadSanitizer on two busy cores took over half a minute.
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return frame_->Session().GetState() == Controller::State::Conferencing; }, 60s))
            << "the question is "
            << (OnEventThread<bool>(w, [&] { return tqtest::DockedBoxes(w).empty(); }) ? "closed" : "still open")
            << ", the server got "
            << server_.Received(*session, Proto::CommandType::ConnectToConferenceRequest).size() << " join requests";
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return OnEventThread<std::string>(w, [&] { return frame_->Chat().TitleText()->get_text(); }) == temporary; },
            10s))
            << OnEventThread<std::string>(w, [&] { return frame_->Chat().TitleText()->get_text(); });
        // The caption names it the same way, once the window shows the conference.
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return OnEventThread<std::string>(w, [&] { return w->caption(); }).find(temporary) != std::string::npos; },
            10s));
        SaveScreenshot(w, std::string("temporary-conference-") + std::string(lyr::str(c.language)) + ".png");

        ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ActionHangup(); }));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return frame_->Session().GetState() == Controller::State::Ready; }, 60s));
    }
    lyr::error english;
    EXPECT_TRUE(OnEventThread<bool>(w, [&] { return lyr::set_locale_from_type(lyr::locale_type::eng, english); }));
}

// Another camera chosen in the settings window during a conference, with the keys a user
// presses (Down on the camera choice, Enter for OK): the running camera is withdrawn, the
// chosen one announced under its name and started in its place, and the own tile of the grid
// shows the chosen camera's picture. The second pattern camera shows the pattern upside down:
// blue above red where the first has red above blue.
TEST_F(MainFrameWithDevices, AnotherCameraChosenInTheSettingsReplacesTheOneInTheConference)
{
    tqtest::PatternCamera two(2);
    lyr::config::set_int("CaptureDevices", "CameraEnabled", 1);
    lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
    lyr::config::set_string("CaptureDevices", "CameraName", "Test Pattern Camera");
    std::size_t session = 0;
    Join(1, session);
    ASSERT_EQ(Announced(session).size(), 1u);
    EXPECT_EQ(Announced(session)[0].name, "Test Pattern Camera");

    const auto w = frame_->Window();
    // Rows of the grid's red and blue (the camera's two left quarters, mirrored to the right),
    // below the toolbar and its red hang-up button.
    constexpr int kBelowToolbar = 90;
    const auto redAboveBlue = [&](bool& seen) {
        const lyr::rect at = OnEventThread<lyr::rect>(w, [&] { return w->position(); });
        const auto pixels =
            reader_->Pixels(w->context().wnd, 0, kBelowToolbar, at.width(), at.height() - kBelowToolbar);
        double red = 0, blue = 0;
        int reds = 0, blues = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
        {
            const double row = static_cast<double>(i / static_cast<std::size_t>(at.width()));
            if (Reddish(pixels[i]))
                red += row, ++reds;
            else if (Bluish(pixels[i]))
                blue += row, ++blues;
        }
        seen = reds > 1000 && blues > 1000;
        return seen && red / reds < blue / blues;
    };
    bool seen = false;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return redAboveBlue(seen); }, 60s)) << "the first camera in the grid";
    SaveScreenshot(w, "camera-change-first.png");

    ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->OpenSettings(Client::CameraSection); }));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<bool>(w, [&] { return frame_->Settings().IsOpen(); }); },
                                  60s));
    // The keys are for the settings window: they are sent once the server says it has the
    // keyboard focus. Keys sent while a window manager slow to hand the focus over still
    // left it with the main window would reach the main window, which has no use for them.
    const xcb_window_t settings =
        OnEventThread<xcb_window_t>(w, [&] { return frame_->Settings().Window()->context().wnd; });
    ASSERT_NE(settings, 0u);
    desktop_->XDoTool({"windowactivate", "--sync", std::to_string(settings)});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return peer_->InputFocus() == settings; }, 60s))
        << "the settings window never had the keyboard focus";
    Do(w, {"key", "Down"});
    Do(w, {"key", "Return"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !OnEventThread<bool>(w, [&] { return frame_->Settings().IsOpen(); }); },
                                  60s))
        << "OK did not close the settings";
    EXPECT_EQ(lyr::config::get_string("CaptureDevices", "CameraName", ""), "Test Pattern Camera 2");

    ASSERT_TRUE(server_.WaitForReceived(session, Proto::CommandType::DeviceDisconnect));
    ASSERT_TRUE(server_.WaitForReceived(session, Proto::CommandType::DeviceParams, 2, 60s));
    const auto announced = Announced(session);
    EXPECT_EQ(announced.at(1).device_type, Proto::DeviceType::Camera);
    EXPECT_EQ(announced.at(1).name, "Test Pattern Camera 2");
    EXPECT_TRUE(server_.WaitForReceived(session, Proto::CommandType::DeviceConnect, 2, 60s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !redAboveBlue(seen) && seen; }, 60s)) << "the second camera in the grid";
    SaveScreenshot(w, "camera-change-second.png");
}

// A loudspeaker plugged in and out while the settings window shows the loudspeaker section
// reaches its list, as a camera and a microphone reach theirs.
TEST_F(MainFrameWithDevices, ALoudspeakerPluggedInWhileTheSettingsAreOpenReachesTheirList)
{
    Start();
    const auto w = frame_->Window();
    ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->OpenSettings(Client::LoudspeakerSection); }));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<bool>(w, [&] { return frame_->Settings().IsOpen(); }); },
                                  10s));
    // The names the settings window's lists offer.
    const auto listed = [&] {
        return OnEventThread<std::vector<std::string>>(w, [&] {
            std::vector<std::string> out;
            for (const auto& control : frame_->Settings().Window()->controls())
                if (const auto select = std::dynamic_pointer_cast<lyr::select>(control))
                    for (const auto& item : select->items())
                        out.push_back(item.text);
            return out;
        });
    };
    const auto offers = [&](const std::string& fragment) {
        for (const std::string& name : listed())
            if (name.find(fragment) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_FALSE(offers("Plugged"));

    tqtest::Subprocess::Options options;
    options.env = pulse_.ClientEnv();
    const std::string out = dir_.path() + "/module.txt";
    options.stdout_path = out;
    tqtest::Subprocess load({"pactl", "load-module", "module-null-sink", "sink_name=tq_plugged",
                             "sink_properties=device.description=Plugged"},
                            options);
    ASSERT_EQ(load.ExitCode(10s), 0) << pulse_.Log();
    // As the device watcher posts it after its wait.
    w->emit_event(Client::MyEvent::LoudspeakerAdded, 0);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return offers("Plugged"); }, 10s));

    std::ifstream in(out);
    std::string module;
    std::getline(in, module);
    tqtest::Subprocess::Options unload_options;
    unload_options.env = pulse_.ClientEnv();
    tqtest::Subprocess unload({"pactl", "unload-module", module}, unload_options);
    ASSERT_EQ(unload.ExitCode(10s), 0) << pulse_.Log();
    w->emit_event(Client::MyEvent::LoudspeakerRemoved, 0);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !offers("Plugged"); }, 10s));
}

} // namespace client_main_frame
