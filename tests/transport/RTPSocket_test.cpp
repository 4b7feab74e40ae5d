/*
 * Runs real RTPSocket objects over loopback and checks which receiver a datagram reaches, what is
 * dropped and under which counter, and how Start and Stop behave while other threads work. BareUDP
 * plays an outside peer that sends raw bytes and reads what the socket sent, while RecordingSink
 * keeps what the socket's receive thread handed over. Delivery happens on that other thread, so
 * tests wait for a number of packets or a counter before they look at the contents. Receivers are
 * set before Start, and ports are read after it, because port 0 leaves the choice to the system.
 */
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"
#include "transport/RTPSocket.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PacketRecorder.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Transport::Address;
using Transport::RTCPPacket;
using Transport::RTPPacket;
using Transport::RTPSocket;

namespace
{

constexpr auto Deadline = 30s; // generous: the suite runs under sanitizers on 2 loaded cores

// What a receiving stage was handed: the RTP header and payload or the RTCP packet, and
// who sent it.
struct RtpSocketItem
{
    // Tells which fields below were filled: the RTP header and payload, or rtcp. The other part
    // keeps its defaults.
    uint32_t type;
    RTPPacket::RTPHeader rtp_header;
    std::vector<uint8_t> rtp_payload;
    RTCPPacket rtcp;
    Address sender;

    // Makes a copy that can outlive the call. The payload bytes are copied out because a parsed
    // RTP packet only points into the buffer it was parsed from.
    static std::optional<RtpSocketItem> From(const Transport::IPacket& packet, const Address* address)
    {
        RtpSocketItem item;
        item.type = packet.GetType();
        if (item.type == Transport::RTP)
        {
            const auto& rtp = static_cast<const RTPPacket&>(packet);
            item.rtp_header = rtp.header_;
            item.rtp_payload = tqtest::PayloadBytes(rtp);
        }
        else
        {
            // Whatever is not RTP is taken to be RTCP, so a third packet type would need a branch
            // of its own before this cast.
            item.rtcp = static_cast<const RTCPPacket&>(packet);
        }
        // A null address leaves the sender at its default value.
        if (address)
            item.sender = *address;
        return item;
    }
};
using RecordingSink = tqtest::PacketRecorder<RtpSocketItem>;

// A plain UDP socket on loopback, for sending raw datagrams and watching what arrives.
class BareUDP
{
public:
    // Binds to port 0 on the loopback address of the given family, so the system picks a free port
    // and parallel test runs do not collide. The result of bind is kept rather than checked,
    // because a machine without IPv6 loopback fails here and the test may want to skip.
    explicit BareUDP(int family = AF_INET) : family_(family)
    {
        fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd_, 0);
        sockaddr_storage local{};
        socklen_t length = 0;
        if (family == AF_INET)
        {
            auto* in = reinterpret_cast<sockaddr_in*>(&local);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        else
        {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), length) == 0;
        // Only after bind does the kernel know the port; reading the address back replaces the 0
        // that was asked for with the real number.
        socklen_t got = sizeof(local);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &got);
        port_ = Address(&local).getPort();
    }
    ~BareUDP() { close(fd_); }

    bool Bound() const { return bound_; }
    uint16_t Port() const { return port_; }

    // The destination is IPv4 loopback, whatever family the object was built with. A failed
    // assertion leaves this helper only; the calling test goes on and then fails at its own wait.
    void SendTo(const std::vector<uint8_t>& bytes, uint16_t port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(bytes.size()));
    }

    // One datagram, or nothing within `wait`.
    std::vector<uint8_t> Receive(std::chrono::milliseconds wait, Address* sender = nullptr)
    {
        // A timeout and a poll error both give an empty vector, and so would an empty datagram, so
        // callers use empty() to mean that nothing came.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return {};
        // Larger than any UDP payload, so a datagram is never cut and its size can be compared
        // exactly.
        std::vector<uint8_t> bytes(65536);
        sockaddr_storage from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (sender)
            *sender = Address(&from);
        return bytes;
    }

private:
    int family_;
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

// Asks the kernel rather than the class, so the tests see the family the descriptor really has.
// Gives -1 when the descriptor is not a socket.
int SocketFamily(int fd)
{
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return -1;
    return local.ss_family;
}

// Counts the names that do not start with a dot, and gives 0 for a folder that cannot be opened.
// On /proc/self/fd the descriptor opened for the listing is counted too, so a result only means
// something next to another result of this function.
size_t CountEntries(const char* folder)
{
    size_t count = 0;
    if (DIR* dir = opendir(folder))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// Builds a valid datagram of 12 + 4 = 16 bytes. The type is masked to 7 bits because the marker
// occupies the eighth bit of the same byte.
std::vector<uint8_t> RTPBytes(uint8_t payload_type, bool marker = false, uint16_t sequence = 1)
{
    RTPPacket packet;
    packet.header_.payload_type_ = payload_type & 0x7F;
    packet.header_.marker_ = marker;
    packet.header_.sequence_number_ = sequence;
    const uint8_t payload[] = {1, 2, 3, 4};
    // The packet only borrows the local array, so it has to be serialized before this function
    // returns.
    packet.payload_ = payload;
    packet.payload_length_ = 4;
    std::vector<uint8_t> bytes(64);
    uint32_t length = 0;
    EXPECT_TRUE(packet.Serialize(bytes.data(), 64, &length));
    bytes.resize(length);
    return bytes;
}

// Builds an application-defined RTCP message whose four data bytes hold the value high byte first:
// 25 becomes 0, 0, 0, 25.
RTCPPacket AppMessage(uint32_t code, uint32_t ssrc, uint32_t value)
{
    RTCPPacket packet;
    packet.packet_type_ = RTCPPacket::ApplicationDefined;
    packet.record_count_ = 1;
    packet.record_.code_ = code;
    packet.record_.ssrc_ = ssrc;
    for (int i = 0; i < 4; ++i)
        packet.record_.data_[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return packet;
}

} // namespace

TEST(RTPSocket, StartPicksTheFamilyOfTheDefaultDestination)
{
    RTPSocket with_ipv4;
    // Nothing is sent here, so port 9 needs no listener; only the family of the address matters.
    with_ipv4.SetDefaultAddress("127.0.0.1", 9);
    with_ipv4.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(with_ipv4.Runned());
    EXPECT_NE(with_ipv4.GetBindedPort(), 0);
    EXPECT_EQ(SocketFamily(with_ipv4.GetSocketNumber()), AF_INET);

    // With no destination to go by, the socket becomes IPv6. Later tests rely on such a socket
    // reaching IPv4 peers as well.
    RTPSocket without;
    without.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(without.Runned());
    EXPECT_NE(without.GetBindedPort(), 0);
    EXPECT_EQ(SocketFamily(without.GetSocketNumber()), AF_INET6);
}

TEST(RTPSocket, StartStopStateAndLogLines)
{
    tqtest::LogCapture system("System");
    RTPSocket socket;
    socket.Start(Address::IPv4, 0);
    ASSERT_TRUE(socket.Runned());
    // Remembered now because Stop sets the number back to 0, while the line it logs still names
    // the old one.
    const int number = socket.GetSocketNumber();
    const uint16_t port = socket.GetBindedPort();
    EXPECT_TRUE(system.Contains("RTPSocket[" + std::to_string(number) + "] started, port: " + std::to_string(port)));
    EXPECT_TRUE(system.Contains("UDPSocket[" + std::to_string(number) + "] started, port: " + std::to_string(port)));

    socket.Start(Address::IPv4, 0); // running: changes nothing
    EXPECT_EQ(socket.GetSocketNumber(), number);
    EXPECT_EQ(socket.GetBindedPort(), port);

    socket.Stop();
    EXPECT_FALSE(socket.Runned());
    EXPECT_EQ(socket.GetSocketNumber(), 0);
    // Unlike the number, the port stays readable after Stop.
    EXPECT_EQ(socket.GetBindedPort(), port);
    EXPECT_TRUE(system.Contains("RTPSocket[" + std::to_string(number) + "] ended, port: " + std::to_string(port)));

    // Drops the lines of the first Stop, so the count below sees only what the second one writes.
    system.Clear();
    socket.Stop(); // stopped: nothing, not even a line
    EXPECT_EQ(system.Count(), 0u);
}

TEST(RTPSocket, BindFailureIsLoggedAndLeavesTheSocketStopped)
{
    // Holds its port until the end of the test, so the bind in Start has to fail.
    BareUDP taken;
    ASSERT_TRUE(taken.Bound());
    tqtest::LogCapture errors("Error");
    RTPSocket socket;
    socket.Start(Address::IPv4, taken.Port());
    EXPECT_FALSE(socket.Runned());
    EXPECT_TRUE(errors.Contains("Start() IPv4 bind error: "));
    EXPECT_EQ(socket.GetSocketNumber(), 0);
}

TEST(RTPSocket, SendGoesToDefaultOrGivenDestinationOnlyWhileRunning)
{
    BareUDP first;
    BareUDP second;
    RTPSocket socket;
    socket.SetDefaultAddress("127.0.0.1", first.Port());
    const uint8_t payload[] = {7, 7, 7};
    RTPPacket packet(payload, 3);

    socket.Send(packet, nullptr); // stopped: dropped silently
    // Sending to loopback puts the datagram in the peer's queue before sendto returns, so a short
    // wait is enough to show that nothing came.
    EXPECT_TRUE(first.Receive(100ms).empty());

    socket.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(socket.Runned());
    socket.Send(packet, nullptr);
    Address sender;
    const std::vector<uint8_t> got = first.Receive(Deadline, &sender);
    // 12 header bytes plus 3 of payload, which makes index 14 the last payload byte.
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got[0], 0x80);
    EXPECT_EQ(got[14], 7);
    // Packets leave from the bound port, so a peer that answers the sender reaches the same
    // socket.
    EXPECT_EQ(sender.getPort(), socket.GetBindedPort());

    const Address explicit_destination("127.0.0.1", second.Port());
    // A given address replaces the default for this one packet; the check on the first peer shows
    // that it is not sent to both.
    socket.Send(packet, &explicit_destination);
    EXPECT_EQ(second.Receive(Deadline).size(), 15u);
    EXPECT_TRUE(first.Receive(50ms).empty());

    socket.Stop();
    socket.Send(packet, nullptr);
    EXPECT_TRUE(first.Receive(100ms).empty());
}

TEST(RTPSocket, PacketThatDoesNotFitIsDroppedAndCounted)
{
    BareUDP peer;
    RTPSocket socket;
    socket.SetDefaultAddress("127.0.0.1", peer.Port());
    socket.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(socket.Runned());

    // 40000 + 12 bytes do not fit the 32768 a datagram may have here.
    std::vector<uint8_t> payload(40000, 1);
    RTPPacket huge(payload.data(), static_cast<uint32_t>(payload.size()));
    socket.Send(huge, nullptr);
    // Read straight after Send without waiting: the drop is counted before Send returns.
    EXPECT_EQ(socket.GetCounters().unsendable_, 1u);

    // The largest packet that fits still goes out whole.
    RTPPacket largest(payload.data(), 32768 - 12);
    socket.Send(largest, nullptr);
    // 32768 - 12 bytes of payload plus the 12-byte header fill the limit exactly.
    EXPECT_EQ(peer.Receive(Deadline).size(), 32768u);
    EXPECT_EQ(socket.GetCounters().unsendable_, 1u);
}

// The name is looked up on a thread of its own: the send waits for the lookup to fail, then
// fails itself.
TEST(RTPSocket, SendToUnresolvableDefaultDestinationIsLogged)
{
    tqtest::LogCapture errors("Error");
    RTPSocket socket;
    // The space and the exclamation mark keep this from being a host name, so the lookup is bound
    // to fail.
    socket.SetDefaultAddress("unresolvable host!", 80);
    socket.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(socket.Runned());
    socket.Send(RTPPacket(), nullptr);
    // Send returns before the outcome is known, so the error line has to be waited for.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return errors.Contains("] Send() IPv4 error: "); }));
    // The destination never got an address, so its host:port text is a lone colon.
    EXPECT_TRUE(errors.Contains("receiver: :, socket port: " + std::to_string(socket.GetBindedPort())));
}

// A peer named by a host name is looked up without holding up the caller: until the answer
// the socket takes nothing from anyone, and what it sends meanwhile (a session's first packet
// tells the relay where the stream goes) goes out in order once the name is found. A socket
// dropped while its lookup is under way leaves the lookup to end alone.
TEST(RTPSocket, APeerNamedByAHostIsLookedUpWithoutHoldingUpItsSends)
{
    BareUDP peer;
    RecordingSink sink;
    RTPSocket socket;
    // Set before Start, so there is no moment in which the running socket would take datagrams
    // from strangers.
    socket.SetPeerOnly(true);
    socket.SetReceiver(&sink, nullptr);
    socket.SetDefaultAddress("localhost", peer.Port());
    socket.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(socket.Runned());
    // Each packet points at the loop variable, which changes right after Send returns. The
    // payloads 1, 2, 3 arrive intact only if a packet held back for the lookup was copied.
    for (uint8_t i = 1; i <= 3; ++i)
        socket.Send(RTPPacket(&i, 1), nullptr);
    for (uint8_t i = 1; i <= 3; ++i)
    {
        const std::vector<uint8_t> got = peer.Receive(Deadline);
        // 12 + 1 bytes, with the payload at index 12. The size is asserted first because that
        // index is read next.
        ASSERT_EQ(got.size(), 13u) << int(i);
        EXPECT_EQ(got[12], i);
    }
    // The default address has type None until the lookup is done. A datagram sent to the socket
    // before that would be counted as foreign and spoil the check below.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return socket.GetDefaultAddress().GetType() != Address::None; }));
    EXPECT_EQ(socket.GetDefaultAddress().getPort(), peer.Port());
    peer.SendTo(RTPBytes(96), socket.GetBindedPort());
    EXPECT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(socket.GetCounters().foreign_, 0u);

    // Each socket is destroyed right after Start, while its lookup may still be running. There is
    // nothing to assert: a crash or a sanitizer report is what would fail here.
    for (int i = 0; i < 20; ++i)
    {
        RTPSocket dropped;
        dropped.SetDefaultAddress("localhost", peer.Port());
        dropped.Start(Address::DefaultFamily, 0);
    }
}

TEST(RTPSocket, EachKindReachesOnlyItsReceiver)
{
    // Declared before the socket, so at the end of the scope the socket is destroyed first and its
    // receive thread cannot call a sink that is gone.
    RecordingSink rtp_sink;
    RecordingSink rtcp_sink;
    RTPSocket socket;
    socket.SetReceiver(&rtp_sink, &rtcp_sink);
    socket.Start(Address::IPv4, 0);
    ASSERT_TRUE(socket.Runned());

    BareUDP peer;
    uint8_t app[20];
    uint32_t length = 0;
    ASSERT_TRUE(AppMessage(4, 0x01020304, 25).Serialize(app, sizeof(app), &length));
    peer.SendTo(std::vector<uint8_t>(app, app + length), socket.GetBindedPort());
    peer.SendTo(RTPBytes(96, true, 1), socket.GetBindedPort());
    peer.SendTo(RTPBytes(111, false, 2), socket.GetBindedPort());
    peer.SendTo(RTPBytes(0, false, 3), socket.GetBindedPort()); // payload type 0 is still RTP
    peer.SendTo({0x81, 201, 0, 1, 0, 0, 0, 5}, socket.GetBindedPort()); // receiver report

    // The two kinds go to separate sinks, so both have to be waited for. Within one sink the
    // packets keep the order they were sent in, which is why they can be checked by index.
    ASSERT_TRUE(rtp_sink.WaitFor(3));
    ASSERT_TRUE(rtcp_sink.WaitFor(2));
    const auto rtp = rtp_sink.Packets();
    ASSERT_EQ(rtp.size(), 3u);
    for (const auto& item : rtp)
        EXPECT_EQ(item.type, Transport::RTP);
    EXPECT_EQ(rtp[0].rtp_header.marker_, 1);
    EXPECT_EQ(rtp[0].rtp_header.payload_type_, 96);
    EXPECT_EQ(rtp[1].rtp_header.payload_type_, 111);
    EXPECT_EQ(rtp[2].rtp_header.payload_type_, 0);
    EXPECT_EQ(rtp[0].rtp_payload, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(rtp[0].sender.getPort(), peer.Port());
    EXPECT_EQ(rtp[0].sender.toString(), "127.0.0.1:" + std::to_string(peer.Port()));

    const auto rtcp = rtcp_sink.Packets();
    ASSERT_EQ(rtcp.size(), 2u);
    EXPECT_EQ(rtcp[0].type, Transport::RTCP);
    EXPECT_EQ(rtcp[0].rtcp.record_.code_, 4u);
    EXPECT_EQ(rtcp[0].rtcp.record_.ssrc_, 0x01020304u);
    EXPECT_EQ(rtcp[1].rtcp.packet_type_, 201);
    // The first byte, 0x81, announces one report, but the 8-byte packet has no room for one, and
    // the parsed packet gives a count of 0.
    EXPECT_EQ(rtcp[1].rtcp.record_count_, 0);
}

TEST(RTPSocket, MalformedDatagramsAreDroppedAndCounted)
{
    // Before the receive thread exists: a logger's sink list must not change under it.
    tqtest::LogCapture errors("Error");
    RecordingSink rtp_sink;
    RecordingSink rtcp_sink;
    RTPSocket socket;
    socket.SetReceiver(&rtp_sink, &rtcp_sink);
    socket.Start(Address::IPv4, 0);
    ASSERT_TRUE(socket.Runned());

    // Announcing more than the datagram holds (any count is fine when the bytes are there).
    std::vector<uint8_t> eleven_csrcs = {0x8B, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Eleven CSRCs need 12 + 44 = 56 bytes; this makes 52, one CSRC short.
    eleven_csrcs.resize(12 + 40, 0x11);
    std::vector<uint8_t> long_extension = {0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    // Five words need 16 + 20 = 36 bytes; this makes 32, one word short.
    long_extension.resize(16 + 16, 0x22);
    // An RTCP length counts words of 4 bytes less one, so the 3 in the last two entries announces
    // 16 bytes. The type 204 entry has only 12. The type 200 entry has all 16 and is refused all
    // the same, while the 8-byte type 201 packet of the test above is accepted.
    const std::vector<std::vector<uint8_t>> malformed = {
        {0x80},                                                    // one byte
        {0x80, 0x60, 0, 0, 0, 0},                                  // short RTP
        {0x40, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                // version 1
        {0x83, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},    // three CSRCs announced, one there
        eleven_csrcs,
        long_extension,
        {0x80, 204, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1},                 // truncated RTCP
        {0x80, 200, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},     // long non-application RTCP
    };
    BareUDP peer;
    for (const auto& bytes : malformed)
        peer.SendTo(bytes, socket.GetBindedPort());
    peer.SendTo(RTPBytes(96), socket.GetBindedPort()); // a good one after them

    // The good datagram was sent last, so once it is here the bad ones have already been through
    // the receive thread and the sinks' counts are final.
    ASSERT_TRUE(rtp_sink.WaitFor(1));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return socket.GetCounters().malformed_ == malformed.size(); }));
    EXPECT_EQ(rtp_sink.Count(), 1u);
    EXPECT_EQ(rtcp_sink.Count(), 0u);
    // Counted in full, logged once: a flood of bad datagrams must not flood the log.
    size_t drop_lines = 0;
    // Adds 1 for each line that contains the text.
    for (const std::string& line : errors.Lines())
        drop_lines += line.find("dropped a malformed") != std::string::npos;
    EXPECT_EQ(drop_lines, 1u);
}

TEST(RTPSocket, OversizedDatagramIsDroppedNotCut)
{
    RecordingSink rtp_sink;
    RTPSocket socket;
    socket.SetReceiver(&rtp_sink, nullptr);
    socket.Start(Address::IPv4, 0);
    ASSERT_TRUE(socket.Runned());

    BareUDP peer;
    std::vector<uint8_t> big = RTPBytes(96);
    // The first 12 bytes are still a valid header with sequence 1, so a datagram cut at the
    // buffer's end would parse. That is why the next one carries sequence 2: the sink must get
    // that one and not the cut one.
    big.resize(40000, 0x33);
    peer.SendTo(big, socket.GetBindedPort());
    peer.SendTo(RTPBytes(96, false, 2), socket.GetBindedPort());
    ASSERT_TRUE(rtp_sink.WaitFor(1));
    EXPECT_EQ(rtp_sink.Packets()[0].rtp_header.sequence_number_, 2);
    EXPECT_EQ(socket.GetCounters().oversized_, 1u);
}

TEST(RTPSocket, ForeignSendersAreDroppedAndCounted)
{
    RecordingSink rtp_sink;
    // The accepted sender is a second RTPSocket, started first because its port has to be known
    // before the other socket can name it as its peer.
    RTPSocket peer;
    peer.Start(Address::IPv4, 0);
    ASSERT_TRUE(peer.Runned());

    RTPSocket socket;
    socket.SetDefaultAddress("127.0.0.1", peer.GetBindedPort());
    socket.SetReceiver(&rtp_sink, nullptr);
    socket.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(socket.Runned());
    const Address to_socket("127.0.0.1", socket.GetBindedPort());

    BareUDP foreign;
    // Sequences 100 to 104, so a foreign packet that slipped through could not be mistaken for the
    // peer's 7.
    for (uint16_t i = 0; i < 5; ++i)
        foreign.SendTo(RTPBytes(96, false, 100 + i), socket.GetBindedPort());
    const uint8_t payload[] = {9};
    RTPPacket from_peer(payload, 1);
    from_peer.header_.sequence_number_ = 7;
    // The peer has no default destination of its own, so the address is passed along.
    peer.Send(from_peer, &to_socket);

    ASSERT_TRUE(rtp_sink.WaitFor(1));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return socket.GetCounters().foreign_ == 5; }));
    const auto items = rtp_sink.Packets();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].rtp_header.sequence_number_, 7);
}

TEST(RTPSocket, SocketWithoutDefaultDestinationAcceptsEverySender)
{
    RecordingSink rtp_sink;
    RTPSocket socket;
    socket.SetReceiver(&rtp_sink, nullptr);
    socket.Start(Address::IPv4, 0);
    BareUDP one;
    // A second sender on another port, so the socket is seen not to settle on whoever wrote first.
    BareUDP two;
    one.SendTo(RTPBytes(96), socket.GetBindedPort());
    two.SendTo(RTPBytes(96), socket.GetBindedPort());
    ASSERT_TRUE(rtp_sink.WaitFor(2));
    EXPECT_EQ(socket.GetCounters().foreign_, 0u);
}

// A media session's socket talks to its peer only: without one it takes nothing at all,
// rather than datagrams from anyone into its decryption and decoding.
TEST(RTPSocket, APeerOnlySocketWithoutAKnownPeerTakesNothing)
{
    // Two ways of having no known peer: no destination at all, and a name that cannot be found,
    // since the .invalid domain is reserved for names that do not exist.
    for (const char* peer : {"", "no-such-host.invalid"})
    {
        SCOPED_TRACE(peer);
        RecordingSink rtp_sink;
        RecordingSink rtcp_sink;
        RTPSocket socket;
        socket.SetPeerOnly(true);
        if (*peer)
            socket.SetDefaultAddress(peer, 9);
        socket.SetReceiver(&rtp_sink, &rtcp_sink);
        socket.Start(Address::IPv4, 0);
        ASSERT_TRUE(socket.Runned());
        BareUDP one;
        BareUDP two;
        one.SendTo(RTPBytes(96), socket.GetBindedPort());
        two.SendTo(RTPBytes(96), socket.GetBindedPort());
        // Both datagrams show up as foreign, so they were really received and turned away. After
        // that the empty sinks prove something, where a check made at once could pass too early.
        ASSERT_TRUE(tqtest::WaitUntil([&] { return socket.GetCounters().foreign_ == 2; }));
        EXPECT_EQ(rtp_sink.Packets().size(), 0u);
        EXPECT_EQ(rtcp_sink.Packets().size(), 0u);
    }
}

TEST(RTPSocket, DualStackSocketTalksWithAnIPv4Peer)
{
    RecordingSink v6_sink;
    RecordingSink v4_sink;
    RTPSocket dual; // no default destination: IPv6, dual-stack
    dual.SetReceiver(&v6_sink, nullptr);
    dual.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(dual.Runned());
    ASSERT_EQ(SocketFamily(dual.GetSocketNumber()), AF_INET6);

    RTPSocket v4;
    v4.SetDefaultAddress("127.0.0.1", dual.GetBindedPort());
    v4.SetReceiver(&v4_sink, nullptr);
    v4.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(v4.Runned());

    const uint8_t payload[] = {1, 2, 3};
    RTPPacket packet(payload, 3);
    v4.Send(packet, nullptr);
    ASSERT_TRUE(v6_sink.WaitFor(1));
    // An IPv6 socket reports an IPv4 peer in IPv4-mapped form, so the test compares the port and
    // then uses the address as it came.
    const Address sender = v6_sink.Packets()[0].sender;
    EXPECT_EQ(sender.getPort(), v4.GetBindedPort());

    // Answering the sender it reported, and an IPv4 destination given as such, both reach
    // the IPv4 peer through the dual-stack socket.
    dual.Send(packet, &sender);
    const Address v4_address("127.0.0.1", v4.GetBindedPort());
    dual.Send(packet, &v4_address);
    ASSERT_TRUE(v4_sink.WaitFor(2));
    // This socket has a default destination, so it filters senders. A count of 0 means both
    // answers were seen as coming from exactly that address.
    EXPECT_EQ(v4.GetCounters().foreign_, 0u);
}

TEST(RTPSocket, DualStackSocketWithIPv4DefaultAcceptsItsMappedSender)
{
    RTPSocket v4;
    v4.Start(Address::IPv4, 0);
    ASSERT_TRUE(v4.Runned());

    RecordingSink sink;
    RTPSocket dual;
    dual.SetDefaultAddress("127.0.0.1", v4.GetBindedPort());
    dual.SetReceiver(&sink, nullptr);
    dual.Start(Address::IPv6, 0);
    ASSERT_TRUE(dual.Runned());

    const Address to_dual("127.0.0.1", dual.GetBindedPort());
    // A packet with no payload is a bare 12-byte header, which is valid and gets delivered.
    v4.Send(RTPPacket(), &to_dual);
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(dual.GetCounters().foreign_, 0u);
}

TEST(RTPSocket, ReceiveOverIPv6Loopback)
{
    BareUDP v6_peer(AF_INET6);
    if (!v6_peer.Bound())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    RecordingSink sink;
    RTPSocket socket;
    socket.SetDefaultAddress("::1", v6_peer.Port());
    socket.SetReceiver(&sink, nullptr);
    socket.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(socket.Runned());
    ASSERT_EQ(SocketFamily(socket.GetSocketNumber()), AF_INET6);

    socket.Send(RTPPacket(), nullptr);
    Address sender;
    ASSERT_EQ(v6_peer.Receive(Deadline, &sender).size(), 12u);
    EXPECT_EQ(sender.GetType(), Address::IPv6);
}

// Both sockets send 20 000 RTP packets of 1209 payload bytes (marker on every seventh)
// and 200 RTCP messages to each other at once; each side checks that every packet
// arrives at the right receiver, whole and in order. The sender keeps at most a small
// window in flight so that a slow receive thread (sanitizers, loaded machine) never
// lets loopback overflow the kernel buffer.
TEST(RTPSocket, TwoSocketsExchangeMediaInOrder)
{
    constexpr uint32_t RTPCount = 20000;
    constexpr uint32_t RTCPEvery = 100; // 200 RTCP messages
    constexpr uint32_t PayloadSize = 1209;
    // At 12 + 12 + 1209 = 1233 bytes per RTP packet, 32 in flight are about 39 KB in each
    // direction.
    constexpr uint32_t Window = 32;

    // One end of the exchange. The object itself receives RTP, and a nested receiver takes RTCP
    // and reports back here. The counters are atomic because the receive thread writes them while
    // the other side's sender thread and the main thread read them.
    struct Side : Transport::ISocket
    {
        uint32_t ssrc = 0;
        std::atomic<uint32_t> rtp_received{0};
        std::atomic<uint32_t> rtcp_received{0};
        std::atomic<uint32_t> faults{0};
        std::string first_fault;
        std::mutex fault_mutex;

        // The increment hands 0 to exactly one caller, so the first message is kept. One lost
        // packet makes all later ones differ, and those are only counted.
        void Fault(const std::string& what)
        {
            if (faults++ == 0)
            {
                std::lock_guard lock(fault_mutex);
                first_fault = what;
            }
        }

        // Depends on sender, packet and position, so a mixed-up or shifted payload shows. For ssrc
        // 0x1001, index 2, offset 1 the sum ends in 31 + 14 + 13 = 58.
        static uint8_t PayloadByte(uint32_t ssrc, uint32_t index, uint32_t offset)
        {
            return static_cast<uint8_t>(ssrc * 31 + index * 7 + offset * 13);
        }

        void Send(const Transport::IPacket& packet, const Address*) override
        {
            if (packet.GetType() != Transport::RTP)
            {
                Fault("RTCP at the RTP receiver");
                return;
            }
            const auto& rtp = static_cast<const RTPPacket&>(packet);
            // The packet expected next is simply the number received so far. This works because
            // one thread makes these calls and the order must be kept.
            const uint32_t index = rtp_received.load();
            // The two ids, 0x1000 and 0x1001, differ in the lowest bit, so flipping it gives the
            // other side's id.
            const uint32_t peer = ssrc ^ 1;
            if (rtp.header_.sequence_number_ != static_cast<uint16_t>(index) || rtp.header_.timestamp_ != index * 960 ||
                rtp.header_.ssrc_ != peer || rtp.header_.marker_ != (index % 7 == 0) ||
                rtp.header_.payload_type_ != 96 || rtp.header_.extension_ != 1 ||
                rtp.header_.extension_word1_ != index || rtp.header_.extension_word2_ != ~index)
                Fault("RTP header " + std::to_string(index) + " differs, got sequence " +
                      std::to_string(rtp.header_.sequence_number_));
            else if (rtp.payload_length_ != PayloadSize)
                Fault("RTP payload length " + std::to_string(rtp.payload_length_));
            else
                for (uint32_t i = 0; i < PayloadSize; ++i)
                    if (rtp.payload_[i] != PayloadByte(peer, index, i))
                    {
                        Fault("RTP payload " + std::to_string(index) + " differs at " + std::to_string(i));
                        break;
                    }
            // Stored after the checks, so the sender's window opens only once this packet has been
            // dealt with. A faulty packet counts as received too, or the sender would wait for it
            // until its deadline.
            rtp_received.store(index + 1);
        }

        // A separate object because both receivers are called through the same Send method; this
        // way a packet handed to the wrong one is noticed by its type.
        struct RTCPReceiver : Transport::ISocket
        {
            Side* side = nullptr;
            void Send(const Transport::IPacket& packet, const Address*) override
            {
                if (packet.GetType() != Transport::RTCP)
                {
                    side->Fault("RTP at the RTCP receiver");
                    return;
                }
                const auto& rtcp = static_cast<const RTCPPacket&>(packet);
                const uint32_t index = side->rtcp_received.load();
                // Rebuilds what the sender made for this number: the code is the index, the value
                // its complement, the ssrc the other side's.
                RTCPPacket expected = AppMessage(index, side->ssrc ^ 1, ~index);
                if (rtcp.packet_type_ != 204 || rtcp.record_count_ != 1 || !(rtcp.record_ == expected.record_))
                    side->Fault("RTCP " + std::to_string(index) + " differs");
                side->rtcp_received.store(index + 1);
            }
        } rtcp_receiver;

        // The last member, so it is destroyed first, while the counters and the RTCP receiver that
        // its thread uses still exist.
        RTPSocket socket;
    };

    Side a;
    Side b;
    a.ssrc = 0x1000;
    b.ssrc = 0x1001;
    a.rtcp_receiver.side = &a;
    b.rtcp_receiver.side = &b;
    a.socket.SetReceiver(&a, &a.rtcp_receiver);
    b.socket.SetReceiver(&b, &b.rtcp_receiver);
    a.socket.Start(Address::IPv4, 0);
    ASSERT_TRUE(a.socket.Runned());
    // Neither port is known before its socket runs, so the setup goes in steps: a starts without a
    // destination, b is pointed at a, and a gets b's address while it is already running. No media
    // is sent until both know each other.
    b.socket.SetDefaultAddress("127.0.0.1", a.socket.GetBindedPort());
    b.socket.Start(Address::DefaultFamily, 0);
    ASSERT_TRUE(b.socket.Runned());
    a.socket.SetDefaultAddress("127.0.0.1", b.socket.GetBindedPort());

    // Sends the whole stream from one side. What is in flight is RTP sent less received plus RTCP
    // sent less received: at index 250 with 240 and 1 received, that is 10 + (2 - 1) = 11, and
    // sending goes on below 32. A lost packet occupies its place in the window for good, so enough
    // losses stop the loop.
    auto sender = [&](Side& from, Side& to, std::atomic<bool>& ok) {
        std::vector<uint8_t> payload(PayloadSize);
        const auto end = std::chrono::steady_clock::now() + 4 * Deadline;
        for (uint32_t index = 0; index < RTPCount; ++index)
        {
            // Flow control: RTP and RTCP in flight together stay under the window.
            while (index - to.rtp_received.load() + (index / RTCPEvery) - to.rtcp_received.load() >= Window)
            {
                // The clock is read only while the window is full. After 4 * 30 = 120 seconds the
                // thread gives up, so a stalled exchange ends as a failed test and not as a hang.
                if (std::chrono::steady_clock::now() > end)
                {
                    ok = false;
                    return;
                }
                std::this_thread::yield();
            }
            // The same buffer is refilled for each packet, which relies on Send being done with
            // the payload when it returns.
            for (uint32_t i = 0; i < PayloadSize; ++i)
                payload[i] = Side::PayloadByte(from.ssrc, index, i);
            RTPPacket packet(payload.data(), PayloadSize);
            packet.header_.sequence_number_ = static_cast<uint16_t>(index);
            packet.header_.timestamp_ = index * 960;
            packet.header_.ssrc_ = from.ssrc;
            packet.header_.marker_ = index % 7 == 0;
            packet.header_.extension_ = 1;
            packet.header_.extension_length_ = 2;
            packet.header_.extension_word1_ = index;
            packet.header_.extension_word2_ = ~index;
            from.socket.Send(packet, nullptr);
            // True at 99, 199 and so on up to 19999, which numbers the messages 0 to 199.
            if (index % RTCPEvery == RTCPEvery - 1)
            {
                const uint32_t n = index / RTCPEvery;
                from.socket.Send(AppMessage(n, from.ssrc, ~n), nullptr);
            }
        }
        ok = true;
    };

    std::atomic<bool> a_ok{false};
    std::atomic<bool> b_ok{false};
    // std::thread copies its arguments, so the shared sides and flags are wrapped in std::ref.
    std::thread a_to_b(sender, std::ref(a), std::ref(b), std::ref(a_ok));
    std::thread b_to_a(sender, std::ref(b), std::ref(a), std::ref(b_ok));
    // Both are joined before the first assertion: leaving the test with a thread still joinable
    // would end the whole program.
    a_to_b.join();
    b_to_a.join();
    ASSERT_TRUE(a_ok) << "a stalled: b has " << b.rtp_received << " RTP, " << b.rtcp_received << " RTCP";
    ASSERT_TRUE(b_ok) << "b stalled: a has " << a.rtp_received << " RTP, " << a.rtcp_received << " RTCP";

    // The senders finish with up to a window of packets still on the way, so the final counts are
    // waited for.
    EXPECT_TRUE(tqtest::WaitUntil([&] {
        return a.rtp_received == RTPCount && b.rtp_received == RTPCount && a.rtcp_received == RTPCount / RTCPEvery &&
               b.rtcp_received == RTPCount / RTCPEvery;
    })) << "a: " << a.rtp_received << "/" << a.rtcp_received << ", b: " << b.rtp_received << "/" << b.rtcp_received;
    EXPECT_EQ(a.faults, 0u) << a.first_fault;
    EXPECT_EQ(b.faults, 0u) << b.first_fault;
    EXPECT_EQ(a.socket.GetCounters().foreign_ + b.socket.GetCounters().foreign_, 0u);
    EXPECT_EQ(a.socket.GetCounters().malformed_ + b.socket.GetCounters().malformed_, 0u);
}

TEST(RTPSocket, RepeatedStartStopLeavesNoDescriptorOrThread)
{
    RecordingSink sink;
    RTPSocket socket;
    socket.SetReceiver(&sink, nullptr);
    BareUDP peer;

    // Warm up once so that lazily opened descriptors (loggers, resolver) are counted before.
    socket.Start(Address::IPv4, 0);
    socket.Stop();
    // The baseline, taken with the socket stopped and the peer's descriptor already open, so any
    // growth later on comes from the cycles.
    const size_t descriptors = CountEntries("/proc/self/fd");
    const size_t threads = CountEntries("/proc/self/task");

    size_t delivered = 0;
    for (int cycle = 0; cycle < 200; ++cycle)
    {
        // Even cycles run on IPv6 and odd ones on IPv4.
        socket.Start(cycle % 2 ? Address::IPv4 : Address::IPv6, 0);
        ASSERT_TRUE(socket.Runned()) << "cycle " << cycle;
        if (cycle % 20 == 0)
        {
            // Sent in ten of the 200 cycles. These are even ones, so an IPv4 sender reaches a
            // dual-stack socket here. The port is read again because each Start may get another.
            peer.SendTo(RTPBytes(96, false, static_cast<uint16_t>(cycle)), socket.GetBindedPort());
            // The sink is never emptied, so the number to wait for grows by one with each
            // delivery.
            ASSERT_TRUE(sink.WaitFor(++delivered)) << "cycle " << cycle;
        }
        socket.Stop();
        ASSERT_FALSE(socket.Runned());
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    // A joined thread may linger in the task list for a moment after the join returns.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return CountEntries("/proc/self/task") == threads; }))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
}

// Start and Stop while another thread sends all the time: while running, the peer gets the
// media; after Stop, not one more datagram, however often the other thread keeps sending.
// Loopback delivers a datagram within sendto, so once a drained peer gets a fence datagram
// from a third socket, anything the stopped socket had sent would be in front of it.
TEST(RTPSocket, StopWhileAnotherThreadSends)
{
    BareUDP peer;
    BareUDP fence;
    RTPSocket socket;
    socket.SetDefaultAddress("127.0.0.1", peer.Port());
    std::atomic<bool> done{false};
    std::atomic<uint64_t> sends{0};
    // Runs through all the cycles below, so its calls to Send meet the socket running, stopped and
    // in between. The count goes up after Send returns and therefore stands for finished calls.
    std::thread sender([&] {
        const uint8_t payload[100] = {};
        RTPPacket packet(payload, sizeof(payload));
        while (!done)
        {
            socket.Send(packet, nullptr);
            sends.fetch_add(1);
        }
    });
    // Takes what is already queued without waiting. It comes to an end because the socket is
    // stopped by then and adds nothing.
    auto drain = [&] {
        while (!peer.Receive(0ms).empty())
        {
        }
    };
    // The next datagram the peer gets after a fence is sent; true when it is the fence.
    auto fenceComesNext = [&] {
        // One byte cannot be mistaken for media, which comes as datagrams of 12 + 100 bytes.
        fence.SendTo({0xFE}, peer.Port());
        const auto next = peer.Receive(Deadline);
        return next == std::vector<uint8_t>{0xFE};
    };
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        socket.Start(Address::DefaultFamily, 0);
        ASSERT_TRUE(socket.Runned());
        EXPECT_FALSE(peer.Receive(Deadline).empty()) << "cycle " << cycle << ": no media while running";
        socket.Stop();
        // Without this, media left from one cycle would satisfy the check in the next, even if
        // that Start had sent nothing.
        drain();
    }
    EXPECT_TRUE(fenceComesNext());
    const uint64_t after_stop = sends.load();
    // Waits for 1000 more finished calls to Send, so the second fence is sent after the other
    // thread has really kept trying on the stopped socket.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return sends.load() >= after_stop + 1000; }));
    EXPECT_TRUE(fenceComesNext()) << "media left the stopped socket";
    // The sender loops until this is set, so it has to come before the join.
    done = true;
    sender.join();
}
