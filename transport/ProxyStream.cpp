#include "transport/ProxyStream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <string>
#include <unistd.h>

namespace Transport
{

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Shared between a step and its completion handler: a step abandoned at its deadline or by
// Stop returns at once, and the handler may still run later (in a later step's wait) or be
// destroyed with the private context; either way it touches only this state.
struct ProxyStream::OpState
{
    bool done = false;
    error_code ec;
    std::size_t transferred = 0;
};

ProxyStream::ProxyStream(asio::io_context& owner)
    : lookup_(ioContext_), socket_(ioContext_), ownerSocket_(owner)
{
}

ProxyStream::~ProxyStream()
{
    error_code ignored;
    socket_.close(ignored);
}

ProxyStream::Call::Call(ProxyStream& stream) : stream_(stream)
{
    std::lock_guard lock(stream_.mutex_);
    stream_.inCall_ = true;
    ok_ = !stream_.stop_.load();
}

ProxyStream::Call::~Call()
{
    std::lock_guard lock(stream_.mutex_);
    stream_.inCall_ = false;
    // A Stop that arrived while the call ran may have found nothing to wake.
    if (stream_.stop_.load())
    {
        error_code ignored;
        stream_.lookup_.Cancel();
        stream_.socket_.close(ignored);
    }
}

template <typename Start>
ProxyStream::error_code ProxyStream::Run(Clock::time_point deadline, Start&& start, std::size_t* transferred)
{
    auto state = std::make_shared<OpState>();
    start([state](const error_code& ec, std::size_t n) {
        state->ec = ec;
        state->transferred = n;
        state->done = true;
    });
    if (ioContext_.stopped())
        ioContext_.restart();
    while (!state->done)
    {
        if (stop_.load())
        {
            Abandon();
            return asio::error::operation_aborted;
        }
        if (Clock::now() >= deadline)
        {
            Abandon();
            return asio::error::timed_out;
        }
        ioContext_.run_one_until(deadline);
        if (ioContext_.stopped())
            ioContext_.restart();
    }
    if (transferred)
        *transferred = state->transferred;
    return state->ec;
}

void ProxyStream::Abandon()
{
    // On the owner's thread inside a Call: Stop does not touch the socket meanwhile.
    error_code ignored;
    lookup_.Cancel();
    socket_.close(ignored);
}

ProxyStream::error_code ProxyStream::Resolve(std::string_view host, uint16_t port, Clock::time_point deadline,
                                             tcp::resolver::results_type& results)
{
    auto out = std::make_shared<tcp::resolver::results_type>();
    auto ec = Run(deadline, [&](auto done) {
        lookup_.Start(std::string(host), std::to_string(port),
                      [out, done](const error_code& ec, tcp::resolver::results_type r) {
                          *out = std::move(r);
                          done(ec, 0);
                      });
    });
    if (!ec)
        results = std::move(*out);
    return ec;
}

ProxyStream::error_code ProxyStream::Connect(const tcp::resolver::results_type& endpoints, Clock::time_point deadline)
{
    // async_connect closes and reopens the socket for each endpoint's family in turn.
    return Run(deadline, [&](auto done) {
        asio::async_connect(socket_, endpoints,
                            [done](const error_code& ec, const tcp::endpoint&) { done(ec, 0); });
    });
}

ProxyStream::error_code ProxyStream::Write(asio::const_buffer data, Clock::time_point deadline)
{
    return Run(deadline, [&](auto done) { asio::async_write(socket_, data, done); });
}

ProxyStream::error_code ProxyStream::Read(asio::mutable_buffer data, Clock::time_point deadline)
{
    return Run(deadline, [&](auto done) { asio::async_read(socket_, data, done); });
}

ProxyStream::error_code ProxyStream::ReadSome(asio::mutable_buffer data, std::size_t& read, Clock::time_point deadline)
{
    read = 0;
    return Run(deadline, [&](auto done) { socket_.async_read_some(data, done); }, &read);
}

ProxyStream::error_code ProxyStream::HandOver()
{
    error_code ec;
    const auto protocol = socket_.local_endpoint(ec).protocol();
    if (ec)
        return ec;
    const auto fd = socket_.release(ec);
    if (ec)
        return ec;
    ownerSocket_.assign(protocol, fd, ec);
    if (ec)
        ::close(fd);
    return ec;
}

bool ProxyStream::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return socket_.is_open() || ownerSocket_.is_open();
}

ProxyStream::error_code ProxyStream::Stop()
{
    std::lock_guard lock(mutex_);
    stop_.store(true);
    error_code ec;
    if (inCall_)
        asio::post(ioContext_, [] {}); // wakes the waiting thread, which sees the flag
    else
    {
        // Between steps no lookup is under way.
        if (socket_.is_open())
            socket_.close(ec);
    }
    return ec;
}

} // namespace Transport
