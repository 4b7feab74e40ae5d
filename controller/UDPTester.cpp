/*
 * Probes a list of relay addresses with RTCP over UDP and records which of them answer. Each
 * target is paired by index with a socket, and a tick counter walks that index, so one tick sends
 * at most one probe. Lookup threads fill in addresses while a run may already be going, so the
 * code asks a target for its address afresh each time. Ticks, receive threads and the caller meet
 * in the lists under one mutex; a target's lookup result has a smaller mutex, taken inside the
 * first where both are needed.
 */
#include "controller/UDPTester.h"

#include "app/Logger.h"
#include "app/timer.h"
#include "toolkit/locale_selector.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPSocket.h"

#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace NetTester
{

namespace
{

using Common::FetchLogger;

class TimerTicker final : public Ticker
{
public:
    explicit TimerTicker(std::function<void()> tick) : timer_(std::move(tick)) {}
    void Start(uint32_t intervalMs) override { timer_.start(intervalMs); }
    void Stop() override { timer_.stop(); }

private:
    mt::timer timer_;
};

// A host written as an IPv4 or IPv6 address: taken as it is, nothing to look up.
bool NumericHost(const std::string& host)
{
    // Sixteen bytes hold either form, since an IPv4 address needs only four. The bytes are thrown
    // away; only the success code 1 counts, so a shortened IPv4 form or a bracketed IPv6 one goes
    // to the lookup.
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The address of `host` as Transport::Address finds it; None when the lookup found nothing.
Transport::Address LookUp(const std::string& host, uint16_t port)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type. The type has no
    // bearing on the UDP probe, as only the address is taken from the result.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return {};
    const Transport::Address address = Transport::Address::FromAddrInfo(list, port);
    ::freeaddrinfo(list);
    return address;
}

} // namespace

// Empty both while the lookup is running and when it found nothing; Done tells the two apart.
std::optional<Transport::Address> UDPTester::Target::Resolved() const
{
    std::lock_guard<std::mutex> lock(found->mutex);
    if (!found->done || found->address.GetType() == Transport::Address::None)
        return std::nullopt;
    return found->address;
}

bool UDPTester::Target::Done() const
{
    std::lock_guard<std::mutex> lock(found->mutex);
    return found->done;
}

std::string UDPTester::Target::Text() const
{
    if (const auto address = Resolved())
        return address->toString();
    return host + ":" + std::to_string(port);
}

std::unique_ptr<Ticker> MakeTimerTicker(std::function<void()> tick)
{
    return std::make_unique<TimerTicker>(std::move(tick));
}

// An empty factory falls back to the timer thread. No run begins here: runOver_ starts out true,
// so a tick before DoTheTest would return at once.
UDPTester::UDPTester(std::shared_ptr<lyr::i_locale> locale, std::function<void()> completion,
                     uint32_t tickMs, const TickerFactory& makeTicker)
    : locale_(std::move(locale)),
      completion_(std::move(completion)),
      log_(FetchLogger("System")),
      tickMs_(tickMs),
      ticker_((makeTicker ? makeTicker : TickerFactory(MakeTimerTicker))([this] { Tick(); }))
{
}

UDPTester::~UDPTester()
{
    // The ticker goes first because a tick uses sockets_ under the mutex; after this no tick can
    // start a socket that is about to be released.
    ticker_->Stop();
    log_->trace("UDPTester :: Stopped");
    std::vector<std::shared_ptr<Transport::RTPSocket>> sockets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sockets.swap(sockets_);
    }
    // Each socket stops and joins its receive thread here, outside the lock.
    sockets.clear();
}

void UDPTester::AddAddress(std::string_view host, uint16_t port)
{
    log_->trace("UDPTester :: AddAddress :: Perform adding {0}:{1}", host, port);
    Target target;
    target.host = std::string(host);
    target.port = port;
    target.found = std::make_shared<Target::Found>();
    const bool numeric = NumericHost(target.host);
    if (numeric)
    {
        target.found->address = Transport::Address(host, port); // converted, not looked up
        target.found->done = true;
    }
    auto socket = std::make_shared<Transport::RTPSocket>();
    socket->SetReceiver(nullptr, this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A repeat is the same host text and port, or a numeric address equal to one already
        // found. A name is compared by its text only, so two names of one relay both stay and one
        // answer serves both.
        for (const Target& known : addresses_)
        {
            if (known.host == target.host && known.port == port)
                return; // the unused socket dies after the lock is released
            const auto address = known.Resolved();
            if (numeric && address && *address == target.found->address)
                return;
        }
        // The copy shares its Found with the local target, so the lookup started below fills in
        // the listed entry. Both lists grow under one lock, which keeps target k and socket k
        // together.
        addresses_.push_back(target);
        sockets_.push_back(std::move(socket));
    }
    if (numeric)
        return;
    // The UI thread calls this: a lookup whose DNS server does not answer must hold up neither
    // it nor the program's end. The thread holds only what it fills in.
    try
    {
        std::thread([found = target.found, host = target.host, port] {
            const Transport::Address address = LookUp(host, port);
            // Locked only once the lookup is over; otherwise a tick asking Done would block for as
            // long as the DNS server stays quiet.
            std::lock_guard<std::mutex> lock(found->mutex);
            found->address = address;
            found->done = true;
        }).detach();
    }
    catch (const std::system_error& e)
    {
        // done stays false here, so the tick waits out kLookupTicks and the address counts as
        // silent.
        log_->error("UDPTester :: the lookup of {0} cannot start: {1}", target.host, e.what());
    }
}

void UDPTester::ClearAddresses()
{
    log_->trace("UDPTester :: ClearAddresses()");
    std::vector<std::shared_ptr<Transport::RTPSocket>> sockets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        addresses_.clear();
        available_.clear();
        sockets.swap(sockets_);
        // The ticker may still be running: this turns its remaining ticks into no-ops, and the
        // abandoned run gives no completion call.
        runOver_ = true;
    }
    sockets.clear();
}

void UDPTester::DoTheTest()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (addresses_.empty())
            return;
    }
    // A ticker outlives its run, and Start does nothing on a running one, so it is stopped before
    // the reset. The mutex must be free here, because Stop waits for a tick that may want it.
    ticker_->Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        available_.clear();
        tick_ = 0;
        held_ = 0;
        runOver_ = false;
    }
    log_->trace("UDPTester :: DoTheTest :: Started");
    ticker_->Start(tickMs_);
}

void UDPTester::Stop()
{
    ticker_->Stop();
    log_->trace("UDPTester :: Stopped");
}

bool UDPTester::TestPassed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // One answer is enough: with three addresses and one reply this is true, while SilentAddresses
    // still names the other two.
    return !available_.empty();
}

std::string UDPTester::GetErrorMessage() const
{
    std::string text = locale_ ? locale_->get("net_test", "udp_sockets_unavailable") : std::string();
    text += '\n';
    // SilentAddresses takes the mutex itself, so it must not be held here.
    for (const std::string& address : SilentAddresses())
    {
        text += address;
        text += '\n';
    }
    return text;
}

std::vector<std::string> UDPTester::SilentAddresses() const
{
    std::vector<std::string> silent;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Target& target : addresses_)
    {
        const auto address = target.Resolved();
        if (!address || std::find(available_.begin(), available_.end(), *address) == available_.end())
            silent.push_back(target.Text());
    }
    return silent;
}

void UDPTester::Send(const Transport::IPacket& /*packet*/, const Transport::Address* from)
{
    if (!from)
        return;
    // Answers are matched by sender, not by receiving socket, and runOver_ is not checked: a late
    // one still counts until the lists are next cleared.
    std::lock_guard<std::mutex> lock(mutex_);
    // Any RTCP packet from a probed address is an answer; its content does not matter.
    for (const Target& target : addresses_)
    {
        const auto found = target.Resolved();
        if (!found || !found->SameEndpoint(*from))
            continue;
        const Transport::Address& address = *found;
        // Counted once per run: a relay that keeps answering must not grow the list.
        if (std::find(available_.begin(), available_.end(), address) == available_.end())
        {
            // The target's own address is stored rather than the sender's, so that the equality
            // test in SilentAddresses finds it.
            available_.push_back(address);
            log_->trace("UDPTester :: Added avail {0}", from->toString());
        }
        return;
    }
}

void UDPTester::Tick()
{
    bool complete = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ticks go on after the end of a run, since Tick cannot stop its own ticker: Stop would
        // wait for this very call.
        if (runOver_)
            return;
        const size_t n = addresses_.size();
        if (tick_ < n)
        {
            // A lookup still under way holds its address's tick a while (a name usually answers
            // within milliseconds); then, or when nothing was found, there is nothing to send
            // to, and the address stays silent.
            if (!addresses_[tick_].Done() && held_ < kLookupTicks)
            {
                ++held_;
                return;
            }
            held_ = 0;
            const auto found = addresses_[tick_].Resolved();
            if (found)
            {
                const Transport::Address& address = *found;
                Transport::RTCPPacket probe;
                probe.packet_type_ = Transport::RTCPPacket::ApplicationDefined;
                probe.record_count_ = 1;
                probe.record_.ssrc_ = 0;
                probe.record_.code_ = kProbeCode;
                auto& socket = sockets_[tick_];
                socket->Start(address.GetType(), 0);
                socket->Send(probe, &address);
                log_->trace("UDPTester :: DoTheTest :: Send test to address: {0}", address.toString());
            }
        }
        else if (tick_ == 2 * n)
        {
            runOver_ = true;
            complete = true;
        }
        ++tick_;
    }
    if (complete && completion_)
        completion_();
}

} // namespace NetTester
