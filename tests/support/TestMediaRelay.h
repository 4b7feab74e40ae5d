#pragma once

// The media server's stand-in for one conference: one UDP socket on loopback that passes
// each author's RTP and RTCP on to the members rendering that author's stream.
//
//   author --RTP/RTCP (author SSRC)--> relay --same bytes--> every learned receiver
//   receiver --12-byte RTP ping (receiver SSRC)--> relay   (learns the receiver's address)
//   receiver --RTCP (receiver SSRC)--> relay --same bytes--> the author
//
// A media link over WebSocket takes part like a UDP address (FromLink): its packets arrive
// without their 10-byte prefix, and packets for it leave behind one.
//
// A route ties a receiver SSRC to the author SSRC it renders (the signalling server sets
// one per device_connect of type 2, a test may add its own). Packets travel unchanged, so
// a test compares bytes; a test may drop, delay or hold back chosen packets, and reads
// per-SSRC counters.
//
// Threads: one relay thread receives and forwards; every public operation may be called
// from any thread. The rule function runs on the relay thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tqtest
{

struct RelayPacket
{
    uint32_t ssrc = 0;     // RTP: the header's SSRC; RTCP: the sender's SSRC (bytes 4-7)
    bool rtcp = false;     // second byte 192..223
    uint16_t sequence = 0; // RTP only
    std::string_view bytes;
};

// What the relay does with one packet of an author (or RTCP of a receiver).
struct RelayVerdict
{
    enum Kind
    {
        Forward,
        Drop,
        Delay,        // forward after `delay`
        HoldForNext,  // forward right after the next packet of the same SSRC (reordering)
    };
    Kind kind = Forward;
    std::chrono::milliseconds delay{0};
};

struct RelayCounters
{
    uint64_t received = 0;  // packets that arrived with this SSRC (pings included)
    uint64_t forwarded = 0; // copies sent on (one per receiver)
    uint64_t dropped = 0;   // removed by a rule
    uint64_t unrouted = 0;  // arrived with nobody to pass them to
    uint64_t kept = 0;      // a receiver's requests to reduce the load kept from the author
};

class TestMediaRelay
{
public:
    using Rule = std::function<RelayVerdict(const RelayPacket&)>;
    // Sends one message (prefix and packet) on a media link; called without the relay's lock.
    using LinkSender = std::function<void(std::string message)>;

    // Binds 127.0.0.1 on a free port (or `port`).
    explicit TestMediaRelay(uint16_t port = 0);
    ~TestMediaRelay();
    TestMediaRelay(const TestMediaRelay&) = delete;
    TestMediaRelay& operator=(const TestMediaRelay&) = delete;

    uint16_t Port() const;

    // The receiver with `receiverSsrc` renders the stream of `authorSsrc`. Its address is
    // learned from its ping; RTCP it sends goes to the author's last known address.
    void Route(uint32_t receiverSsrc, uint32_t authorSsrc);
    void Unroute(uint32_t receiverSsrc);
    // True once a ping of that receiver SSRC arrived.
    bool Learned(uint32_t receiverSsrc) const;
    // Receivers of an author that have been learned.
    size_t LearnedReceivers(uint32_t authorSsrc) const;

    // Scripted faults for one RTP packet of an author (by SSRC and sequence number).
    void DropPacket(uint32_t ssrc, uint16_t sequence);
    void DelayPacket(uint32_t ssrc, uint16_t sequence, std::chrono::milliseconds delay);
    void ReorderPacket(uint32_t ssrc, uint16_t sequence); // swapped with the next one
    // A rule of the test's own, asked after the scripted faults for every packet that
    // would be forwarded (RTP and RTCP); empty: forward everything. It runs with the
    // relay's lock held: it must not call the relay.
    void SetRule(Rule rule);

    // Sends one 20-byte RTCP application packet (type 204, one record) to the author's
    // last known address, as the media server does for packet loss (code 2).
    bool SendControl(uint32_t authorSsrc, uint32_t code, uint32_t value);
    // Asks the author for `framesPerSecond` (code 4, as a media server may): at once when its
    // address is known, else with its first packet, and again whenever its address changes.
    void AskFrameRate(uint32_t authorSsrc, uint32_t framesPerSecond);
    // With `keep`, receivers' requests to reduce the load (code 3) stay here, counted as
    // `kept` of the receiver's SSRC, instead of going on to the stream's author: a receiver
    // that falls behind on a loaded machine then never makes the author give up its stream.
    void KeepReduceComplexity(bool keep);

    // A packet that came over a media link (media over WebSocket, the 10-byte prefix already
    // taken off): relayed like a datagram, the link standing for the sender's address.
    // Packets for that link go through `sender`, behind the link's prefix.
    void FromLink(uint64_t link, std::string_view packet, LinkSender sender);
    // The link has gone: its receivers and authors are forgotten.
    void DropLink(uint64_t link);

    RelayCounters Counters(uint32_t ssrc) const;

    // Re-evaluates `condition` whenever a packet was handled (and at least every 20 ms).
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The UDP reachability responder: answers every RTCP application packet (type 204) with an
// RTCP application packet of its own to the sender, and counts the probes it saw. With
// `silent` it only counts.
//
// Threads: one thread receives; the accessors may be called from any thread.
class UdpProbeResponder
{
public:
    // `answers`: how many answers each probe gets (a relay that repeats itself).
    explicit UdpProbeResponder(bool silent = false, int answers = 1);
    ~UdpProbeResponder();
    UdpProbeResponder(const UdpProbeResponder&) = delete;
    UdpProbeResponder& operator=(const UdpProbeResponder&) = delete;

    uint16_t Port() const;
    uint64_t Probes() const;
    // When each probe arrived, in order.
    std::vector<std::chrono::steady_clock::time_point> ProbeTimes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tqtest
