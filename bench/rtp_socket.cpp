// Media socket throughput over loopback: RTP packets with 1209-byte payloads sent with
// RTPSocket::Send (serialise + sendto) and received by another RTPSocket (recvfrom +
// type + parse + hand to the receiver), beside a bare sendto/recvfrom loop moving
// datagrams of the same size with the same flow control. Both keep at most a small
// window in flight so that loopback never drops and the figures compare like for like.
#include "app/Logger.h"
#include "transport/RTPPacket.h"
#include "transport/RTPSocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr uint32_t PayloadSize = 1209;
constexpr uint32_t DatagramSize = 12 + PayloadSize;
constexpr uint32_t Window = 64;

void WaitForWindow(uint64_t sent, const std::atomic<uint64_t>& received, uint32_t window)
{
    while (sent - received.load(std::memory_order_acquire) >= window)
        std::this_thread::yield();
}

int LoopbackSocket(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int size = 1048576;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *port = ntohs(local.sin_port);
    return fd;
}

// Reference: a bare sender and a bare receive thread, nothing else.
void BM_BareSendtoRecvfrom(benchmark::State& state)
{
    uint16_t receiver_port = 0;
    uint16_t sender_port = 0;
    const int receiver = LoopbackSocket(&receiver_port);
    const int sender = LoopbackSocket(&sender_port);
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread receive_thread([&] {
        uint8_t buffer[32768];
        while (!stop.load(std::memory_order_relaxed))
        {
            sockaddr_storage from;
            socklen_t length = sizeof(from);
            const ssize_t n = recvfrom(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0)
            {
                benchmark::DoNotOptimize(buffer[n - 1]);
                received.fetch_add(1, std::memory_order_release);
            }
        }
    });

    std::vector<uint8_t> datagram(DatagramSize, 0x5A);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(receiver_port);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        WaitForWindow(sent, received, Window);
        sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        ++sent;
    }
    WaitForWindow(sent, received, 1);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * DatagramSize));
    stop = true;
    shutdown(receiver, SHUT_RDWR); // wakes the blocked receive
    receive_thread.join();
    close(sender);
    close(receiver);
}

// The receiving stage: counts parsed RTP packets and touches their payload.
class CountingSink : public Transport::ISocket
{
public:
    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        const auto& rtp = static_cast<const Transport::RTPPacket&>(packet);
        benchmark::DoNotOptimize(rtp.payload_[rtp.payload_length_ - 1]);
        received_.fetch_add(1, std::memory_order_release);
    }
    std::atomic<uint64_t> received_{0};
};

// Ours: Serialize + send through one RTPSocket, receive + type + Parse in another.
void BM_RTPSocketSendReceive(benchmark::State& state)
{
    CountingSink sink;
    Transport::RTPSocket receiver;
    receiver.SetReceiver(&sink, nullptr);
    receiver.Start(Transport::Address::IPv4, 0);
    Transport::RTPSocket sender;
    sender.SetDefaultAddress("127.0.0.1", receiver.GetBindedPort());
    sender.Start(Transport::Address::DefaultFamily, 0);
    receiver.SetDefaultAddress("127.0.0.1", sender.GetBindedPort());
    if (!receiver.Runned() || !sender.Runned())
    {
        state.SkipWithError("sockets did not start");
        return;
    }

    std::vector<uint8_t> payload(PayloadSize, 0x5A);
    Transport::RTPPacket packet(payload.data(), PayloadSize);
    packet.header_.ssrc_ = 0x1234;
    uint64_t sent = 0;
    for (auto _ : state)
    {
        WaitForWindow(sent, sink.received_, Window);
        packet.header_.sequence_number_ = static_cast<uint16_t>(sent);
        packet.header_.marker_ = (sent & 7) == 0;
        sender.Send(packet, nullptr);
        ++sent;
    }
    WaitForWindow(sent, sink.received_, 1);
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * DatagramSize));
    state.counters["dropped"] = static_cast<double>(receiver.GetCounters().foreign_ + receiver.GetCounters().malformed_);
}

BENCHMARK(BM_BareSendtoRecvfrom)->UseRealTime()->MinTime(1.0)->Repetitions(7);
BENCHMARK(BM_RTPSocketSendReceive)->UseRealTime()->MinTime(1.0)->Repetitions(7);

// Prints as usual and keeps the packet rates, so the comparison can follow the table.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                medians_[run.run_name.function_name] = rate->second.value;
        }
    }
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    // Repetitions of the two loops alternate, so that a change in machine load during the
    // run affects both alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto bare = reporter.medians_.find("BM_BareSendtoRecvfrom");
    const auto ours = reporter.medians_.find("BM_RTPSocketSendReceive");
    if (bare != reporter.medians_.end() && ours != reporter.medians_.end() && bare->second > 0)
        std::printf("\nmedian packets/s of %u-byte datagrams: RTPSocket %.0f, bare sendto/recvfrom %.0f, "
                    "ratio %.3f (target >= 0.9)\n",
                    DatagramSize, ours->second, bare->second, ours->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
