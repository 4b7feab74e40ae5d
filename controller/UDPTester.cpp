#include "controller/UDPTester.h"

#include "app/Logger.h"
#include "app/timer.h"
#include "toolkit/locale_selector.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPSocket.h"

#include <spdlog/spdlog.h>

#include <algorithm>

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

} // namespace

std::unique_ptr<Ticker> MakeTimerTicker(std::function<void()> tick)
{
    return std::make_unique<TimerTicker>(std::move(tick));
}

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
    Transport::Address address(host, port); // resolves outside the lock
    auto socket = std::make_shared<Transport::RTPSocket>();
    socket->SetReceiver(nullptr, this);
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end())
        return; // the unused socket dies after the lock is released
    addresses_.push_back(address);
    sockets_.push_back(std::move(socket));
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
    ticker_->Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        available_.clear();
        tick_ = 0;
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
    return !available_.empty();
}

std::string UDPTester::GetErrorMessage() const
{
    std::string text = locale_ ? locale_->get("net_test", "udp_sockets_unavailable") : std::string();
    text += '\n';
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
    for (const auto& address : addresses_)
        if (std::find(available_.begin(), available_.end(), address) == available_.end())
            silent.push_back(address.toString());
    return silent;
}

void UDPTester::Send(const Transport::IPacket& /*packet*/, const Transport::Address* from)
{
    if (!from)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Any RTCP packet from a probed address is an answer; its content does not matter.
    for (const auto& address : addresses_)
    {
        if (!address.SameEndpoint(*from))
            continue;
        // Counted once per run: a relay that keeps answering must not grow the list.
        if (std::find(available_.begin(), available_.end(), address) == available_.end())
        {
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
        if (runOver_)
            return;
        const size_t n = addresses_.size();
        if (tick_ < n)
        {
            const Transport::Address& address = addresses_[tick_];
            if (address.GetType() != Transport::Address::None)
            {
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
