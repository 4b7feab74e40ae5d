// Media over WebSocket: round-trip time and message rate of RTP packets with a 1209-byte
// payload through Transport::WSMSocket (serialise + prefix, hand-off to the I/O thread,
// WebSocket write, echo by the loopback test server, read, parse, sink), beside a bare
// Boost.Beast WebSocket client sending messages of the same size to the same server in
// the same run. A rate run sends a burst of 2000 messages as fast as the sender can hand
// them over (a media thread never waits for the server) and ends when the last echo is
// back, on both sides. The summary prints the medians of the repetitions and our rate as
// a share of the bare client's.

#include "transport/RTPPacket.h"
#include "transport/WSMSocket.h"

#include "app/Logger.h"
#include "tests/support/WsTestServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

constexpr size_t kPayload = 1209;
constexpr uint64_t kBatch = 2000;


tqtest::WsTestServer& Server()
{
    static tqtest::WsTestServer server([] {
        tqtest::WsTestServer::Options o;
        o.echo = true;
        o.record = false;
        return o;
    }());
    return server;
}

const std::vector<uint8_t>& Payload()
{
    static const std::vector<uint8_t> payload = [] {
        std::vector<uint8_t> p(kPayload);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(i * 31 + 7);
        return p;
    }();
    return payload;
}

// Counts received packets; the bench thread sleeps on the counter as a media thread
// would, instead of spinning beside the I/O thread.
class CountingSink : public Transport::ISocket
{
public:
    void Send(const Transport::IPacket&, const Transport::Address*) override
    {
        const uint64_t now = count.fetch_add(1, std::memory_order_release) + 1;
        if (now >= wakeAt.load(std::memory_order_acquire))
            count.notify_one();
    }
    // Returns once the counter has reached `target`; woken once, not per packet.
    void WaitFor(uint64_t target)
    {
        wakeAt.store(target, std::memory_order_release);
        for (uint64_t c = count.load(std::memory_order_acquire); c < target; c = count.load(std::memory_order_acquire))
            count.wait(c, std::memory_order_acquire);
        wakeAt.store(UINT64_MAX, std::memory_order_release);
    }
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> wakeAt{UINT64_MAX};
};

// Ours: one media socket logged on to the echo server for the whole run.
struct Ours
{
    CountingSink sink;
    std::atomic<bool> open{false};
    Transport::WSMSocket socket{[this](Transport::WSMEvent e) {
        if (e == Transport::WSMConnected)
            open = true;
    }};
    Transport::RTPPacket packet;

    Ours()
    {
        socket.SetReceiver(&sink, &sink);
        socket.Start("localhost:" + std::to_string(Server().Port()), "bench-token", "127.0.0.1:5004",
                     Transport::ProxyConfig{}, false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!open && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The echo of the logon text must not count as a packet: let it pass first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        packet.header_.ssrc_ = 0x11223344;
        packet.header_.payload_type_ = Transport::VP8;
        packet.payload_ = Payload().data();
        packet.payload_length_ = static_cast<uint32_t>(Payload().size());
    }

    void WaitFor(uint64_t target) { sink.WaitFor(target); }
};

Ours& OurSocket()
{
    static Ours ours;
    return ours;
}

// Reference: a bare Beast client on the bench thread, plain TCP, same message size.
struct Bare
{
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    std::string message;
    beast::flat_buffer buffer;

    Bare()
    {
        tcp::resolver resolver(ioc);
        beast::get_lowest_layer(ws).connect(resolver.resolve("localhost", std::to_string(Server().Port())));
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.handshake("localhost", "/");
        ws.binary(true);
        ws.write_buffer_bytes(1048576);
        // Same bytes as ours: the 10-byte prefix, a 12-byte RTP header and the payload.
        message.assign(10 + 12, '\x01');
        message.append(Payload().begin(), Payload().end());
    }

    void RoundTrip()
    {
        ws.write(net::buffer(message));
        buffer.consume(buffer.size());
        ws.read(buffer);
    }

    void Batch()
    {
        uint64_t sent = 0, received = 0;
        bool writing = false;
        std::function<void()> pump = [&] {
            if (writing || sent >= kBatch)
                return;
            writing = true;
            ws.async_write(net::buffer(message), [&](beast::error_code ec, size_t) {
                writing = false;
                if (ec)
                    return;
                ++sent;
                pump();
            });
        };
        std::function<void()> read = [&] {
            ws.async_read(buffer, [&](beast::error_code ec, size_t) {
                if (ec)
                    return;
                buffer.consume(buffer.size());
                if (++received < kBatch)
                    read();
                pump();
            });
        };
        ioc.restart();
        pump();
        read();
        ioc.run();
    }
};

Bare& BareClient()
{
    static Bare bare;
    return bare;
}

std::map<std::string, std::vector<double>> g_perSecond; // every repetition's figure

void Record(benchmark::State& state, const char* name, double units, std::chrono::steady_clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds > 0)
        g_perSecond[name].push_back(units / seconds);
    (void)state;
}

void BM_WSMSocket_RoundTrip(benchmark::State& state)
{
    Ours& ours = OurSocket();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const uint64_t target = ours.sink.count.load() + 1;
        ours.socket.Send(ours.packet, nullptr);
        ours.WaitFor(target);
    }
    Record(state, "ours round trip", double(state.iterations()), std::chrono::steady_clock::now() - start);
}

void BM_BareBeast_RoundTrip(benchmark::State& state)
{
    Bare& bare = BareClient();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bare.RoundTrip();
    Record(state, "bare round trip", double(state.iterations()), std::chrono::steady_clock::now() - start);
}

void BM_WSMSocket_Rate(benchmark::State& state)
{
    Ours& ours = OurSocket();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const uint64_t base = ours.sink.count.load();
        uint64_t sent = 0;
        while (sent < kBatch)
        {
            ours.socket.Send(ours.packet, nullptr);
            ++sent;
        }
        ours.WaitFor(base + kBatch);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
    Record(state, "ours rate", double(state.iterations() * kBatch), std::chrono::steady_clock::now() - start);
}

void BM_BareBeast_Rate(benchmark::State& state)
{
    Bare& bare = BareClient();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bare.Batch();
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
    Record(state, "bare rate", double(state.iterations() * kBatch), std::chrono::steady_clock::now() - start);
}

BENCHMARK(BM_WSMSocket_RoundTrip)->UseRealTime();
BENCHMARK(BM_BareBeast_RoundTrip)->UseRealTime();
BENCHMARK(BM_WSMSocket_Rate)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBeast_Rate)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    // Repeated, with ours and the bare client in turns, so that the load of a shared machine
    // weighs on both alike; the summary compares medians. Arguments given override these.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=5";
    args.insert(args.begin() + 1, {interleave, repetitions});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto get = [](const char* name) {
        const auto it = g_perSecond.find(name);
        if (it == g_perSecond.end() || it->second.empty())
            return 0.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ourTrip = get("ours round trip"), bareTrip = get("bare round trip");
    const double ourRate = get("ours rate"), bareRate = get("bare rate");
    if (ourTrip > 0 && bareTrip > 0)
        std::printf("\nMedians. Round trip (%zu-byte payload): WSMSocket %.1f us, bare Beast %.1f us\n", kPayload,
                    1e6 / ourTrip, 1e6 / bareTrip);
    if (ourRate > 0 && bareRate > 0)
        std::printf("Messages per second: WSMSocket %.0f, bare Beast %.0f; ours = %.2f of bare (target >= 0.80)\n",
                    ourRate, bareRate, ourRate / bareRate);
    return 0;
}
