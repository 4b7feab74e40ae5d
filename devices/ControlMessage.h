#pragma once

// Control messages between the members of a conference: one RTCP application packet
// (type 204) holding one record of a code, the sending receiver's SSRC and 8 data bytes.
// A renderer of a stream sends them towards the stream's author; the media server sends
// packet-loss reports of its own.
//
//   RendererVideoSession --(1 key frame, 3 reduce, 4 rate, 6 remote input)--> relay
//   relay / media server --(1, 3, 4, 6; 2 packet loss)--> CaptureVideo/AudioSession::Send
//
// Data bytes are big-endian. Key input carries the toolkit's 4 key bytes reversed, so an
// X keycode held in key[0] arrives in the last byte.
//
// Threads: plain functions on values; any thread.

#include "transport/RTCPPacket.h"

#include <cstdint>

namespace CaptureSession
{

enum ControlMessageCode : uint32_t
{
    ForceKeyFrame = 1,    // data 0-3: the sequence number the decoder reported
    PacketLoss = 2,       // data 0-3: expected loss in percent (from the media server)
    ReduceComplexity = 3, // no data
    SetFrameRate = 4,     // data 0-3: frames per second
    NetworkTest = 5,      // the reachability probe; nobody acts on it
    RemoteControl = 6,    // data 0-1: action, then its arguments
};

// Type 204 with one record: code, SSRC, data zero.
Transport::RTCPPacket MakeControlMessage(ControlMessageCode code, uint32_t ssrc);
// Codes 1, 2 and 4: the value in data bytes 0-3.
Transport::RTCPPacket MakeControlMessage(ControlMessageCode code, uint32_t ssrc, uint32_t value);
// Remote mouse input: action, then x and y (or the wheel delta and 0), each the low 16
// bits of the signed value.
Transport::RTCPPacket MakeMouseAction(uint32_t ssrc, Transport::RTCPPacket::RemoteControlAction action, int x, int y);
// Remote key input: action, the modifier's keycode and the key bytes reversed; at most
// 4 key bytes are read, missing ones are zero.
Transport::RTCPPacket MakeKeyAction(uint32_t ssrc, Transport::RTCPPacket::RemoteControlAction action,
                                    unsigned char modifier, const char* key, unsigned char key_size);

// The record of a received packet that is a control message: false for any other packet
// type or a packet without a record.
bool IsControlMessage(const Transport::RTCPPacket& packet);
// Data bytes 0-3 and 0-1 as numbers.
uint32_t ControlValue(const Transport::RTCPPacket& packet);
uint16_t ControlAction(const Transport::RTCPPacket& packet);

} // namespace CaptureSession
