#pragma once

// A host name looked up without anyone waiting for the lookup to end.
//
// glibc's getaddrinfo cannot be interrupted: with a DNS server that does not answer (a dead
// Wi-Fi, a VPN that is down) it returns only after its attempts have timed out, 5 s each per
// name. Asio's resolver runs it on a thread that its io_context owns and joins when the context
// is destroyed, so whoever destroys a connection in the middle of a lookup (a window closing,
// the program ending, a cancelled registration) waited for that long. Here each lookup runs on
// a thread of its own that holds everything it touches and is never joined: answered,
// cancelled or dropped, the owner goes on at once, and a lookup nobody wants any more finishes
// alone and drops its answer.
//
//   NameLookup lookup(context);
//   lookup.Start(host, port, handler);  // handler(ec, results) runs inside context.run()
//   lookup.Cancel();                    // ... at once, with operation_aborted
//
// A numeric address is converted on the caller's thread: no thread, nothing to wait for.
//
// Threads: the owner's thread calls everything here; the handler runs on the context, as
// asio's resolver's would. The context must outlive every lookup whose handler has not been
// posted: Cancel, or destroy the NameLookup, before it goes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <string>

namespace Transport
{

class NameLookup
{
public:
    using results_type = boost::asio::ip::tcp::resolver::results_type;
    using Handler = std::function<void(const boost::system::error_code& ec, results_type results)>;

    explicit NameLookup(boost::asio::io_context& context);
    // Drops a lookup under way; its handler is not run.
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Looks `host` (no brackets around an IPv6 address) and `port` up as asio's resolver does
    // (addresses of the families configured here). One lookup at a time: a Start cancels the
    // one before it.
    void Start(std::string host, std::string port, Handler handler);
    // Posts the handler of the lookup under way with operation_aborted; nothing when none is.
    void Cancel();

private:
    struct Pending;

    boost::asio::io_context& context_;
    std::shared_ptr<Pending> pending_; // the current lookup's; its thread holds it too
};

} // namespace Transport
