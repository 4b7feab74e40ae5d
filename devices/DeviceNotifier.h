#pragma once

// A device's or session's notify callback: set on the owner's thread (also while the
// device runs), called from device and receive threads. The callback is copied under the lock and called outside it, so it may
// call back into its session (or replace itself) without a deadlock.

#include "devices/Device.h"

#include <mutex>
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

private:
    mutable std::mutex mutex_;
    DeviceNotifyCallback callback_; // guarded by mutex_
};

} // namespace Client
