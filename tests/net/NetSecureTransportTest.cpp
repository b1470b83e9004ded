// Encrypted and compressed connections through the hosts' own NetSecurity and
// NetHuffmanCompressor: the key exchange gives both ends the same packet key, traffic
// flows encrypted both ways, a changed bit drops the datagram, a client encrypts only to a
// server that offers a key, compression and encryption work together under loss, and a
// key pair that never passes its self-test leaves encryption off.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <random>

#include "NetTestSupport.h"
#include "support/TestUtil.h"
#include "kernel/Log.h"
#include "net/BigNum.h"
#include "net/NetCipher.h"
#include "net/NetHuffmanTables.h"
#include "net/NetKeyPair.h"
#include "net/NetPacket.h"
#include "net/NetSecurity.h"

namespace zel {
namespace {

using test::FindCommand;
using test::HostPair;
using test::ShimSocketLayer;

using Datagrams = std::vector<std::vector<u8>>;

// Splits what the two hosts of a pair send by their sockets.
struct Recorder {
    Recorder(ShimSocketLayer& shim, const HostPair& pair)
    {
        const NetSocketHandle serverSocket = pair.server.socket;
        shim.tap = [this, serverSocket](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
            (from == serverSocket ? fromServer : fromClient).push_back(bytes);
        };
    }
    Datagrams fromServer;
    Datagrams fromClient;
};

bool AnyFlagged(const Datagrams& datagrams, u8 flags)
{
    return std::any_of(datagrams.begin(), datagrams.end(), [&](const std::vector<u8>& d) {
        return d.size() >= NET_HEADER_SIZE && (d[1] & flags) == flags;
    });
}

bool AllZero(const std::vector<u8>& bytes, u32 from, u32 to)
{
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](u8 b) { return b == 0; });
}

NetPacket* ReliablePacket(const std::vector<u8>& bytes)
{
    return NetPacket::Create(bytes.data(), static_cast<u16>(bytes.size()), NET_PACKET_FLAG_RELIABLE);
}

TEST(NetSecurityTest, KeyFieldsAreWireBytesAndKeyBlocksOpenToTheDrawnWords)
{
    NetSecurity security;
    u32 word = 0;
    u8 modulus[NET_KEY_MODULUS_SIZE];
    u8 primes[2][NET_KEY_PRIME_SIZE];
    ASSERT_TRUE(security.GenerateKeyPair(word, modulus, primes[0], primes[1]));
    EXPECT_GE(word, 65537u);
    EXPECT_EQ(word & 1u, 1u);
    BigNum128 p;
    BigNum128 q;
    for (u32 i = 0; i < 4; ++i) {
        p.w[i] = u32(primes[0][4 * i]) | u32(primes[0][4 * i + 1]) << 8 | u32(primes[0][4 * i + 2]) << 16 |
                 u32(primes[0][4 * i + 3]) << 24;
        q.w[i] = u32(primes[1][4 * i]) | u32(primes[1][4 * i + 1]) << 8 | u32(primes[1][4 * i + 2]) << 16 |
                 u32(primes[1][4 * i + 3]) << 24;
    }
    EXPECT_NE(primes[0][15] & 0x80, 0);
    EXPECT_NE(primes[1][15] & 0x80, 0);
    EXPECT_TRUE(p < q); // the smaller first
    const BigNum256 n = Mul(p, q);
    for (u32 i = 0; i < NET_KEY_MODULUS_SIZE; ++i)
        ASSERT_EQ(modulus[i], static_cast<u8>(n.w[i / 4] >> (8 * (i % 4)))) << i;

    // Every block opens to the words drawn for it (the draw stays below the modulus),
    // and no two blocks are alike.
    std::vector<std::vector<u8>> blocks;
    for (u32 round = 0; round < 32; ++round) {
        u32 drawn[NET_PACKET_KEY_WORDS];
        u32 opened[NET_PACKET_KEY_WORDS];
        u8 block[NET_KEY_BLOCK_SIZE];
        ASSERT_TRUE(security.MakeKeyBlock(word, modulus, drawn, block));
        ASSERT_TRUE(security.OpenKeyBlock(primes[0], primes[1], block, opened));
        ASSERT_EQ(std::memcmp(drawn, opened, sizeof(drawn)), 0) << round;
        blocks.emplace_back(block, block + NET_KEY_BLOCK_SIZE);
    }
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end());
}

TEST(NetSecureTransport, EncryptedServerGivesBothEndsTheKeyAndTrafficFlowsEncryptedBothWays)
{
    ShimSocketLayer shim;
    HostPair pair;
    Recorder wire(shim, pair);
    ASSERT_TRUE(pair.server.EnableEncryption());
    EXPECT_TRUE(pair.server.encryptionEnabled && pair.server.keyGenerated);
    EXPECT_FALSE(pair.client.encryptionEnabled);
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(pair.clientPeer->packetKeyOn);
    ASSERT_TRUE(pair.serverPeer->packetKeyOn);
    EXPECT_EQ(std::memcmp(pair.clientPeer->packetKey, pair.serverPeer->packetKey, sizeof(pair.clientPeer->packetKey)),
              0);

    // On the wire: the offered key is the server's, and the key block opens with the
    // server's primes to words that, XORed with the echoed challenge digest, are the key.
    const std::vector<u8> verify = FindCommand(wire.fromServer, NET_CMD_VERIFY_CONNECT);
    ASSERT_EQ(verify.size(), NET_COMMAND_SIZES[NET_CMD_VERIFY_CONNECT]);
    const u32 offeredWord = u32(verify[30]) | u32(verify[31]) << 8 | u32(verify[32]) << 16 | u32(verify[33]) << 24;
    EXPECT_EQ(offeredWord, pair.server.publicKeyWord);
    EXPECT_EQ(std::memcmp(verify.data() + 34, pair.server.publicKeyModulus, NET_KEY_MODULUS_SIZE), 0);
    const std::vector<u8> confirm = FindCommand(wire.fromClient, NET_CMD_CONFIRM_CONNECT);
    ASSERT_EQ(confirm.size(), NET_COMMAND_SIZES[NET_CMD_CONFIRM_CONNECT]);
    EXPECT_TRUE(std::equal(verify.begin() + 66, verify.begin() + 82, confirm.begin() + 4));
    u32 words[NET_PACKET_KEY_WORDS];
    NetSecurity security;
    ASSERT_TRUE(security.OpenKeyBlock(pair.server.keyPrimes[0], pair.server.keyPrimes[1], confirm.data() + 20, words));
    for (u32 i = 0; i < NET_PACKET_KEY_WORDS; ++i)
        EXPECT_EQ(words[i] ^ confirm[4 + i], pair.clientPeer->packetKey[i]) << i;

    const std::vector<u8> up = {'u', 'p', 1, 2, 3};
    const std::vector<u8> down(300, 0x5A);
    wire.fromServer.clear();
    wire.fromClient.clear();
    ASSERT_TRUE(pair.clientPeer->Send(0, ReliablePacket(up)));
    ASSERT_TRUE(pair.serverPeer->Send(2, ReliablePacket(down)));
    ASSERT_TRUE(pair.PumpUntil(
        [&] { return !pair.Received(pair.serverEvents, 0).empty() && !pair.Received(pair.clientEvents, 2).empty(); }));
    EXPECT_EQ(pair.Received(pair.serverEvents, 0), Datagrams{up});
    EXPECT_EQ(pair.Received(pair.clientEvents, 2), Datagrams{down});
    // Between Connected ends nothing goes in clear, and the payloads never show.
    for (const Datagrams* list : {&wire.fromServer, &wire.fromClient}) {
        ASSERT_FALSE(list->empty());
        for (const std::vector<u8>& d : *list) {
            EXPECT_NE(d[1] & NET_HEADER_FLAG_ENCRYPTED, 0);
            EXPECT_EQ(std::search(d.begin(), d.end(), up.begin(), up.end()), d.end());
            EXPECT_EQ(std::search(d.begin(), d.end(), down.begin(), down.begin() + 16), d.end());
        }
    }
}

TEST(NetSecureTransport, ChangedBitFailsTheChecksumAndTheDatagramIsDropped)
{
    ShimSocketLayer shim;
    HostPair pair;
    ASSERT_TRUE(pair.server.EnableEncryption());
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(pair.serverPeer->packetKeyOn);

    // Hold back the client's next encrypted datagram.
    Datagrams held;
    bool holding = true;
    const NetSocketHandle clientSocket = pair.client.socket;
    shim.filter = [&](NetSocketHandle from, const NetAddress&, const std::vector<u8>& bytes) {
        if (holding && from == clientSocket && (bytes[1] & NET_HEADER_FLAG_ENCRYPTED)) {
            held.push_back(bytes);
            return false;
        }
        return true;
    };
    const std::vector<u8> data = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'o', 'r', 'd', 'e', 'r', 's'};
    ASSERT_TRUE(pair.clientPeer->Send(1, ReliablePacket(data)));
    pair.clock.Advance(10);
    test::ServiceAll(pair.client, pair.clientEvents);
    holding = false;
    ASSERT_EQ(held.size(), 1u);
    const std::vector<u8> original = held[0];
    const u32 length = static_cast<u32>(original.size());
    ASSERT_GE(length, NET_HEADER_SIZE + 16);

    const NetAddress server = test::AddressOf(pair.server);
    const auto changedBit = [&](u32 bit) {
        std::vector<u8> changed = original;
        changed[bit / 8] ^= static_cast<u8>(1u << (bit % 8));
        return changed;
    };
    const auto passesChecksum = [&](const std::vector<u8>& datagram) {
        std::vector<u8> payload(datagram.begin() + NET_HEADER_SIZE, datagram.end());
        u32 payloadLength = 0;
        return NetCipher::Decrypt(payload.data(), static_cast<u32>(payload.size()), payload.data(),
                                  static_cast<u32>(payload.size()), payloadLength, pair.serverPeer->packetKey);
    };
    // Bits in the checksum's block, the pad byte, the middle and the last byte. The wire
    // format's checksum (a 16-bit running state summed into 32 bits) misses about one in a
    // thousand changes of a block past the first, as the envelope's random bytes fall:
    // where the chosen bit is such a miss, the next bit the checksum catches is changed.
    for (const u32 first : {NET_HEADER_SIZE * 8 + 0, NET_HEADER_SIZE * 8 + 5 * 8 + 1, length * 4 + 3, length * 8 - 8}) {
        u32 bit = first;
        while (bit < first + 8 && passesChecksum(changedBit(bit)))
            ++bit;
        ASSERT_LT(bit, first + 8) << "no change of the 8 bits from " << first << " fails the checksum";
        const std::vector<u8> changed = changedBit(bit);
        const u32 incomingBefore = pair.serverPeer->incomingDataTotal;
        ASSERT_TRUE(test::SendFromHost(pair.client, server, changed));
        test::ServiceAll(pair.server, pair.serverEvents);
        EXPECT_EQ(pair.serverPeer->incomingDataTotal, incomingBefore) << bit; // dropped before its commands
        EXPECT_TRUE(pair.Received(pair.serverEvents, 1).empty()) << bit;
        EXPECT_EQ(pair.serverPeer->state, NET_PEER_CONNECTED);
    }
    // The datagram as sent still gets through.
    ASSERT_TRUE(test::SendFromHost(pair.client, server, original));
    test::ServiceAll(pair.server, pair.serverEvents);
    EXPECT_EQ(pair.Received(pair.serverEvents, 1), Datagrams{data});
}

struct KeyOfferCase {
    const char* name;
    bool serverEncrypts;
    bool clientEncrypts;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const KeyOfferCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetSecureKeyOfferTest : public ::testing::TestWithParam<KeyOfferCase> {};

// The client's own encryption setting never matters: it encrypts exactly when the server
// offers a key.
TEST_P(NetSecureKeyOfferTest, ClientEncryptsOnlyWhenTheServerOffersAKey)
{
    const KeyOfferCase& c = GetParam();
    ShimSocketLayer shim;
    HostPair pair;
    Recorder wire(shim, pair);
    if (c.serverEncrypts) {
        ASSERT_TRUE(pair.server.EnableEncryption());
    }
    if (c.clientEncrypts) {
        ASSERT_TRUE(pair.client.EnableEncryption());
    }
    ASSERT_TRUE(pair.Connect());
    const std::vector<u8> data(40, 7);
    ASSERT_TRUE(pair.clientPeer->Send(0, ReliablePacket(data)));
    ASSERT_TRUE(pair.serverPeer->Send(0, ReliablePacket(data)));
    ASSERT_TRUE(pair.PumpUntil(
        [&] { return !pair.Received(pair.serverEvents, 0).empty() && !pair.Received(pair.clientEvents, 0).empty(); }));

    EXPECT_EQ(pair.clientPeer->packetKeyOn, c.serverEncrypts);
    EXPECT_EQ(pair.serverPeer->packetKeyOn, c.serverEncrypts);
    EXPECT_EQ(AnyFlagged(wire.fromClient, NET_HEADER_FLAG_ENCRYPTED), c.serverEncrypts);
    EXPECT_EQ(AnyFlagged(wire.fromServer, NET_HEADER_FLAG_ENCRYPTED), c.serverEncrypts);
    const std::vector<u8> verify = FindCommand(wire.fromServer, NET_CMD_VERIFY_CONNECT);
    const std::vector<u8> confirm = FindCommand(wire.fromClient, NET_CMD_CONFIRM_CONNECT);
    ASSERT_FALSE(verify.empty());
    ASSERT_FALSE(confirm.empty());
    EXPECT_EQ(AllZero(verify, 30, 66), !c.serverEncrypts);
    EXPECT_EQ(AllZero(confirm, 20, 52), !c.serverEncrypts);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetSecureKeyOfferTest,
                         ::testing::Values(KeyOfferCase{"ServerOnly", true, false},
                                           KeyOfferCase{"ClientOnly", false, true},
                                           KeyOfferCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetSecureTransport, CompressedAndEncryptedTrafficFlowsTogetherUnderLoss)
{
    ShimSocketLayer shim;
    shim.dropEvery = 5;
    HostPair pair;
    Recorder wire(shim, pair);
    // As the game does: each end decodes with the table of the direction it receives.
    ASSERT_TRUE(pair.server.SetHuffmanFrequencies(NET_CLIENT_TO_SERVER_FREQUENCIES, NET_SERVER_TO_CLIENT_FREQUENCIES));
    ASSERT_TRUE(pair.client.SetHuffmanFrequencies(NET_SERVER_TO_CLIENT_FREQUENCIES, NET_CLIENT_TO_SERVER_FREQUENCIES));
    ASSERT_TRUE(pair.server.EnableEncryption());
    ASSERT_TRUE(pair.Connect());
    ASSERT_TRUE(pair.clientPeer->packetKeyOn);
    EXPECT_EQ(std::memcmp(pair.clientPeer->packetKey, pair.serverPeer->packetKey, sizeof(pair.clientPeer->packetKey)),
              0);

    std::mt19937 rng(7);
    Datagrams up;
    Datagrams down;
    for (u32 i = 0; i < 40; ++i) {
        // Mostly zeros, like game state: these compress.
        std::vector<u8> payload(10 + rng() % 200);
        for (u8& b : payload)
            b = rng() % 4 == 0 ? static_cast<u8>(rng() % 8) : 0;
        up.push_back(payload);
        ASSERT_TRUE(pair.clientPeer->Send(0, ReliablePacket(payload)));
        std::reverse(payload.begin(), payload.end());
        down.push_back(payload);
        ASSERT_TRUE(pair.serverPeer->Send(1, ReliablePacket(payload)));
    }
    std::vector<u8> big(5000); // random: fragments, encrypted but sent uncompressed
    for (u8& b : big)
        b = static_cast<u8>(rng());
    ASSERT_TRUE(pair.serverPeer->Send(2, ReliablePacket(big)));
    ASSERT_TRUE(pair.PumpUntil(
        [&] {
            return pair.Received(pair.serverEvents, 0).size() == up.size() &&
                   pair.Received(pair.clientEvents, 1).size() == down.size() &&
                   !pair.Received(pair.clientEvents, 2).empty();
        },
        6000));
    EXPECT_EQ(pair.Received(pair.serverEvents, 0), up);
    EXPECT_EQ(pair.Received(pair.clientEvents, 1), down);
    EXPECT_EQ(pair.Received(pair.clientEvents, 2), Datagrams{big});

    const u8 both = NET_HEADER_FLAG_COMPRESSED | NET_HEADER_FLAG_ENCRYPTED;
    EXPECT_TRUE(AnyFlagged(wire.fromClient, both));
    EXPECT_TRUE(AnyFlagged(wire.fromServer, both));
    // The handshake goes compressed but in clear.
    EXPECT_TRUE(std::any_of(wire.fromClient.begin(), wire.fromClient.end(), [](const std::vector<u8>& d) {
        return (d[1] & both) == NET_HEADER_FLAG_COMPRESSED;
    }));
    for (const NetHost* host : {&pair.server, &pair.client}) {
        EXPECT_GT(host->incomingCompressedTotal, 0u);
        EXPECT_GT(host->outgoingCompressedTotal, 0u);
        EXPECT_LT(host->minIncomingRatio, 1.0f);
    }
}

// Fails its first failures generations, then generates for real.
class FlakyKeyGenerator : public NetSecurity {
public:
    explicit FlakyKeyGenerator(u32 failures_) : failures(failures_) {}
    bool GenerateKeyPair(u32& publicWord, u8 modulus[NET_KEY_MODULUS_SIZE], u8 primeP[NET_KEY_PRIME_SIZE],
                         u8 primeQ[NET_KEY_PRIME_SIZE]) override
    {
        return ++calls > failures && NetSecurity::GenerateKeyPair(publicWord, modulus, primeP, primeQ);
    }
    u32 failures;
    u32 calls = 0;
};

TEST(NetSecureTransport, KeyPairIsGeneratedAgainAndEncryptionStaysOffWhenItNeverPasses)
{
    for (const u32 failures : {0u, NET_KEY_GENERATE_ATTEMPTS - 1, NET_KEY_GENERATE_ATTEMPTS}) {
        SCOPED_TRACE(failures);
        const bool passes = failures < NET_KEY_GENERATE_ATTEMPTS;
        ShimSocketLayer shim;
        HostPair pair;
        Recorder wire(shim, pair);
        FlakyKeyGenerator generator(failures);
        pair.server.SetCipher(&generator);
        test::LogCapture log;
        EXPECT_EQ(pair.server.EnableEncryption(), passes);
        EXPECT_EQ(generator.calls, passes ? failures + 1 : NET_KEY_GENERATE_ATTEMPTS);
        EXPECT_EQ(pair.server.encryptionEnabled, passes);
        EXPECT_EQ(pair.server.keyGenerated, passes);
        EXPECT_EQ(log.Contains(LOG_ERROR, "NetHost::EnableEncryption: no key pair passed its self-test"), !passes);
        if (passes)
            continue;
        EXPECT_EQ(pair.server.publicKeyWord, 0u);
        // Clients connect in clear.
        ASSERT_TRUE(pair.Connect());
        EXPECT_FALSE(pair.clientPeer->packetKeyOn);
        EXPECT_FALSE(pair.serverPeer->packetKeyOn);
        const std::vector<u8> verify = FindCommand(wire.fromServer, NET_CMD_VERIFY_CONNECT);
        ASSERT_FALSE(verify.empty());
        EXPECT_TRUE(AllZero(verify, 30, 66));
    }

    // A host whose cipher was switched off cannot encrypt either.
    test::FakeClock clock;
    NetHost host;
    host.SetCipher(nullptr);
    test::LogCapture log;
    EXPECT_FALSE(host.EnableEncryption());
    EXPECT_FALSE(host.encryptionEnabled);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "NetHost::EnableEncryption: no packet cipher"));
}

} // namespace
} // namespace zel
