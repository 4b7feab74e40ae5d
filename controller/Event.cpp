/*
 * Holds the out-of-line copy, move and destruction of the stream record an event carries, and
 * tells the event kinds tied to one conference from the rest.
 */
#include "controller/Event.h"

namespace Controller
{

DeviceValues::DeviceValues() = default;
DeviceValues::DeviceValues(const DeviceValues& other) = default;
// Being noexcept lets a std::vector of these records move them when it grows, rather than copy
// every string.
DeviceValues::DeviceValues(DeviceValues&& other) noexcept = default;
DeviceValues& DeviceValues::operator=(const DeviceValues& other) = default;
DeviceValues& DeviceValues::operator=(DeviceValues&& other) noexcept = default;
DeviceValues::~DeviceValues() = default;

Event::Event(Type type) : type(type)
{
}

bool BelongsToJoin(Event::Type type)
{
    // The kinds are listed singly because their numbers form no range: 21 to 24 belong, 25 and 26
    // do not, 27 and 28 do again.
    switch (type)
    {
    case Event::CameraParams:
    case Event::CameraConnected:
    case Event::MicrophoneParams:
    case Event::MicrophoneConnected:
    case Event::RemoteResolutionChanged:
    case Event::SpeakerChanged:
    case Event::RemoteDeviceConnected:
    case Event::RemoteDeviceDisconnected:
    case Event::ConferenceEndedByServer:
    case Event::MemberJoined:
    case Event::MemberLeft:
    case Event::ManagingDenied:
    case Event::RemoteControlGranted:
    case Event::ActionRejected:
    case Event::ActionBusy:
    case Event::TurnCameraRequest:
    case Event::TurnMicrophoneRequest:
    case Event::TurnDemonstrationRequest:
    case Event::HandRequest:
    case Event::RemoteControlOn:
    case Event::RemoteControlOff:
    case Event::MuteMicrophone:
    case Event::RemovedFromConference:
    case Event::WantSpeak:
    case Event::MembersChanged: return true;
    // A newly added kind lands here silently, without a compiler warning about a missing case.
    default: return false;
    }
}

} // namespace Controller
