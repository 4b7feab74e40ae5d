#pragma once

// The last stage of a pipeline under test: keeps a record of every packet a stage hands
// on, made while the packet is valid (its bytes are borrowed only during Send), so a test
// waits for the n-th and then asserts on what crossed.
//
//   stage --Send(packet, sender)--> PacketRecorder --Record::From--> records (+ hook)
//
// `Record` says what is kept: `static std::optional<Record> From(const Transport::IPacket&,
// const Transport::Address*)`, nothing for a packet the test passes over; a recorder can
// also be given its own maker.
// Threads: Send on any thread (a stage may send while the test reads); the hook runs on the
// sending thread, outside the lock, after the record is stored.

#include "transport/Address.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tqtest
{

// The payload of `rtp` as bytes (none when it has no payload).
inline std::vector<std::uint8_t> PayloadBytes(const Transport::RTPPacket& rtp)
{
    if (rtp.payload_ == nullptr)
        return {};
    return std::vector<std::uint8_t>(rtp.payload_, rtp.payload_ + rtp.payload_length_);
}

template <class Record>
class PacketRecorder : public Transport::ISocket
{
public:
    using Maker = std::function<std::optional<Record>(const Transport::IPacket&, const Transport::Address*)>;
    // Called with each record and its number (1 for the first since the last Clear).
    using Hook = std::function<void(const Record&, std::size_t)>;

    PacketRecorder() : make_([](const Transport::IPacket& p, const Transport::Address* a) { return Record::From(p, a); })
    {
    }
    explicit PacketRecorder(Maker make) : make_(std::move(make)) {}

    void Send(const Transport::IPacket& packet, const Transport::Address* address) override
    {
        std::optional<Record> record = make_(packet, address);
        if (!record)
            return;
        Hook hook;
        std::size_t n;
        {
            std::lock_guard lock(mutex_);
            records_.push_back(*record);
            n = records_.size();
            hook = hook_;
        }
        changed_.notify_all();
        if (hook)
            hook(*record, n);
    }

    std::vector<Record> Packets() const
    {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(mutex_);
        return records_.size();
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        records_.clear();
    }
    // True once at least `n` records are kept; false when `timeout` passes first.
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return records_.size() >= n; });
    }

    // The hook sees each record as it arrives, as the rest of a send chain would; it takes
    // the record, or the record and its number.
    template <class F>
    void OnPacket(F hook)
    {
        Hook h;
        if constexpr (std::is_invocable_v<F&, const Record&, std::size_t>)
            h = std::move(hook);
        else
            h = [f = std::move(hook)](const Record& r, std::size_t) { f(r); };
        std::lock_guard lock(mutex_);
        hook_ = std::move(h);
    }

private:
    const Maker make_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Record> records_; // guarded by mutex_
    Hook hook_;                   // guarded by mutex_
};

} // namespace tqtest
