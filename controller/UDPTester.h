#pragma once

// Finds out whether the server's media relays can be reached over UDP from this machine:
// one RTCP probe per media address, then a fixed wait, then one completion report.
//
//   AddAddress(name) --> lookup on a thread of its own --> address k (when it answers)
//   DoTheTest --> ticker, every 250 ms: tick k < N  --> probe address k from socket k
//                                      tick k == 2N --> run over, completion callback
//   relay --> RTCP answer --> socket k receive thread --> Send --> `available`
//
// A numeric address is taken as it is; a name is looked up on a thread of its own that
// nobody waits for (a DNS server that does not answer holds it for many seconds). Its tick
// waits up to kLookupTicks ticks for the answer; an address whose lookup has not answered by
// then, or found nothing, counts as silent and is named as it was given. Names are told
// apart as they were given.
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
#include <optional>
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
    // Ticks an address whose name is still being looked up waits for the answer before it
    // counts as silent.
    static constexpr uint32_t kLookupTicks = 8;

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
    // added (numeric host, colon, port; a host whose address was not found as it was given).
    std::vector<std::string> SilentAddresses() const;

    // RTCP packets the probe sockets received, with their senders.
    void Send(const Transport::IPacket& packet, const Transport::Address* from) override;

private:
    // One address to probe: the host and port as given, and where the host was found.
    struct Target
    {
        std::string host;
        uint16_t port = 0;
        // Written once by the lookup (or at once for a numeric host); shared with the
        // lookup's thread, which may outlive the tester.
        struct Found
        {
            std::mutex mutex;
            bool done = false;                  // guarded by mutex
            Transport::Address address;         // guarded by mutex; None when nothing was found
        };
        std::shared_ptr<Found> found;

        // The lookup has answered (at once for a numeric host).
        bool Done() const;
        // The address, once looked up and found.
        std::optional<Transport::Address> Resolved() const;
        // The address as looked up, or the host and port as given while there is none.
        std::string Text() const;
    };

    void Tick();

    std::shared_ptr<lyr::i_locale> locale_;
    std::function<void()> completion_;
    std::shared_ptr<spdlog::logger> log_;
    const uint32_t tickMs_;

    mutable std::mutex mutex_;
    uint32_t tick_ = 0;                                       // guarded by mutex_
    uint32_t held_ = 0; // ticks the current address waited for its lookup; guarded by mutex_
    bool runOver_ = true;                                     // guarded by mutex_
    std::vector<Target> addresses_;                           // guarded by mutex_
    std::vector<Transport::Address> available_; // answered this run, each once; guarded by mutex_
    std::vector<std::shared_ptr<Transport::RTPSocket>> sockets_; // guarded by mutex_

    // Last member: stopped first, before anything its thread reads goes away.
    std::unique_ptr<Ticker> ticker_;
};

} // namespace NetTester
