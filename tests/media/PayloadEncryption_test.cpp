/*
 * Runs the encrypting and decrypting media stages as a pair to pin down the wire form, the header
 * bytes the tag protects, the keys that are accepted, and what a stage does when stopped, refused
 * or given a bad size. Packets leaving the encryptor land in a recording sink and are rebuilt by
 * hand before the decryptor sees them, which gives the tests a place to alter them. One test opens
 * the wire form with OpenSSL directly, so that a mistake shared by both stages would still show.
 * The last test changes keys on one thread while another keeps sending.
 */
#include "media/Decryptor.h"
#include "media/Encryptor.h"
#include "tests/media/VideoTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{

// Mixes small and capital hex letters, so a stage that accepted just one case would fail to start
// in nearly all of these tests.
const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";

// The sequence number, timestamp and SSRC have bytes that all differ, so a nonce built in the
// wrong order cannot match by accident. The CSRC entry and the two extension words push the
// payload beyond the 12 fixed bytes, which lets the tests separate the covered part of the header
// from the rest.
Transport::RTPPacket::RTPHeader SampleHeader()
{
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = 96;
    h.marker_ = 1;
    h.sequence_number_ = 0xBEEF;
    h.timestamp_ = 0x11223344;
    h.ssrc_ = 0xA1B2C3D4;
    h.csrc_count_ = 1;
    h.csrc_[0] = 0x55667788;
    h.extension_ = 1;
    h.extension_length_ = 2;
    h.extension_word1_ = 0xCAFEBABE;
    h.extension_word2_ = 42;
    return h;
}

// Decrypts a wire datagram on its own, with nothing of the stages: nonce from the wire's
// SSRC, timestamp and sequence number, the first 12 wire bytes as additional data.
bool IndependentDecrypt(const uint8_t* wire, uint32_t wire_length, uint32_t header_length, std::vector<uint8_t>& plain)
{
    uint8_t key[32];
    // Two digits make one byte: for i = 10 the characters 20 and 21 are "0a", which gives 10.
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(std::stoi(kKey.substr(2 * i, 2), nullptr, 16));
    // With SampleHeader in network byte order this is A1 B2 C3 D4, 11 22 33 44, BE EF, then two
    // zero bytes to fill the 12.
    const uint8_t nonce[12] = {wire[8], wire[9], wire[10], wire[11], wire[4], wire[5],
                               wire[6], wire[7], wire[2], wire[3], 0,       0};
    const uint8_t* payload = wire + header_length;
    const int payload_length = static_cast<int>(wire_length - header_length);
    // The tag takes the last 16 bytes, so a shorter payload would make cipher_length negative.
    if (payload_length < 16)
        return false;
    const int cipher_length = payload_length - 16;
    // The spare 16 bytes keep data() from being null when the ciphertext is empty.
    // EVP_DecryptUpdate takes a null output pointer to mean additional data, not ciphertext.
    plain.assign(static_cast<size_t>(cipher_length) + 16, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int fin = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. The update with a null output feeds the additional data and has to come
    // before the ciphertext. The tag must be set before the final call, which returns 1 only if it
    // matches; the && chain stops at the first step that fails.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, wire, 12) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &len, payload, cipher_length) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(payload + cipher_length)) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Cuts off the spare bytes. The plaintext has been written even when the tag did not match, so
    // a caller must look at the result before using it.
    plain.resize(static_cast<size_t>(cipher_length));
    return ok;
}

// The two stages are not connected to each other: each one feeds its own sink. A test takes a
// packet out of encrypted, changes it if it wants to, and sends it to the decryptor itself.
struct Chain
{
    Crypto::Encryptor encryptor;
    vtest::Sink encrypted;
    Crypto::Decryptor decryptor;
    vtest::Sink decrypted;
    Chain()
    {
        encryptor.SetReceiver(&encrypted);
        decryptor.SetReceiver(&decrypted);
    }
};

TEST(PayloadEncryption, IndependentDecryptionOfTheWireForm)
{
    Chain chain;
    ASSERT_TRUE(chain.encryptor.Start(kKey));
    const auto payload = vtest::Pattern(1210, 7);
    Transport::RTPPacket packet(SampleHeader(), payload.data(), static_cast<uint32_t>(payload.size()));
    chain.encryptor.Send(packet, nullptr);
    ASSERT_EQ(chain.encrypted.Count(), 1u);
    const auto out = chain.encrypted.Packets()[0];
    EXPECT_EQ(out.header, SampleHeader()); // header untouched
    EXPECT_EQ(out.payload.size(), payload.size() + 16);
    // GCM keeps the length of the text, so the first 1210 bytes are the ciphertext and the 16
    // after them the tag. The ciphertext alone is compared, since the longer total would differ
    // from the input anyway.
    EXPECT_NE(std::vector<uint8_t>(out.payload.begin(), out.payload.begin() + 1210), payload);

    Transport::RTPPacket wire_packet(out.header, out.payload.data(), static_cast<uint32_t>(out.payload.size()));
    std::vector<uint8_t> wire(32768);
    uint32_t wire_length = 0;
    ASSERT_TRUE(wire_packet.Serialize(wire.data(), static_cast<uint32_t>(wire.size()), &wire_length));
    const uint32_t header_length = wire_length - static_cast<uint32_t>(out.payload.size());
    // 12 fixed bytes, 4 for the one CSRC, and 12 for the extension: its 4-byte head plus two
    // words. That makes 28.
    EXPECT_EQ(header_length, 12u + 4u + 12u);
    // Version 2 in the top bits, the extension bit, and a CSRC count of 1: 0x91.
    EXPECT_EQ(wire[0], 0x80 | 0x10 | 1);
    // The marker bit above the 7-bit payload type: 0xE0.
    EXPECT_EQ(wire[1], 0x80 | 96);

    std::vector<uint8_t> plain;
    ASSERT_TRUE(IndependentDecrypt(wire.data(), wire_length, header_length, plain));
    EXPECT_EQ(plain, payload);

    // The CSRC list and the header extension are not covered: changing them still decrypts.
    wire[12] ^= 0xFF;                     // CSRC
    wire[header_length - 1] ^= 0xFF;      // extension word 2
    ASSERT_TRUE(IndependentDecrypt(wire.data(), wire_length, header_length, plain));
    EXPECT_EQ(plain, payload);
}

TEST(PayloadEncryption, RoundTripThroughBothStagesAndEdgeSizes)
{
    Chain chain;
    ASSERT_TRUE(chain.encryptor.Start(kKey));
    ASSERT_TRUE(chain.decryptor.Start(kKey));
    // Size 0 is a valid packet that becomes a bare 16-byte tag, and 1 and 16 lie below and at the
    // AES block size.
    for (uint32_t size : {0u, 1u, 16u, 1209u, 1210u, 65536u})
    {
        // Emptying both sinks lets the checks below use a count of 1 and index 0 for each size.
        chain.encrypted.Clear();
        chain.decrypted.Clear();
        const auto payload = vtest::Pattern(size, size);
        Transport::RTPPacket packet(SampleHeader(), payload.data(), size);
        chain.encryptor.Send(packet, nullptr);
        ASSERT_EQ(chain.encrypted.Count(), 1u) << size;
        const auto enc = chain.encrypted.Packets()[0];
        ASSERT_EQ(enc.payload.size(), size + 16u);
        Transport::RTPPacket received(enc.header, enc.payload.data(), static_cast<uint32_t>(enc.payload.size()));
        chain.decryptor.Send(received, nullptr);
        ASSERT_EQ(chain.decrypted.Count(), 1u) << size;
        EXPECT_EQ(chain.decrypted.Packets()[0].payload, payload) << size;
        EXPECT_EQ(chain.decrypted.Packets()[0].header, SampleHeader());
    }
}

TEST(PayloadEncryption, EveryFixedHeaderBitIsAuthenticated)
{
    Chain chain;
    ASSERT_TRUE(chain.encryptor.Start(kKey));
    ASSERT_TRUE(chain.decryptor.Start(kKey));
    const auto payload = vtest::Pattern(300, 3);
    Transport::RTPPacket packet(SampleHeader(), payload.data(), 300);
    chain.encryptor.Send(packet, nullptr);
    const auto enc = chain.encrypted.Packets().at(0);
    Transport::RTPPacket encrypted(enc.header, enc.payload.data(), static_cast<uint32_t>(enc.payload.size()));
    std::vector<uint8_t> wire(32768);
    uint32_t wire_length = 0;
    ASSERT_TRUE(encrypted.Serialize(wire.data(), static_cast<uint32_t>(wire.size()), &wire_length));

    // One capture spans all the flips and the untouched packet, since the log text is checked just
    // once, after them.
    testing::internal::CaptureStderr();
    // 96 flips in all, each made on a fresh copy so that exactly one bit is wrong. A flip in bytes
    // 2 to 11 changes both the nonce and the additional data; one in bytes 0 or 1 changes the
    // additional data but not the nonce.
    for (int byte = 0; byte < 12; ++byte)
        for (int bit = 0; bit < 8; ++bit)
        {
            std::vector<uint8_t> tampered(wire.begin(), wire.begin() + wire_length);
            tampered[byte] ^= static_cast<uint8_t>(1u << bit);
            Transport::RTPPacket parsed;
            if (!parsed.Parse(tampered.data(), wire_length))
                continue; // refused by the parser (version bits, a header that no longer fits)
            chain.decryptor.Send(parsed, nullptr);
            EXPECT_EQ(chain.decrypted.Count(), 0u) << "byte " << byte << " bit " << bit;
        }
    // The untouched packet still passes, so the failures above are the tag's.
    Transport::RTPPacket parsed;
    ASSERT_TRUE(parsed.Parse(wire.data(), wire_length));
    chain.decryptor.Send(parsed, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chain.decrypted.Count(), 1u);
    EXPECT_EQ(chain.decrypted.Packets()[0].payload, payload);
    EXPECT_NE(err.find("Decryptor: GCM tag verify failed"), std::string::npos);
    // No exact number can be asked for here, because flips that the parser refuses do not reach
    // the decryptor.
    EXPECT_GT(chain.decryptor.GetDropped(), 0u);

    // Header fields changed in the record (as a relay might): each fails the tag.
    using H = Transport::RTPPacket::RTPHeader;
    // These alter the parsed header instead of wire bytes, so the parser cannot turn them away
    // first and the decryptor has to notice each one.
    const std::vector<std::function<void(H&)>> changes = {
        [](H& h) { h.sequence_number_++; }, [](H& h) { h.timestamp_++; },     [](H& h) { h.ssrc_++; },
        [](H& h) { h.payload_type_ = 111; }, [](H& h) { h.marker_ = 0; },      [](H& h) { h.padding_ = 1; },
        [](H& h) { h.extension_ = 0; },      [](H& h) { h.csrc_count_ = 2; },
    };
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < changes.size(); ++i)
    {
        // Starts from the good header each time, so that changes do not pile up and each is tested
        // alone.
        H h = enc.header;
        changes[i](h);
        Transport::RTPPacket changed(h, enc.payload.data(), static_cast<uint32_t>(enc.payload.size()));
        chain.decryptor.Send(changed, nullptr);
        // The count of 1 is the untouched packet from above; a changed packet that got through
        // would make it 2.
        EXPECT_EQ(chain.decrypted.Count(), 1u) << "change " << i;
    }
    // ... while the CSRC list and the extension words are not covered.
    H h = enc.header;
    h.csrc_[0] = 1;
    h.extension_word1_ = 2;
    h.extension_word2_ = 3;
    Transport::RTPPacket changed(h, enc.payload.data(), static_cast<uint32_t>(enc.payload.size()));
    chain.decryptor.Send(changed, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(chain.decrypted.Count(), 2u);
}

TEST(PayloadEncryption, KeyTextMustBe64HexDigits)
{
    struct Case
    {
        std::string key;
        bool ok;
    };
    const std::string good = kKey;
    std::string bad_pair = good;
    // Character 20 is the first digit of byte 10, while character 63 below is the second digit of
    // the last byte. Between them the two keys check both halves of a pair and the very end of the
    // text.
    bad_pair[20] = 'g';
    std::string bad_last = good;
    bad_last[63] = ' ';
    // The "0x" case has the right length, but a lenient strtol-style conversion would read that
    // pair as 0 and accept the key.
    const std::vector<Case> cases = {
        {good, true},
        {std::string(64, 'F'), true},
        {good.substr(0, 63), false},
        {good + "0", false},
        {"", false},
        {bad_pair, false},
        {bad_last, false},
        {std::string(64, '0').replace(10, 2, "0x"), false},
    };
    for (const Case& c : cases)
    {
        // A new capture and a new chain for each case, so a message left by an earlier key cannot
        // satisfy the check.
        tqtest::LogCapture errors("Error");
        Chain chain;
        EXPECT_EQ(chain.encryptor.Start(c.key), c.ok) << c.key;
        EXPECT_EQ(chain.decryptor.Start(c.key), c.ok) << c.key;
        EXPECT_EQ(chain.encryptor.Started(), c.ok);
        EXPECT_EQ(chain.decryptor.Started(), c.ok);
        if (!c.ok)
        {
            EXPECT_TRUE(errors.Contains("Encryptor::Start hex_to_bytes error"));
        }
        // Searching for the first 16 characters, not the whole key, also catches a log line that
        // shows a shortened key.
        if (c.key.size() > 16)
        {
            for (const auto& line : errors.Lines())
                EXPECT_EQ(line.find(c.key.substr(0, 16)), std::string::npos) << "key material logged: " << line;
        }

        // A refused stage never passes media on in the clear.
        const auto payload = vtest::Pattern(100, 1);
        Transport::RTPPacket packet(SampleHeader(), payload.data(), 100);
        testing::internal::CaptureStderr();
        chain.encryptor.Send(packet, nullptr);
        chain.decryptor.Send(packet, nullptr);
        testing::internal::GetCapturedStderr();
        // A good key makes the 100 bytes into 116. After a refused key neither stage forwards
        // anything, unlike a stage that was not started at all, which passes packets through.
        if (c.ok)
        {
            ASSERT_EQ(chain.encrypted.Count(), 1u);
            EXPECT_NE(chain.encrypted.Packets()[0].payload.size(), 100u);
        }
        else
        {
            EXPECT_EQ(chain.encrypted.Count(), 0u);
            EXPECT_EQ(chain.decrypted.Count(), 0u);
        }
    }
}

TEST(PayloadEncryption, AWrongKeyFailsTheTag)
{
    Chain chain;
    ASSERT_TRUE(chain.encryptor.Start(kKey));
    std::string other = kKey;
    // Still valid hex, so Start succeeds: the first key byte becomes 0x10 instead of 0x00, and the
    // mismatch shows only when the tag is checked.
    other[0] = '1';
    ASSERT_TRUE(chain.decryptor.Start(other));
    const auto payload = vtest::Pattern(200, 9);
    Transport::RTPPacket packet(SampleHeader(), payload.data(), 200);
    chain.encryptor.Send(packet, nullptr);
    const auto enc = chain.encrypted.Packets().at(0);
    Transport::RTPPacket received(enc.header, enc.payload.data(), static_cast<uint32_t>(enc.payload.size()));
    testing::internal::CaptureStderr();
    chain.decryptor.Send(received, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chain.decrypted.Count(), 0u);
    EXPECT_NE(err.find("Decryptor: GCM tag verify failed"), std::string::npos);
}

TEST(PayloadEncryption, StoppedStagesPassThroughByteForByte)
{
    Chain chain;
    const auto payload = vtest::Pattern(77, 5);
    Transport::RTPPacket packet(SampleHeader(), payload.data(), 77);
    chain.encryptor.Send(packet, nullptr);
    chain.decryptor.Send(packet, nullptr);
    ASSERT_EQ(chain.encrypted.Count(), 1u);
    ASSERT_EQ(chain.decrypted.Count(), 1u);
    EXPECT_EQ(chain.encrypted.Packets()[0].payload, payload);
    EXPECT_EQ(chain.decrypted.Packets()[0].payload, payload);

    // Start then Stop: back to pass-through.
    ASSERT_TRUE(chain.encryptor.Start(kKey));
    chain.encryptor.Stop();
    EXPECT_FALSE(chain.encryptor.Started());
    chain.encryptor.Send(packet, nullptr);
    // The sink still holds the packet from before Start, so the newest one is taken with back().
    EXPECT_EQ(chain.encrypted.Packets().back().payload, payload);

    // Without a receiver nothing happens.
    Crypto::Encryptor lonely;
    ASSERT_TRUE(lonely.Start(kKey));
    lonely.Send(packet, nullptr);
    EXPECT_EQ(lonely.GetDropped(), 1u);
}

TEST(PayloadEncryption, SizeLimitsAndShortPackets)
{
    Chain chain;
    ASSERT_TRUE(chain.encryptor.Start(kKey));
    ASSERT_TRUE(chain.decryptor.Start(kKey));
    // One byte longer than the largest payload that is accepted, so the same buffer can back all
    // the packets in this test.
    std::vector<uint8_t> big(1048561, 0x5A);

    Transport::RTPPacket fits(SampleHeader(), big.data(), 1048560);
    chain.encryptor.Send(fits, nullptr);
    ASSERT_EQ(chain.encrypted.Count(), 1u);
    // 1048560 + 16 = 1048576, so the limit applies to the output with its tag; one more payload
    // byte would need 1048577.
    EXPECT_EQ(chain.encrypted.Packets()[0].payload.size(), 1048576u);

    tqtest::LogCapture errors("Error");
    Transport::RTPPacket too_big(SampleHeader(), big.data(), 1048561);
    chain.encryptor.Send(too_big, nullptr);
    EXPECT_EQ(chain.encrypted.Count(), 1u);
    EXPECT_TRUE(errors.Contains("Encryptor: payload too large for buffer: 1048561"));

    // Fewer than 16 bytes cannot hold a tag.
    testing::internal::CaptureStderr();
    // 15 is the longest length that is refused; 16 bytes are a tag over an empty payload, which
    // the round trip test accepts.
    for (uint32_t n : {0u, 1u, 15u})
    {
        Transport::RTPPacket short_packet(SampleHeader(), big.data(), n);
        chain.decryptor.Send(short_packet, nullptr);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chain.decrypted.Count(), 0u);
    EXPECT_EQ(chain.decryptor.GetDropped(), 3u);
    // The one line that gets through names size 0, the first packet sent.
    EXPECT_NE(err.find("Decryptor: payload too small (0)"), std::string::npos);
    // Paced: one line, not one per packet.
    EXPECT_EQ(err.find("payload too small", err.find("payload too small") + 1), std::string::npos);
}

// Key changes and stops from another thread while packets flow: no packet is ever passed on
// in the clear after the first Start, and the run is clean under ThreadSanitizer.
TEST(PayloadEncryption, KeyChangesRacingSend)
{
    Crypto::Encryptor encryptor;
    std::atomic<uint64_t> clear{0};
    std::atomic<uint64_t> total{0};
    const auto payload = vtest::Pattern(1210, 11);
    // Stands in for the network and runs on the sending thread, so its counters are atomic. It
    // counts what arrives and how much of it is the plain payload.
    struct Check : Transport::ISocket
    {
        const std::vector<uint8_t>* plain;
        std::atomic<uint64_t>* clear;
        std::atomic<uint64_t>* total;
        void Send(const Transport::IPacket& p, const Transport::Address*) override
        {
            const auto& rtp = static_cast<const Transport::RTPPacket&>(p);
            total->fetch_add(1);
            // The length goes first, so the comparison cannot read beyond a shorter payload. An
            // encrypted packet has 1226 bytes and already differs here.
            if (rtp.payload_length_ == plain->size() &&
                std::equal(plain->begin(), plain->end(), rtp.payload_))
                clear->fetch_add(1);
        }
    } check;
    check.plain = &payload;
    check.clear = &clear;
    check.total = &total;
    encryptor.SetReceiver(&check);
    // Must succeed before the sender thread exists: a stage that was never started passes packets
    // through, and they would be counted as clear.
    ASSERT_TRUE(encryptor.Start(kKey));

    std::atomic<bool> done{false};
    std::thread sender([&] {
        Transport::RTPPacket packet(SampleHeader(), payload.data(), 1210);
        while (!done.load())
            encryptor.Send(packet, nullptr);
    });
    // Runs at least 200 key changes and goes on until 500 packets have arrived, so a slow sender
    // cannot leave the race untested. Rounds 2, 5, 8 and so on offer a key that is refused.
    for (int i = 0; i < 200 || total.load() < 500; ++i)
    {
        encryptor.Start(i % 3 == 2 ? std::string("bad") : kKey);
        std::this_thread::yield();
    }
    // The loop can end on a refused key, so a good one is set again before the next part.
    ASSERT_TRUE(encryptor.Start(kKey));
    EXPECT_EQ(clear.load(), 0u);
    EXPECT_GE(total.load(), 500u);

    // Stop and Start from another thread: pass-through and encryption alternate cleanly.
    const uint64_t before = total.load();
    // From here a stopped encryptor hands on plain packets by design, so clear is no longer
    // checked. The loop waits for 500 further packets.
    for (int i = 0; i < 100 || total.load() < before + 500; ++i)
    {
        if (i % 2)
            encryptor.Stop();
        else
            encryptor.Start(kKey);
        std::this_thread::yield();
    }
    // The sender uses the encryptor, the payload and done by reference, so it has to be joined
    // before they go out of scope.
    done.store(true);
    sender.join();
}

} // namespace
