#pragma once

// A device's or session's notify callback: set on the owner's thread (also while the
// device runs), called from device and receive threads. The callback is copied under the
// lock and called outside it, so it may call back into its session (or replace itself)
// without a deadlock.

#include "devices/Device.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Client
{

class DeviceNotifier
{
public:
    void Set(DeviceNotifyCallback callback)
    {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }

    DeviceNotifyCallback Get() const
    {
        std::lock_guard lock(mutex_);
        return callback_;
    }

    bool IsSet() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(callback_);
    }

    // Tells the callback, when one is set, that `type` happened to the device.
    void Notify(std::string_view name, DeviceNotifyType type, Proto::DeviceType device_type, unsigned int device_id,
                int value = 0, std::string_view message = {}) const
    {
        const DeviceNotifyCallback callback = Get();
        if (callback)
            callback(name, type, device_type, device_id, value, message);
    }

    // A media key the payload encryption refused: the stream's own failure, not a lack of
    // memory. `code` with EKEYREJECTED and what is wrong with the key (never the key).
    void NotifyKeyRefused(std::string_view name, DeviceNotifyType code, Proto::DeviceType device_type,
                          unsigned int device_id, std::string_view problem) const
    {
        Notify(name, code, device_type, device_id, EKEYREJECTED, "the media key is refused: " + std::string(problem));
    }

private:
    mutable std::mutex mutex_;
    DeviceNotifyCallback callback_; // guarded by mutex_
};

} // namespace Client
