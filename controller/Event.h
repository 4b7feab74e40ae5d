#pragma once

// What the session controller tells the main window, and what the main window hands the
// controller about media streams and calls: three plain value records.
//
//   controller (I/O thread, worker, UI thread) --Event--> event handler --copy--> UI queue
//
// The records take no lock and own their texts and lists, so copies are deep and travel
// freely between threads. The numbers of Event::Type are the contract with the main
// window's dispatcher: they are fixed, and 30 is not one of them.
//
// Threads: plain values, used by the thread that holds one.

#include "media/CodecType.h"
#include "media/ColorSpace.h"
#include "media/Resolution.h"
#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/Conference.h"
#include "proto/DeviceType.h"

#include <cstdint>
#include <string>

namespace Controller
{

// One local or remote media stream.
struct DeviceValues
{
    DeviceValues();
    DeviceValues(const DeviceValues& other);
    DeviceValues(DeviceValues&& other) noexcept;
    DeviceValues& operator=(const DeviceValues& other);
    DeviceValues& operator=(DeviceValues&& other) noexcept;
    ~DeviceValues();

    uint32_t ord = 0;           // index of a local device in the enumerated list
    uint32_t device_id = 0;     // stream id the server assigns
    int64_t client_id = 0;      // owner of the stream
    uint32_t receiver_ssrc = 0; // of a remote stream
    uint32_t author_ssrc = 0;   // the stream is sent with this SSRC
    uint32_t resolution = Video::rHD;
    Video::ColorSpace color_space = Video::ColorSpace::I420;
    Video::CodecType video_codec = Video::CodecType::VP8;
    Audio::CodecType audio_codec = Audio::CodecType::Opus;
    Proto::DeviceType device_type = Proto::DeviceType::Undefined;
    std::string name;
    std::string metadata; // a local device's system id
    std::string address;  // media host
    uint16_t port = 0;
    bool my = false;          // the user's own stream
    bool show_avatar = false; // the member has no camera
    std::string secure_key;   // media key: never logged
};

// One call, in both directions.
struct CallValues
{
    Proto::CALL_REQUEST::Type call_type = Proto::CALL_REQUEST::Type::Undefined;
    Proto::CALL_RESPONSE::Type answer_type = Proto::CALL_RESPONSE::Type::Undefined;
    int64_t id = 0;             // the other party
    uint32_t connection_id = 0; // the other party's connection
    std::string name;
    uint64_t time_limit = 0; // as the server gives it
};

// One notification for the main window.
struct Event
{
    enum Type : uint32_t
    {
        Undefined = 0,
        AuthNeeded = 1,
        SSONegotiate = 2,
        LogonSuccess = 3,
        ServerFull = 4,
        DeviceNoMemory = 5,
        CpuOverload = 6,
        RendererTooSlow = 7,
        CpuNormal = 8,
        DeviceNotice = 9,
        CaptureResolutionChanged = 10,
        Disconnected = 11,
        ConnectionError = 12,
        ProxyConnectError = 13,
        ProxyAuthError = 14,
        UpdateRequired = 15,
        UpdateCompleted = 16,
        ServerOutdated = 17,
        ServerChanged = 18,
        UserUpdated = 19,
        GrantsUpdated = 20,
        CameraParams = 21,
        CameraConnected = 22,
        MicrophoneParams = 23,
        MicrophoneConnected = 24,
        MicrophoneActive = 25,
        MicrophoneSilent = 26,
        RemoteResolutionChanged = 27,
        SpeakerChanged = 28,
        ConferenceLeft = 29,
        ConferenceNotExists = 31,
        ConferenceDenied = 32,
        ConferenceConnected = 33,
        InternalServerError = 34,
        Banned = 35,
        RemoteDeviceConnected = 36,
        RemoteDeviceDisconnected = 37,
        SoundCardError = 38,
        CameraError = 39,
        MicrophoneError = 40,
        DeviceEnded = 41,
        CallRequest = 42,
        CallResponse = 43,
        ResponderNotRegistered = 44,
        ResponderOffline = 45,
        AutoCallDenied = 46,
        TempConferenceCreated = 47,
        ConferenceInvitation = 48,
        ConferenceEndedByServer = 49,
        ScheduleConnect = 50,
        MemberJoined = 51,
        MemberLeft = 52,
        ManagingDenied = 53,
        RemoteControlGranted = 54,
        ActionRejected = 55,
        ActionBusy = 56,
        TurnCameraRequest = 57,
        TurnMicrophoneRequest = 58,
        TurnDemonstrationRequest = 59,
        HandRequest = 60,
        RemoteControlOn = 61,
        RemoteControlOff = 62,
        MuteMicrophone = 63,
        RemovedFromConference = 64,
        WantSpeak = 65,
        MediaAddress = 66,
        MediaAddressesDone = 67,
        MembersChanged = 68,
        Ping = 69,
    };

    // The only way to build one: every other field at its default (`value` -1).
    explicit Event(Type type);

    Type type;
    DeviceValues device;
    CallValues call;
    Proto::Conference conference;
    int64_t value = -1;
    std::string text;
    // The join this event was raised for (the controller's JoinId when it was raised); 0 for
    // events that belong to no one conference. The main window drops one of an earlier join.
    uint64_t join = 0;
};

// True for the kinds that belong to one conference: the own sources' answers, the streams of
// the other members and what they say of themselves, the members coming and going, the
// requests and answers between members and moderators, and the server ending the conference
// or removing the user from it. The controller stamps these with the join they arrived in, so
// that what is said of a conference already left acts on nothing of the next.
bool BelongsToJoin(Event::Type type);

} // namespace Controller
