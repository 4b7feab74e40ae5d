#include "transport/NameLookup.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace Transport
{

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// One lookup's hand-over point, shared by the owner and the lookup's thread.
struct NameLookup::Pending
{
    std::mutex mutex;
    asio::io_context* context = nullptr; // guarded by mutex; null once answered, cancelled or dropped
    Handler handler;                     // guarded by mutex
    // Keeps the owner's context from running out of work while the lookup is under way, as
    // asio's own resolve does. Guarded by mutex; released only on the owner's thread: a
    // context whose last work ends stops, and it must never stop under a later step of the
    // owner's from another thread.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

    // Posts the handler with this outcome, unless it was posted or dropped before. Under the
    // lock: an owner that drops the lookup before its context goes never sees a post after.
    // The work goes with the handler and ends where it runs (or is destroyed with the context).
    void Answer(const error_code& ec, results_type results)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (context == nullptr)
            return;
        asio::post(*context, [handler = std::move(handler), ec, results = std::move(results),
                              guard = std::move(*work)]() mutable { handler(ec, std::move(results)); });
        context = nullptr;
        work.reset();
    }

    // Forgets the handler without running it (the owner's thread); it is destroyed by the
    // caller, outside the lock.
    Handler Drop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = nullptr;
        work.reset();
        return std::move(handler);
    }
};

NameLookup::NameLookup(asio::io_context& context) : context_(context)
{
}

NameLookup::~NameLookup()
{
    if (pending_)
        pending_->Drop();
}

void NameLookup::Start(std::string host, std::string port, Handler handler)
{
    Cancel();
    auto pending = std::make_shared<Pending>();
    pending->context = &context_;
    pending->handler = std::move(handler);
    pending->work.emplace(context_.get_executor());
    pending_ = pending;

    error_code numeric;
    asio::ip::make_address(host, numeric);
    if (!numeric)
    {
        // Converted, not looked up: the resolver never asks the network for a numeric host.
        asio::io_context own;
        tcp::resolver resolver(own);
        error_code ec;
        auto results = resolver.resolve(host, port, tcp::resolver::numeric_host | tcp::resolver::address_configured, ec);
        pending->Answer(ec, std::move(results));
        return;
    }
    try
    {
        std::thread([pending, host = std::move(host), port = std::move(port)] {
            // A resolver of the thread's own context looks up on the calling thread when asked
            // to wait for the answer; the context starts no thread of its own for that.
            error_code ec;
            results_type results;
            {
                asio::io_context own;
                tcp::resolver resolver(own);
                results = resolver.resolve(host, port, ec);
            }
            pending->Answer(ec, std::move(results));
        }).detach();
    }
    catch (const std::system_error& e)
    {
        pending->Answer(error_code(e.code().value(), boost::system::system_category()), {});
    }
}

void NameLookup::Cancel()
{
    if (pending_)
        pending_->Answer(asio::error::operation_aborted, {});
}

} // namespace Transport
