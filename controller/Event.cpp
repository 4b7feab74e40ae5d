#include "controller/Event.h"

namespace Controller
{

DeviceValues::DeviceValues() = default;
DeviceValues::DeviceValues(const DeviceValues& other) = default;
DeviceValues::DeviceValues(DeviceValues&& other) noexcept = default;
DeviceValues& DeviceValues::operator=(const DeviceValues& other) = default;
DeviceValues& DeviceValues::operator=(DeviceValues&& other) noexcept = default;
DeviceValues::~DeviceValues() = default;

Event::Event(Type type) : type(type)
{
}

} // namespace Controller
