#pragma once

// Finds out whether the server's media relays can be reached over UDP from this machine:
// one RTCP probe per media address, then a fixed wait, then one completion report.
//
//   DoTheTest --> ticker, every 250 ms: tick k < N  --> probe address k from socket k
//                                      tick k == 2N --> run over, completion callback
//   relay --> RTCP answer --> socket k receive thread --> Send --> `available`
//
// Threads: AddAddress, ClearAddresses, DoTheTest, Stop and the results on the UI thread;
// the tick and the completion callback on the ticker's thread; Send on the sockets'
// receive threads. One mutex guards the lists, the tick and the run-over flag; it is
// released before the completion callback runs, so the callback may read the result (it
// must not call DoTheTest or Stop, which join the thread it runs on). Sockets are never
// released while the mutex is held, because their receive threads may be waiting for it.

#include "controller/Ticker.h"
#include "transport/Address.h"
#include "transport/ISocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{
class i_locale;
}
namespace spdlog
{
class logger;
}
namespace Transport
{
class RTPSocket;
}

namespace NetTester
{

class UDPTester : public Transport::ISocket
{
public:
    // Interval between two ticks of a run.
    static constexpr uint32_t kTickMs = 250;
    // The message code of the network-test probe.
    static constexpr uint32_t kProbeCode = 5;

    // `tickMs`: the interval between two ticks; a caller on a slow link may allow more time.
    // `makeTicker`: what paces the runs; empty for the product's timer thread.
    UDPTester(std::shared_ptr<lyr::i_locale> locale, std::function<void()> completion,
              uint32_t tickMs = kTickMs, const TickerFactory& makeTicker = {});
    ~UDPTester() override;
    UDPTester(const UDPTester&) = delete;
    UDPTester& operator=(const UDPTester&) = delete;

    void AddAddress(std::string_view host, uint16_t port);
    void ClearAddresses();
    void DoTheTest();
    void Stop();

    bool TestPassed() const;
    // The locale's "udp_sockets_unavailable" line, then one line per silent address.
    std::string GetErrorMessage() const;
    // The probed addresses that have not answered since the last DoTheTest, in the order
    // added (numeric host, colon, port).
    std::vector<std::string> SilentAddresses() const;

    // RTCP packets the probe sockets received, with their senders.
    void Send(const Transport::IPacket& packet, const Transport::Address* from) override;

private:
    void Tick();

    std::shared_ptr<lyr::i_locale> locale_;
    std::function<void()> completion_;
    std::shared_ptr<spdlog::logger> log_;
    const uint32_t tickMs_;

    mutable std::mutex mutex_;
    uint32_t tick_ = 0;                                       // guarded by mutex_
    bool runOver_ = true;                                     // guarded by mutex_
    std::vector<Transport::Address> addresses_;               // guarded by mutex_
    std::vector<Transport::Address> available_; // answered this run, each once; guarded by mutex_
    std::vector<std::shared_ptr<Transport::RTPSocket>> sockets_; // guarded by mutex_

    // Last member: stopped first, before anything its thread reads goes away.
    std::unique_ptr<Ticker> ticker_;
};

} // namespace NetTester
