// The connection handshake of NetHost: Connect from the client, VerifyConnect from the
// server with its challenge (and public key when encryption is on), ConfirmConnect from
// the client with the echoed challenge digest, the password digest and the key block, and
// the server's acknowledgement of the last. Every unpredictable value (session numbers,
// challenges) comes from the operating system's generator.
#include <cstring>

#include "kernel/CVar.h"
#include "net/MD5.h"
#include "net/NetHost.h"
#include "net/NetPayloadCodec.h"
#include "net/NetWire.h"
#include "net/SecureRandom.h"

namespace zel {

namespace {

u32 Clamp32(u32 value, u32 low, u32 high)
{
    return value < low ? low : (value > high ? high : value);
}

// Compares two digests in time independent of where they differ.
bool DigestsEqual(const u8* a, const u8* b)
{
    u8 difference = 0;
    for (u32 i = 0; i < NET_DIGEST_SIZE; ++i)
        difference |= static_cast<u8>(a[i] ^ b[i]);
    return difference == 0;
}

void SetPacketKey(NetPeer* peer, const u32 words[NET_PACKET_KEY_WORDS], const u8 digest[NET_DIGEST_SIZE])
{
    for (u32 i = 0; i < NET_PACKET_KEY_WORDS; ++i)
        peer->packetKey[i] = words[i] ^ static_cast<u32>(digest[i]);
    peer->packetKeyOn = true;
}

// A connection that holds a slot without being in use: half-open, or being hung up on.
bool IsUnsettled(const NetPeer& peer)
{
    return peer.state == NET_PEER_ACKNOWLEDGING_CONNECT || peer.state == NET_PEER_DISCONNECTING;
}

u32 UnsettledSince(const NetPeer& peer)
{
    return peer.state == NET_PEER_DISCONNECTING ? peer.disconnectTime : peer.connectTime;
}

} // namespace

void NetHost::ComputeChallengeDigest(const NetPeer* peer, u8 digest[NET_DIGEST_SIZE]) const
{
    u8 message[4 + 2 + NET_CHALLENGE_SIZE];
    NetWriteU32LE(message, peer->address.host); // the address's bytes in network order
    NetWriteU16LE(message + 4, peer->address.port);
    std::memcpy(message + 6, peer->challenge, NET_CHALLENGE_SIZE);
    MD5::Digest(message, sizeof(message), digest);
}

void NetHost::ComputePasswordDigest(const u8 challengeDigest[NET_DIGEST_SIZE], u8 digest[NET_DIGEST_SIZE])
{
    MD5Context context;
    MD5::Init(context);
    MD5::Update(context, challengeDigest, NET_DIGEST_SIZE);
    const char* password = net_password.GetText();
    if (password != nullptr)
        MD5::Update(context, password, static_cast<u32>(std::strlen(password)));
    MD5::Final(context);
    std::memcpy(digest, context.digest, NET_DIGEST_SIZE);
}

NetPeer* NetHost::Connect(const NetAddress& remote)
{
    NetPeer* peer = nullptr;
    for (u32 i = 0; i < peerCount; ++i) {
        if (peers[i].state == NET_PEER_DISCONNECTED) {
            peer = &peers[i];
            break;
        }
    }
    if (peer == nullptr)
        return nullptr;
    u16 session = 0;
    if (!SecureRandom::Fill(&session, sizeof(session)))
        return nullptr;

    peer->state = NET_PEER_CONNECTING;
    peer->address = remote;
    peer->ResetQueues();
    peer->channelCount = NET_MAX_CHANNELS;
    peer->sessionID = session;
    peer->windowSize = static_cast<u16>(
        outgoingBandwidth == 0 ? NET_MAX_WINDOW_SIZE : NetWindowSizeForBandwidth(outgoingBandwidth));

    u8 command[NET_MAX_COMMAND_SIZE] = {};
    command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_CONNECT;
    command[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
    command[NetWire::CONNECT_PEER_ID] = peer->incomingPeerID;
    NetWriteU16BE(command + NetWire::CONNECT_MTU, peer->mtu);
    NetWriteU16BE(command + NetWire::CONNECT_WINDOW_SIZE, peer->windowSize);
    command[NetWire::CONNECT_CHANNEL_COUNT] = static_cast<u8>(peer->channelCount);
    NetWriteU32BE(command + NetWire::CONNECT_INCOMING_BANDWIDTH, incomingBandwidth);
    NetWriteU32BE(command + NetWire::CONNECT_OUTGOING_BANDWIDTH, outgoingBandwidth);
    NetWriteU32BE(command + NetWire::CONNECT_THROTTLE_INTERVAL, peer->packetThrottleInterval);
    NetWriteU32BE(command + NetWire::CONNECT_THROTTLE_ACCELERATION, peer->packetThrottleAcceleration);
    NetWriteU32BE(command + NetWire::CONNECT_THROTTLE_DECELERATION, peer->packetThrottleDeceleration);
    NetWriteU16BE(command + NetWire::CONNECT_SESSION_ID, peer->sessionID);
    peer->QueueOutgoingCommand(command, nullptr, 0, 0);
    return peer;
}

int NetHost::HandleConnect(NetEventList* events, NetPeer*& peer, const u8* command, const NetCommandHeader& header,
                           u32& position, const NetDatagramHeader& datagram)
{
    peer = nullptr;
    const u32 channels = command[NetWire::CONNECT_CHANNEL_COUNT];
    if (refuseConnections || channels < 1 || channels > NET_MAX_CHANNELS)
        return 0;
    const u16 session = NetReadU16BE(command + NetWire::CONNECT_SESSION_ID);
    NetPeer* slot = nullptr;
    NetPeer* oldestUnsettled = nullptr; // of any address
    NetPeer* oldestHere = nullptr;      // of the sender's address
    u32 unsettledHere = 0;
    for (u32 i = 0; i < peerCount; ++i) {
        NetPeer& p = peers[i];
        // A repeated Connect: the same end point and number. Another end that drew the same
        // number is a connection of its own; refusing it would keep an honest joiner out
        // for as long as the first connection lives.
        if (p.state != NET_PEER_DISCONNECTED && p.sessionID == session && p.address.host == receivedAddress.host &&
            p.address.port == receivedAddress.port)
            return 0;
        if (slot == nullptr && p.state == NET_PEER_DISCONNECTED)
            slot = &p;
        if (!IsUnsettled(p))
            continue;
        if (oldestUnsettled == nullptr || NetTimeLess(UnsettledSince(p), UnsettledSince(*oldestUnsettled)))
            oldestUnsettled = &p;
        if (p.address.host == receivedAddress.host) {
            ++unsettledHere;
            if (oldestHere == nullptr || NetTimeLess(UnsettledSince(p), UnsettledSince(*oldestHere)))
                oldestHere = &p;
        }
    }
    // Among the unsettled connections past the grace time, the oldest of the address that
    // holds the most of them: a stranger's stream of connections makes way for itself,
    // not for the refusal a lone joiner is still to hear.
    NetPeer* oldestOfCrowd = nullptr;
    u32 crowd = 1;
    for (u32 i = 0; i < peerCount; ++i) {
        NetPeer& p = peers[i];
        if (!IsUnsettled(p) || NetTimeDistance(serviceTime, UnsettledSince(p)) < NET_HALF_OPEN_GRACE_MS)
            continue;
        u32 same = 0;
        for (u32 j = 0; j < peerCount; ++j)
            same += IsUnsettled(peers[j]) && peers[j].address.host == p.address.host;
        if (same > crowd ||
            (same == crowd && oldestOfCrowd != nullptr && NetTimeLess(UnsettledSince(p), UnsettledSince(*oldestOfCrowd)))) {
            crowd = same;
            oldestOfCrowd = &p;
        }
    }
    // An unsettled connection gives its slot to the newcomer once it is over the grace
    // time: a half-open one (its Connect answered over the grace time ago and never
    // confirmed; a real peer confirms within a round trip or a few retransmissions), or
    // one this end is hanging up on and whose Disconnect is still unacknowledged (a
    // refused joiner that never answers the refusal, or whose answer was lost). First
    // the sender's own past its limit, else, when no slot is free, the crowd's oldest or
    // the oldest of any address: neither kind holds a slot a joiner needs.
    NetPeer* replaced = nullptr;
    if (unsettledHere >= NET_HALF_OPEN_PER_ADDRESS)
        replaced = oldestHere;
    else if (slot == nullptr)
        replaced = oldestOfCrowd != nullptr ? oldestOfCrowd : oldestUnsettled;
    if (replaced != nullptr) {
        ++refusedConnects;
        if (NetTimeDistance(serviceTime, UnsettledSince(*replaced)) < NET_HALF_OPEN_GRACE_MS)
            return 0;
        replaced->Reset();
        recalculateBandwidthLimits = true;
        slot = replaced;
    }
    if (slot == nullptr) {
        ++refusedConnects;
        return 0;
    }
    u8 challenge[NET_CHALLENGE_SIZE];
    if (!SecureRandom::Fill(challenge, sizeof(challenge)))
        return 0;

    slot->state = NET_PEER_ACKNOWLEDGING_CONNECT;
    slot->connectTime = serviceTime;
    slot->sessionID = session;
    slot->address = receivedAddress;
    slot->outgoingPeerID = command[NetWire::CONNECT_PEER_ID];
    slot->incomingBandwidth = NetReadU32BE(command + NetWire::CONNECT_INCOMING_BANDWIDTH);
    slot->outgoingBandwidth = NetReadU32BE(command + NetWire::CONNECT_OUTGOING_BANDWIDTH);
    slot->packetThrottleInterval = NetReadU32BE(command + NetWire::CONNECT_THROTTLE_INTERVAL);
    slot->packetThrottleAcceleration = NetReadU32BE(command + NetWire::CONNECT_THROTTLE_ACCELERATION);
    slot->packetThrottleDeceleration = NetReadU32BE(command + NetWire::CONNECT_THROTTLE_DECELERATION);
    slot->ResetQueues();
    slot->channelCount = channels;
    slot->mtu = static_cast<u16>(Clamp32(NetReadU16BE(command + NetWire::CONNECT_MTU), NET_MIN_MTU, NET_MAX_MTU));
    if (outgoingBandwidth == 0 || slot->incomingBandwidth == 0) {
        slot->windowSize = NET_MAX_WINDOW_SIZE;
    } else {
        const u32 lower = outgoingBandwidth < slot->incomingBandwidth ? outgoingBandwidth : slot->incomingBandwidth;
        slot->windowSize = static_cast<u16>(NetWindowSizeForBandwidth(lower));
    }
    std::memcpy(slot->challenge, challenge, sizeof(challenge));

    u32 replyWindow = incomingBandwidth == 0 ? NET_MAX_WINDOW_SIZE
                                             : (incomingBandwidth / NET_WINDOW_SIZE_SCALE) * NET_MIN_WINDOW_SIZE;
    const u32 askedWindow = NetReadU16BE(command + NetWire::CONNECT_WINDOW_SIZE);
    if (askedWindow < replyWindow)
        replyWindow = askedWindow;
    replyWindow = Clamp32(replyWindow, NET_MIN_WINDOW_SIZE, NET_MAX_WINDOW_SIZE);

    u8 verify[NET_MAX_COMMAND_SIZE] = {};
    verify[NetWire::CMD_COMMAND] = NET_CMD_BYTE_VERIFY_CONNECT;
    verify[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
    verify[NetWire::CONNECT_PEER_ID] = slot->incomingPeerID;
    NetWriteU16BE(verify + NetWire::CONNECT_MTU, slot->mtu);
    NetWriteU16BE(verify + NetWire::CONNECT_WINDOW_SIZE, static_cast<u16>(replyWindow));
    verify[NetWire::CONNECT_CHANNEL_COUNT] = static_cast<u8>(channels);
    NetWriteU32BE(verify + NetWire::CONNECT_INCOMING_BANDWIDTH, incomingBandwidth);
    NetWriteU32BE(verify + NetWire::CONNECT_OUTGOING_BANDWIDTH, outgoingBandwidth);
    NetWriteU32BE(verify + NetWire::CONNECT_THROTTLE_INTERVAL, slot->packetThrottleInterval);
    NetWriteU32BE(verify + NetWire::CONNECT_THROTTLE_ACCELERATION, slot->packetThrottleAcceleration);
    NetWriteU32BE(verify + NetWire::CONNECT_THROTTLE_DECELERATION, slot->packetThrottleDeceleration);
    if (encryptionEnabled) {
        NetWriteU32LE(verify + NetWire::VERIFY_PUBLIC_KEY_WORD, publicKeyWord);
        std::memcpy(verify + NetWire::VERIFY_PUBLIC_KEY_MODULUS, publicKeyModulus, NET_KEY_MODULUS_SIZE);
    }
    ComputeChallengeDigest(slot, verify + NetWire::VERIFY_CHALLENGE_DIGEST);
    slot->QueueOutgoingCommand(verify, nullptr, 0, 0);
    peer = slot;
    return 1;
}

int NetHost::HandleVerifyConnect(NetEventList* events, NetPeer*& peer, const u8* command,
                                 const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    if (peer->state != NET_PEER_CONNECTING) {
        // A repeat whose first acknowledgement was lost: acknowledge it again so that the
        // server stops sending it, and change nothing.
        return peer->state == NET_PEER_CONNECTION_PENDING || peer->state == NET_PEER_CONNECTED ? 1 : 0;
    }
    if (command[NetWire::CONNECT_CHANNEL_COUNT] != peer->channelCount ||
        NetReadU32BE(command + NetWire::CONNECT_THROTTLE_INTERVAL) != peer->packetThrottleInterval ||
        NetReadU32BE(command + NetWire::CONNECT_THROTTLE_ACCELERATION) != peer->packetThrottleAcceleration ||
        NetReadU32BE(command + NetWire::CONNECT_THROTTLE_DECELERATION) != peer->packetThrottleDeceleration) {
        peer->state = NET_PEER_ZOMBIE;
        return 0;
    }
    peer->RemoveSentReliableCommand(1, NET_CONTROL_CHANNEL);
    m_heardFromPeer = true;

    peer->outgoingPeerID = command[NetWire::CONNECT_PEER_ID];
    const u32 offeredMtu = NetReadU16BE(command + NetWire::CONNECT_MTU);
    peer->mtu = static_cast<u16>(Clamp32(offeredMtu < peer->mtu ? offeredMtu : peer->mtu, NET_MIN_MTU, NET_MAX_MTU));
    const u16 offeredWindow = NetReadU16BE(command + NetWire::CONNECT_WINDOW_SIZE);
    if (offeredWindow < peer->windowSize)
        peer->windowSize = offeredWindow;
    peer->incomingBandwidth = NetReadU32BE(command + NetWire::CONNECT_INCOMING_BANDWIDTH);
    peer->outgoingBandwidth = NetReadU32BE(command + NetWire::CONNECT_OUTGOING_BANDWIDTH);
    peer->state = NET_PEER_CONNECTION_PENDING;

    const u8* challengeDigest = command + NetWire::VERIFY_CHALLENGE_DIGEST;
    u8 confirm[NET_MAX_COMMAND_SIZE] = {};
    confirm[NetWire::CMD_COMMAND] = NET_CMD_BYTE_CONFIRM_CONNECT;
    confirm[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
    std::memcpy(confirm + NetWire::CONFIRM_CHALLENGE_DIGEST, challengeDigest, NET_DIGEST_SIZE);

    const u32 offeredWord = NetReadU32LE(command + NetWire::VERIFY_PUBLIC_KEY_WORD);
    const u8* offeredModulus = command + NetWire::VERIFY_PUBLIC_KEY_MODULUS;
    if ((offeredWord & 1u) != 0 && (offeredModulus[0] & 1u) != 0 && m_cipher != nullptr) {
        u32 words[NET_PACKET_KEY_WORDS] = {};
        u8 block[NET_KEY_BLOCK_SIZE] = {};
        if (m_cipher->MakeKeyBlock(offeredWord, offeredModulus, words, block)) {
            std::memcpy(confirm + NetWire::CONFIRM_KEY_BLOCK, block, NET_KEY_BLOCK_SIZE);
            SetPacketKey(peer, words, challengeDigest);
        }
    }
    ComputePasswordDigest(challengeDigest, confirm + NetWire::CONFIRM_PASSWORD_DIGEST);
    peer->QueueOutgoingCommand(confirm, nullptr, 0, 0);
    return 1;
}

int NetHost::HandleConfirmConnect(NetEventList* events, NetPeer*& peer, const u8* command,
                                  const NetCommandHeader& header, u32& position, const NetDatagramHeader& datagram)
{
    if (peer->state != NET_PEER_ACKNOWLEDGING_CONNECT && peer->state != NET_PEER_CONNECTED)
        return 0;

    u8 expected[NET_DIGEST_SIZE];
    ComputeChallengeDigest(peer, expected);
    const bool challengeOk = DigestsEqual(expected, command + NetWire::CONFIRM_CHALLENGE_DIGEST);
    bool passwordOk = false;
    if (challengeOk) {
        ComputePasswordDigest(command + NetWire::CONFIRM_CHALLENGE_DIGEST, expected);
        passwordOk = DigestsEqual(expected, command + NetWire::CONFIRM_PASSWORD_DIGEST);
    }

    if (peer->state == NET_PEER_CONNECTED) {
        // A repeat whose acknowledgement was lost: acknowledged again when it proves the
        // same things, otherwise ignored.
        return challengeOk && passwordOk ? 1 : 0;
    }
    if (!challengeOk || !passwordOk) {
        peer->Disconnect(0);
        return 0;
    }
    if (encryptionEnabled && m_cipher != nullptr) {
        u32 words[NET_PACKET_KEY_WORDS] = {};
        if (!m_cipher->OpenKeyBlock(keyPrimes[0], keyPrimes[1], command + NetWire::CONFIRM_KEY_BLOCK, words)) {
            peer->Disconnect(0);
            return 0;
        }
        SetPacketKey(peer, words, command + NetWire::CONFIRM_CHALLENGE_DIGEST);
    }
    m_heardFromPeer = true;
    NotifyConnect(peer, events);
    return 1;
}

} // namespace zel
