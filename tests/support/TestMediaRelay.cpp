/*
 * Passes RTP and RTCP packets between stream authors and receivers on loopback, and answers RTCP
 * probes, for tests. Both public classes run on UdpLoop, which owns a socket and one thread and
 * calls back for packets and deadlines. A relayed packet, from the socket or from FromLink, goes
 * through Impl::OnPacket: under the mutex it learns addresses, picks targets and a verdict, and
 * collects copies, which Deliver sends after the mutex is released. Delayed copies wait for
 * OnTimer, held ones for a later packet of the same SSRC. The thread must stop before the state it
 * uses is destroyed, so both destructors stop it first.
 */
#include "tests/support/TestMediaRelay.h"

#include "tests/support/Wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tqtest
{

namespace
{

using Clock = std::chrono::steady_clock;

// A UDP socket on 127.0.0.1 with a thread that hands each datagram to `onPacket` and runs
// `onTimer` when the next deadline it names has passed. Stopping wakes the poll through an
// eventfd, so the thread ends at once.
class UdpLoop
{
public:
    using OnPacket = std::function<void(const sockaddr_in& from, std::string_view bytes)>;
    using OnTimer = std::function<Clock::time_point()>; // returns the next deadline

    explicit UdpLoop(uint16_t port)
    {
        // The socket itself blocks; the drain loop in Run relies on MSG_DONTWAIT instead. The
        // eventfd is non-blocking, so neither Kick nor the read that clears it can stall.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd_ < 0 || wake_ < 0)
            throw std::runtime_error("UdpLoop: socket");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        {
            // The destructor does not run when a constructor throws, so the descriptors are closed
            // by hand.
            Close();
            throw std::runtime_error("UdpLoop: bind");
        }
        // Large enough that a burst of test packets is not lost before the thread reads it.
        const int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        // With port 0 the kernel picks a free port, so the real one is read back into `addr`.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }

    ~UdpLoop()
    {
        // The thread polls both descriptors, so it has to be joined before they are closed.
        Stop();
        Close();
    }

    void Start(OnPacket onPacket, OnTimer onTimer)
    {
        // The thread's closure owns both callbacks; Run only borrows them, so they live as long as
        // it does.
        thread_ = std::thread([this, onPacket = std::move(onPacket), onTimer = std::move(onTimer)] {
            Run(onPacket, onTimer);
        });
    }

    void Stop()
    {
        // Covers a loop that was never started and a repeated call: the owners stop it in their
        // destructors, and ~UdpLoop does so again.
        if (!thread_.joinable())
            return;
        // The flag goes up before the wake. Run looks at it only after a wake, so in the other
        // order it could use up the wake, still see false and sleep on while join waits.
        stopping_ = true;
        Kick();
        thread_.join();
    }

    // Wakes the thread, which then asks the timer for its next deadline.
    void Kick() const
    {
        // An eventfd takes 8-byte writes and adds them up: three kicks before the thread runs
        // leave 3, and one read clears them all.
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void SendTo(const sockaddr_in& to, std::string_view bytes) const
    {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    uint16_t Port() const { return port_; }

private:
    // Each round waits for a datagram, a wake or the deadline, then handles them in the order
    // wake, packets, timer. It returns on Stop or when poll fails for a reason other than a
    // signal.
    void Run(const OnPacket& onPacket, const OnTimer& onTimer)
    {
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        std::vector<char> buffer(65536);
        // The maximum stands for "no deadline": poll then waits without a timeout until a packet
        // or a kick.
        Clock::time_point next = Clock::time_point::max();
        for (;;)
        {
            int timeout = -1;
            if (next != Clock::time_point::max())
            {
                // The cast rounds down, so 1 is added to avoid waking just before the deadline and
                // spinning: 4.7 ms left gives 4, then a timeout of 5. A deadline 3 ms past gives
                // -2, clamped to 0; one 5 s away is cut to 1000, and the timer is asked again
                // after that second.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            // An interrupted poll goes on: both `revents` are still 0, so the round only asks the
            // timer.
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
            {
                // Reading resets the counter; otherwise poll would report the eventfd as readable
                // in each later round.
                uint64_t drained = 0;
                [[maybe_unused]] auto n = ::read(wake_, &drained, sizeof drained);
                if (stopping_)
                    return;
            }
            if (ready > 0 && (fds[0].revents & POLLIN))
            {
                // Drain what is queued, so that a burst keeps its order without a poll per packet.
                for (;;)
                {
                    sockaddr_in from{};
                    // recvfrom overwrites `len`, so it is set anew for each datagram.
                    socklen_t len = sizeof from;
                    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr*>(&from), &len);
                    // Negative once the queue is empty. An empty datagram gives 0 and is still
                    // handed on, so callbacks must check the size.
                    if (n < 0)
                        break;
                    // The view points into `buffer`, which the next datagram overwrites; a
                    // callback that keeps the bytes must copy them.
                    onPacket(from, std::string_view(buffer.data(), static_cast<size_t>(n)));
                }
            }
            // Asked after any wake, not just a timeout, which is how a kick brings in a new
            // deadline. Without a timer `next` keeps its maximum.
            if (onTimer)
                next = onTimer();
        }
    }

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (wake_ >= 0)
            ::close(wake_);
        fd_ = wake_ = -1;
    }

    int fd_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    // Atomic because Stop writes it on the caller's thread while Run reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Reads four bytes, highest first: 00 00 30 39 gives 12345. The caller must have checked that `at
// + 3` is inside the view. The cast to uint8_t comes first because a signed char of 0x80 would
// otherwise widen to 0xffffff80.
uint32_t Read32(std::string_view b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// The inverse of Read32: appends the highest byte first whatever the machine's byte order.
void Put32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The control messages that ask a sender for less work and set its frame rate.
constexpr uint32_t kReduceComplexity = 3;
constexpr uint32_t kSetFrameRate = 4;

// A 20-byte RTCP application packet with one record.
std::string ControlPacket(uint32_t ssrc, uint32_t code, uint32_t value)
{
    // Version bits 2, type 204, and a length in 32-bit words less one: 20 / 4 - 1 = 4. The SSRC
    // then lands at byte 4 and the code at byte 8, where OnPacket and the probe responder read it.
    std::string out = {char(0x80), char(204), 0, 4};
    Put32(out, ssrc);
    Put32(out, code);
    Put32(out, value);
    Put32(out, 0);
    return out;
}

// Needs at least two bytes. In RTP the second byte is the marker bit plus the payload type, so a
// marked packet with payload type 64 to 95 (128 + 64 = 192, 128 + 95 = 223) would count as RTCP.
bool IsRtcp(std::string_view b)
{
    const auto type = uint8_t(b[1]);
    return type >= 192 && type <= 223;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

namespace
{

// Where a packet came from or goes to: a UDP address, or a media link over WebSocket.
struct Endpoint
{
    // Selects which of the two fields below counts; the other keeps its default.
    bool udp = true;
    sockaddr_in address{};
    uint64_t link = 0;

    bool operator==(const Endpoint& o) const
    {
        return udp == o.udp && (udp ? SameAddress(address, o.address) : link == o.link);
    }
};

} // namespace

struct TestMediaRelay::Impl
{
    struct Pending
    {
        Clock::time_point due;
        Endpoint to;
        std::string bytes;
    };
    using Outgoing = std::vector<std::pair<Endpoint, std::string>>;

    explicit Impl(uint16_t port) : loop(port) {}

    // Declared first and so destroyed last, after the maps its callbacks use. That is why the
    // owner must call Stop before Impl goes away.
    UdpLoop loop;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Goes up once for each packet OnPacket accepts; WaitFor watches it. Setters such as Route
    // leave it alone.
    uint64_t version = 0;                               // guarded by mutex
    std::map<uint32_t, uint32_t> routes;                // receiver SSRC -> author SSRC; guarded by mutex
    std::map<uint32_t, Endpoint> receivers;             // receiver SSRC -> learned endpoint; guarded by mutex
    std::map<uint32_t, Endpoint> authors;               // author SSRC -> last sender; guarded by mutex
    std::map<uint64_t, LinkSender> links;               // guarded by mutex
    std::map<uint32_t, RelayCounters> counters;         // guarded by mutex
    // The scripted faults in this set, `delays` and `reorders` are used up by the first RTP packet
    // that matches and has a target.
    std::set<std::pair<uint32_t, uint16_t>> drops;      // guarded by mutex
    std::map<std::pair<uint32_t, uint16_t>, std::chrono::milliseconds> delays; // guarded by mutex
    std::set<std::pair<uint32_t, uint16_t>> reorders;   // guarded by mutex
    Rule rule;                                          // guarded by mutex
    std::vector<Pending> delayed;                       // guarded by mutex
    std::map<uint32_t, Outgoing> held;                  // guarded by mutex; by SSRC
    std::map<uint32_t, uint32_t> frameRates;            // author SSRC -> rate to ask for; guarded by mutex
    bool keepReduceComplexity = false;                  // guarded by mutex

    // Sends without the lock held: a link's sender may take locks of its own.
    void Deliver(const Outgoing& out)
    {
        // The caller must not hold the mutex: it is not recursive, and a link target locks it
        // again here.
        for (const auto& [to, bytes] : out)
        {
            if (to.udp)
            {
                loop.SendTo(to.address, bytes);
                continue;
            }
            // A copy, so the sender can be called unlocked even if DropLink erases the entry
            // meanwhile. It stays empty when the link has gone, and the packet is then discarded.
            LinkSender sender;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto it = links.find(to.link);
                if (it != links.end())
                    sender = it->second;
            }
            if (sender)
                sender(LinkMessage(bytes));
        }
    }

    // A packet for a media link travels behind the link's 10-byte prefix: 01 00, the SSRC,
    // the relay's port and the kind (1 RTP, 2 RTCP).
    std::string LinkMessage(std::string_view bytes) const
    {
        // The SSRC sits at byte 4 in RTCP and byte 8 in RTP, so `bytes` must hold 8 or 12 bytes;
        // OnPacket's checks and ControlPacket see to that. The port goes high byte first: 5004
        // becomes 13 8C.
        const bool rtcp = IsRtcp(bytes);
        std::string out = {0x01, 0x00};
        Put32(out, Read32(bytes, rtcp ? 4 : 8));
        const uint16_t port = loop.Port();
        out.push_back(static_cast<char>(port >> 8));
        out.push_back(static_cast<char>(port & 0xff));
        out.push_back(0);
        out.push_back(rtcp ? 2 : 1);
        out.append(bytes);
        return out;
    }

    // Runs on the relay thread for datagrams and on the caller's thread for FromLink, as does the
    // rule it asks; the mutex keeps the two apart.
    void OnPacket(const Endpoint& from, std::string_view bytes)
    {
        // The top two bits hold the version: 0x80 >> 6 is 2. Eight bytes are enough for the type
        // and an RTCP sender's SSRC.
        if (bytes.size() < 8 || (uint8_t(bytes[0]) >> 6) != 2)
            return; // not RTP or RTCP: nothing to relay
        RelayPacket packet;
        packet.rtcp = IsRtcp(bytes);
        packet.bytes = bytes;
        if (packet.rtcp)
        {
            packet.ssrc = Read32(bytes, 4);
        }
        else
        {
            if (bytes.size() < 12)
                return;
            packet.sequence = static_cast<uint16_t>((uint8_t(bytes[2]) << 8) | uint8_t(bytes[3]));
            packet.ssrc = Read32(bytes, 8);
        }

        Outgoing now;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<Endpoint> targets;
            // The reference stays valid while other code adds entries, as std::map does not move
            // its nodes.
            auto& count = counters[packet.ssrc];
            ++count.received;
            const auto route = routes.find(packet.ssrc);
            // An SSRC with a route is a receiver, any other an author. Exactly 12 bytes is an RTP
            // header without payload; a longer RTP packet from a receiver goes on to the author
            // instead.
            const bool ping = route != routes.end() && !packet.rtcp && bytes.size() == 12;
            bool kept = false;
            if (ping)
            {
                // A receiver's bare header: where its renderer listens.
                receivers[packet.ssrc] = from;
            }
            else if (route != routes.end())
            {
                // Control from a receiver goes back to the stream's author.
                const bool reduce = packet.rtcp && bytes.size() >= 12 && uint8_t(bytes[1]) == 204 &&
                                    Read32(bytes, 8) == kReduceComplexity;
                kept = reduce && keepReduceComplexity;
                if (kept)
                    ++count.kept;
                else if (const auto author = authors.find(route->second); author != authors.end())
                    targets.push_back(author->second);
            }
            else
            {
                // An author asked for a frame rate hears it from its first packet's address on.
                const auto known = authors.find(packet.ssrc);
                const auto rate = frameRates.find(packet.ssrc);
                if (rate != frameRates.end() && (known == authors.end() || !(known->second == from)))
                    now.emplace_back(from, ControlPacket(packet.ssrc, kSetFrameRate, rate->second));
                // Stored only after the comparison above, which needs the old address to notice
                // that the author is new or has moved.
                authors[packet.ssrc] = from;
                for (const auto& [receiver, author] : routes)
                {
                    if (author != packet.ssrc)
                        continue;
                    // A receiver that has not pinged yet is skipped, and so is one at the author's
                    // own endpoint, which would otherwise get its packet back.
                    const auto to = receivers.find(receiver);
                    if (to != receivers.end() && !(to->second == from))
                        targets.push_back(to->second);
                }
            }

            RelayVerdict verdict;
            if (targets.empty())
            {
                // Pings and kept requests have no targets by design, so they do not count as
                // unrouted.
                if (!ping && !kept)
                    ++count.unrouted;
            }
            else
            {
                // The first match wins: drop, delay, reorder, then the rule. RTCP skips the
                // scripted faults, since its sequence is 0 and could match a fault set for RTP
                // packet 0. After DropPacket(7, 100) the first packet 100 is lost and a repeat of
                // it passes.
                const auto key = std::make_pair(packet.ssrc, packet.sequence);
                if (!packet.rtcp && drops.erase(key))
                    verdict.kind = RelayVerdict::Drop;
                else if (const auto d = delays.find(key); !packet.rtcp && d != delays.end())
                {
                    verdict = {RelayVerdict::Delay, d->second};
                    delays.erase(d);
                }
                else if (!packet.rtcp && reorders.erase(key))
                    verdict.kind = RelayVerdict::HoldForNext;
                else if (rule)
                    verdict = rule(packet);
                if (verdict.kind == RelayVerdict::Drop)
                    ++count.dropped;
                else
                    count.forwarded += targets.size();
            }

            for (const auto& to : targets)
            {
                switch (verdict.kind)
                {
                case RelayVerdict::Forward:
                    // Copied because `bytes` points into the receive buffer or the caller's
                    // memory.
                    now.emplace_back(to, std::string(bytes));
                    break;
                case RelayVerdict::Drop:
                    break;
                case RelayVerdict::Delay:
                    delayed.push_back(Pending{Clock::now() + verdict.delay, to, std::string(bytes)});
                    break;
                case RelayVerdict::HoldForNext:
                    held[packet.ssrc].emplace_back(to, std::string(bytes));
                    break;
                }
            }
            // What was held back for this SSRC follows the packet that overtook it.
            if (verdict.kind != RelayVerdict::HoldForNext && !targets.empty())
            {
                // Held copies go out behind this packet: with 10 held, 11 leaves first, then 10.
                // If 10 and 11 are both held, 12 is followed by 10 and 11. A dropped or delayed
                // packet releases them as well, at once; one without targets does not.
                if (const auto h = held.find(packet.ssrc); h != held.end())
                {
                    for (auto& out : h->second)
                        now.push_back(std::move(out));
                    held.erase(h);
                }
            }
            // Needed when FromLink queued the copy from another thread, as the relay thread may be
            // in a poll without a deadline.
            if (verdict.kind == RelayVerdict::Delay)
                loop.Kick(); // the relay thread sets its next deadline
            ++version;
        }
        // Waiters are woken before the copies are sent, so a test may see the counters change
        // before the bytes arrive.
        changed.notify_all();
        Deliver(now);
    }

    // Sends what is due and returns the earliest deadline left, or the maximum if none is. Copies
    // due in the same call leave in the order they were queued, not by due time.
    Clock::time_point OnTimer()
    {
        Outgoing due;
        auto next = Clock::time_point::max();
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto now = Clock::now();
            for (auto it = delayed.begin(); it != delayed.end();)
            {
                if (it->due <= now)
                {
                    due.emplace_back(it->to, std::move(it->bytes));
                    it = delayed.erase(it);
                }
                else
                {
                    next = std::min(next, it->due);
                    ++it;
                }
            }
        }
        Deliver(due);
        return next;
    }
};

TestMediaRelay::TestMediaRelay(uint16_t port) : impl_(std::make_unique<Impl>(port))
{
    // The callbacks hold a plain pointer: Impl lives on the heap and its address does not change.
    Impl* s = impl_.get();
    s->loop.Start(
        [s](const sockaddr_in& from, std::string_view bytes) {
            Endpoint endpoint;
            endpoint.address = from;
            s->OnPacket(endpoint, bytes);
        },
        [s] { return s->OnTimer(); });
}

TestMediaRelay::~TestMediaRelay()
{
    impl_->loop.Stop();
}

uint16_t TestMediaRelay::Port() const
{
    return impl_->loop.Port();
}

// A receiver has one author at a time; a second call replaces it. The learned address stays, so no
// new ping is needed.
void TestMediaRelay::Route(uint32_t receiverSsrc, uint32_t authorSsrc)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes[receiverSsrc] = authorSsrc;
}

// Also forgets the address, so a route added again needs a new ping. Until then packets with this
// SSRC are treated as an author's.
void TestMediaRelay::Unroute(uint32_t receiverSsrc)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes.erase(receiverSsrc);
    impl_->receivers.erase(receiverSsrc);
}

bool TestMediaRelay::Learned(uint32_t receiverSsrc) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->receivers.count(receiverSsrc) != 0;
}

size_t TestMediaRelay::LearnedReceivers(uint32_t authorSsrc) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    size_t n = 0;
    // Adds 1 for a route to this author whose receiver has an address, else 0.
    for (const auto& [receiver, author] : impl_->routes)
        n += author == authorSsrc && impl_->receivers.count(receiver);
    return n;
}

// Asking twice for the same packet before it arrives still drops only one, since the set holds the
// pair once.
void TestMediaRelay::DropPacket(uint32_t ssrc, uint16_t sequence)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->drops.emplace(ssrc, sequence);
}

// A second call for the same packet replaces the delay.
void TestMediaRelay::DelayPacket(uint32_t ssrc, uint16_t sequence, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->delays[{ssrc, sequence}] = delay;
}

void TestMediaRelay::ReorderPacket(uint32_t ssrc, uint16_t sequence)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->reorders.emplace(ssrc, sequence);
}

void TestMediaRelay::SetRule(Rule rule)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->rule = std::move(rule);
}

void TestMediaRelay::AskFrameRate(uint32_t authorSsrc, uint32_t framesPerSecond)
{
    Impl::Outgoing out;
    {
        // Storing the rate and looking up the author share one lock, so an author whose first
        // packet arrives just then is asked either here or in OnPacket, not missed.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->frameRates[authorSsrc] = framesPerSecond;
        if (const auto author = impl_->authors.find(authorSsrc); author != impl_->authors.end())
            out.emplace_back(author->second, ControlPacket(authorSsrc, kSetFrameRate, framesPerSecond));
    }
    impl_->Deliver(out);
}

void TestMediaRelay::KeepReduceComplexity(bool keep)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->keepReduceComplexity = keep;
}

// Returns false while no address is known for the author. True means the packet was handed to
// Deliver, not that it arrived.
bool TestMediaRelay::SendControl(uint32_t authorSsrc, uint32_t code, uint32_t value)
{
    Impl::Outgoing out;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const auto author = impl_->authors.find(authorSsrc);
        if (author == impl_->authors.end())
            return false;
        out.emplace_back(author->second, ControlPacket(authorSsrc, code, value));
    }
    impl_->Deliver(out);
    return true;
}

void TestMediaRelay::FromLink(uint64_t link, std::string_view packet, LinkSender sender)
{
    {
        // The sender is stored before the packet is handled, as handling it may already send
        // something back over this link, such as a frame rate request. Each call replaces the
        // previous sender.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->links[link] = std::move(sender);
    }
    Endpoint from;
    from.udp = false;
    from.link = link;
    impl_->OnPacket(from, packet);
}

// Routes stay, so a receiver must ping again to be served. Copies still delayed or held for this
// link are discarded in Deliver, which no longer finds a sender.
void TestMediaRelay::DropLink(uint64_t link)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->links.erase(link);
    for (auto* map : {&impl_->receivers, &impl_->authors})
        for (auto it = map->begin(); it != map->end();)
            it = !it->second.udp && it->second.link == link ? map->erase(it) : std::next(it);
}

RelayCounters TestMediaRelay::Counters(uint32_t ssrc) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto it = impl_->counters.find(ssrc);
    // An SSRC not seen yet yields zeros without adding an entry.
    return it == impl_->counters.end() ? RelayCounters{} : it->second;
}

bool TestMediaRelay::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const
{
    return tqtest::WaitForChange(condition, impl_->mutex, impl_->changed, impl_->version, timeout);
}

struct UdpProbeResponder::Impl
{
    UdpLoop loop{0};
    // This and `answers` need no lock: they are set before the thread starts and not changed
    // after.
    bool silent = false;
    int answers = 1;
    std::atomic<uint64_t> probes{0};
    mutable std::mutex timesMutex;
    std::vector<std::chrono::steady_clock::time_point> times; // guarded by timesMutex
};

UdpProbeResponder::UdpProbeResponder(bool silent, int answers) : impl_(std::make_unique<Impl>())
{
    Impl* s = impl_.get();
    s->silent = silent;
    s->answers = answers;
    s->loop.Start(
        [s](const sockaddr_in& from, std::string_view bytes) {
            if (bytes.size() < 8 || uint8_t(bytes[1]) != 204)
                return;
            {
                // The time is stored before the count goes up, so a caller that has read n from
                // Probes finds at least n times in ProbeTimes.
                std::lock_guard<std::mutex> lock(s->timesMutex);
                s->times.push_back(std::chrono::steady_clock::now());
            }
            ++s->probes;
            // The answer repeats bytes 8 to 11 of the probe as its code, so a probe with code 7
            // gets 7 back; a probe shorter than 12 bytes gets 0.
            for (int i = 0; !s->silent && i < s->answers; ++i)
                s->loop.SendTo(from, ControlPacket(0, bytes.size() >= 12 ? Read32(bytes, 8) : 0, 0));
        },
        nullptr);
}

UdpProbeResponder::~UdpProbeResponder()
{
    // As in the relay, the thread has to end while the members its callback uses still exist.
    impl_->loop.Stop();
}

uint16_t UdpProbeResponder::Port() const
{
    return impl_->loop.Port();
}

uint64_t UdpProbeResponder::Probes() const
{
    return impl_->probes.load();
}

std::vector<std::chrono::steady_clock::time_point> UdpProbeResponder::ProbeTimes() const
{
    std::lock_guard<std::mutex> lock(impl_->timesMutex);
    return impl_->times;
}

} // namespace tqtest
