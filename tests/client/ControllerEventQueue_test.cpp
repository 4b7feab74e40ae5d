// The hand-over of controller events to the UI thread: order per producer under load, the
// routing of every kind (kinds past the table skipped), device notifications turned into
// events, and a drain that runs its handlers with the queue's lock released.

#include "client/ControllerEventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace client_controller_event_queue
{

namespace
{

using Client::EventFamily;

TEST(ControllerEventQueue, FourProducersDrainInOrderPerProducer)
{
    constexpr int kThreads = 4;
    constexpr int kEvents = 10000;
    Client::ControllerEventQueue queue;
    std::atomic<int> finished{0};

    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEvents; ++i)
            {
                Controller::Event event(Controller::Event::LogonSuccess);
                event.value = t;
                event.text = std::to_string(i);
                queue.Push(event);
            }
            ++finished;
        });

    // The UI thread drains whenever it is woken, while the producers still push.
    std::vector<int> next(kThreads, 0);
    int out_of_order = 0;
    int total = 0;
    auto handle = [&](const Controller::Event& event) {
        const int t = static_cast<int>(event.value);
        if (std::stoi(event.text) != next[t])
            ++out_of_order;
        next[t] = std::stoi(event.text) + 1;
        ++total;
    };
    while (finished.load() < kThreads)
        queue.Drain(handle);
    for (auto& p : producers)
        p.join();
    queue.Drain(handle);

    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(total, kThreads * kEvents);
    EXPECT_EQ(next, std::vector<int>(kThreads, kEvents));
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ControllerEventQueue, HandlersRunWithTheLockReleased)
{
    // A producer that holds another lock (as the controller holds the member list's) while it
    // pushes, and a handler that takes that lock: with the queue's lock held over the handler
    // the two would wait for each other for ever.
    Client::ControllerEventQueue queue;
    std::mutex member_list;
    queue.Push(Controller::Event(Controller::Event::MembersChanged));

    std::atomic<bool> producer_holds{false};
    std::atomic<bool> handler_ran{false};
    std::thread producer([&] {
        std::lock_guard lock(member_list);
        producer_holds = true;
        while (!handler_ran.load())
        {
            queue.Push(Controller::Event(Controller::Event::MembersChanged));
            std::this_thread::yield();
        }
    });
    while (!producer_holds.load())
        std::this_thread::yield();

    int handled = 0;
    queue.Drain([&](const Controller::Event& event) {
        ++handled;
        if (handled == 1)
        {
            handler_ran = true; // lets the producer finish and let go of its lock
            std::lock_guard lock(member_list);
            // A handler that raises a new event finds it behind those waiting, in this drain.
            Controller::Event raised(Controller::Event::ConnectionError);
            queue.Push(raised);
        }
        (void)event;
    });
    producer.join();
    queue.Drain([&](const Controller::Event&) { ++handled; });
    EXPECT_GE(handled, 2);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ControllerEventQueue, AHandlersOwnEventIsHandledByTheSameDrainInOrder)
{
    Client::ControllerEventQueue queue;
    queue.Push(Controller::Event(Controller::Event::Disconnected));
    queue.Push(Controller::Event(Controller::Event::LogonSuccess));
    std::vector<int> seen;
    queue.Drain([&](const Controller::Event& event) {
        seen.push_back(event.type);
        if (event.type == Controller::Event::Disconnected)
            queue.Push(Controller::Event(Controller::Event::ConnectionError));
    });
    EXPECT_EQ(seen, (std::vector<int>{11, 3, 12}));
}

TEST(ControllerEventQueue, EveryKindGoesToItsFamily)
{
    std::map<std::uint32_t, EventFamily> expected;
    for (std::uint32_t kind = 0; kind <= 200; ++kind)
        expected[kind] = EventFamily::None;
    for (std::uint32_t kind : {1u, 2u, 3u, 4u, 34u, 35u, 66u, 67u})
        expected[kind] = EventFamily::Session;
    for (std::uint32_t kind = 11; kind <= 20; ++kind)
        expected[kind] = EventFamily::Session;
    for (std::uint32_t kind : {5u, 6u, 7u, 10u, 31u, 32u, 33u, 68u, 69u})
        expected[kind] = EventFamily::Conference;
    for (std::uint32_t kind = 21; kind <= 29; ++kind)
        expected[kind] = EventFamily::Conference;
    for (std::uint32_t kind = 36; kind <= 41; ++kind)
        expected[kind] = EventFamily::Conference;
    for (std::uint32_t kind = 42; kind <= 65; ++kind)
        expected[kind] = EventFamily::Call;
    for (const auto& [kind, family] : expected)
        EXPECT_EQ(Client::RouteOf(kind), family) << "kind " << kind;
    EXPECT_EQ(Client::RouteOf(0xFFFFFFFFu), EventFamily::None);
}

TEST(ControllerEventQueue, DeviceNotificationsBecomeEvents)
{
    using N = Client::DeviceNotifyType;
    using T = Controller::Event::Type;
    const std::pair<int, T> table[] = {
        {1, T::SoundCardError},  {2, T::CameraError},     {3, T::MicrophoneError},
        {4, T::DeviceEnded},     {5, T::DeviceNoMemory},  {6, T::Undefined},
        {7, T::CpuOverload},     {8, T::RendererTooSlow}, {9, T::CpuNormal},
        {10, T::DeviceNotice},   {11, T::CaptureResolutionChanged}, {12, T::MicrophoneActive},
        {13, T::MicrophoneSilent}, {0, T::Undefined},     {14, T::Undefined},
    };
    for (const auto& [notification, kind] : table)
        EXPECT_EQ(Client::EventTypeOf(static_cast<N>(notification)), kind) << notification;

    // A negative code (an errno or a sound-server code with its top bit set) keeps its sign.
    const Controller::Event event =
        Client::MakeDeviceEvent("Webcam", N::CameraError, Proto::DeviceType::Camera, 7, -2147483647, "gone");
    EXPECT_EQ(event.type, T::CameraError);
    EXPECT_EQ(event.device.name, "Webcam");
    EXPECT_EQ(event.device.device_id, 7u);
    EXPECT_EQ(event.device.device_type, Proto::DeviceType::Camera);
    EXPECT_EQ(event.value, -2147483647LL);
    EXPECT_EQ(event.text, "gone");
    // Everything else stays as a fresh event has it.
    const Controller::Event fresh(T::CameraError);
    EXPECT_EQ(event.device.client_id, fresh.device.client_id);
    EXPECT_EQ(event.call.id, fresh.call.id);
    EXPECT_EQ(event.conference.tag, fresh.conference.tag);
}

} // namespace

} // namespace client_controller_event_queue
