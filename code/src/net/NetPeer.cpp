/*
 * Keeps the state of one remote end of a datagram protocol: sequence numbers, command queues,
 * throttle and loss figures. Outgoing packets are cut into fragments where needed, numbered in
 * QueueOutgoingCommand and held on a reliable or unreliable list; a sent reliable command leaves
 * its list through RemoveSentReliableCommand. Incoming commands are sorted into two lists per
 * channel by QueueIncomingCommand, and Receive takes them off in order. Queued records come from
 * shared pools and hold a reference to their packet, so list, counters, window bits and references
 * must change together. Sequence numbers are 16 bits wide and wrap, so order is judged through
 * Widen and IsOld.
 */
#include "net/NetPeer.h"

#include <cstring>

#include "kernel/CVar.h"
#include "net/NetHost.h"
#include "net/NetPacket.h"
#include "net/NetPools.h"
#include "net/NetWire.h"

namespace zel {

namespace {

template <typename T>
T* RecordOf(NetListNode* node)
{
    // Every record begins with its list node.
    return reinterpret_cast<T*>(node);
}

// A sequence number seen from a channel's current number c: numbers just past the wrap
// count as 65536 more while c is near the end of the range.
u32 Widen(u32 n, u32 c)
{
    // Taking c = 65530 as inside the high range, n = 3 becomes 65539, which is 9 ahead of c.
    // Compared raw, it would look 65527 behind.
    if (c >= NET_SEQUENCE_WINDOW_HIGH && n < NET_SEQUENCE_WINDOW_LOW)
        return n + 65536u;
    return n;
}

// True when n lies behind the channel's number c.
bool IsOld(u32 n, u32 c)
{
    // The second test covers the opposite side of the wrap, which Widen does not lift: with c = 3,
    // a late n = 65530 is larger as a plain number but was sent before the wrap. A number equal to
    // c is not old, so callers that must refuse repeats test equality themselves.
    return Widen(n, c) < c || (c < NET_SEQUENCE_WINDOW_LOW && n >= NET_SEQUENCE_WINDOW_HIGH);
}

} // namespace

static_assert(NET_RELIABLE_BLOCKS == 64, "one bit of usedBlocks per block");
static_assert(NET_RELIABLE_RECEIVE_WINDOW + NET_MAX_FRAGMENTS < NET_RELIABLE_WINDOW_SPAN &&
                  NET_RELIABLE_WINDOW_SPAN <= NET_SEQUENCE_WINDOW_LOW,
              "queued numbers must differ modulo the span, and widening must see the whole window");
// MaySend lets unacknowledged numbers lie in two neighbouring blocks, which is where the factor 2
// comes from. Raising the block size or the fragment limit without the window would make the
// receiver drop commands the sender was allowed to send.
static_assert(2 * NET_RELIABLE_BLOCK_SIZE + NET_MAX_FRAGMENTS <= NET_RELIABLE_RECEIVE_WINDOW,
              "a sender keeping to its blocks must stay inside the receive window");

void NetReliableWindow::Clear()
{
    std::memset(queued, 0, sizeof(queued));
    std::memset(unacknowledged, 0, sizeof(unacknowledged));
    usedBlocks = 0;
}

// The index from Bit picks a 64-bit word and a bit in it: index 130 is bit 2 of word 2.
// QueueIncomingCommand sets the bit and Receive clears it, in step with the channel's reliable
// list.
void NetReliableWindow::SetQueued(u16 number, bool on)
{
    const u64 mask = u64{1} << (Bit(number) % 64);
    u64& word = queued[Bit(number) / 64];
    word = on ? word | mask : word & ~mask;
}

// Sending is allowed while the unacknowledged numbers lie only in this number's block or the one
// before it. Adding NET_RELIABLE_BLOCKS - 1 before the modulo steps back one block without going
// below zero: for block 0 the allowed blocks are 0 and 63.
bool NetReliableWindow::MaySend(u16 number) const
{
    const u32 block = number / NET_RELIABLE_BLOCK_SIZE;
    const u64 allowed =
        (u64{1} << block) | (u64{1} << ((block + NET_RELIABLE_BLOCKS - 1) % NET_RELIABLE_BLOCKS));
    return (usedBlocks & ~allowed) == 0;
}

// Counts unacknowledged commands per block; the block's bit in usedBlocks is set exactly when its
// count leaves zero. Each call needs a matching Acknowledged, or the block stays in use and
// MaySend later refuses numbers further on.
void NetReliableWindow::Sent(u16 number)
{
    const u32 block = number / NET_RELIABLE_BLOCK_SIZE;
    if (unacknowledged[block]++ == 0)
        usedBlocks |= u64{1} << block;
}

void NetReliableWindow::Acknowledged(u16 number)
{
    const u32 block = number / NET_RELIABLE_BLOCK_SIZE;
    // A count already at zero must not be decremented, since it would wrap to a huge value and
    // keep the block marked as used.
    if (unacknowledged[block] == 0)
        return;
    if (--unacknowledged[block] == 0)
        usedBlocks &= ~(u64{1} << block);
}

u32 NetWindowSizeForBandwidth(u32 bandwidth)
{
    // The division comes first, so bandwidth counts in whole steps of NET_WINDOW_SIZE_SCALE.
    // Anything below one step, zero included, gives 0 here and is raised to the minimum window.
    u32 window = (bandwidth / NET_WINDOW_SIZE_SCALE) * NET_MIN_WINDOW_SIZE;
    if (window < NET_MIN_WINDOW_SIZE)
        window = NET_MIN_WINDOW_SIZE;
    if (window > NET_MAX_WINDOW_SIZE)
        window = NET_MAX_WINDOW_SIZE;
    return window;
}

NetPeer::~NetPeer()
{
    // Without a host the full reset is skipped, but the incoming lists are still emptied below, so
    // that their records go back to the pool and their packets are released. After a Reset the
    // loop finds the lists empty.
    if (host != nullptr)
        Reset();
    for (NetChannel& channel : channels) {
        ClearIncomingList(channel.incomingReliableCommands);
        ClearIncomingList(channel.incomingUnreliableCommands);
    }
}

void NetPeer::Init(NetHost* owner, u32 index)
{
    // The host must be set before Reset, which takes the mtu from it.
    host = owner;
    incomingPeerID = static_cast<u8>(index);
    // Cleared here and not in Reset, so userData outlives a disconnect and lasts until the next
    // Init.
    userData = 0;
    Reset();
}

// Returns the peer to the disconnected state with default timing and full throttle. The fields
// host, incomingPeerID, userData and channelCount are left as they are. Queued commands are
// discarded without being sent, so whatever must still go out has to be flushed first.
void NetPeer::Reset()
{
    outgoingPeerID = NET_NO_PEER;
    sessionID = 0;
    address = NetAddress{};
    state = NET_PEER_DISCONNECTED;
    incomingBandwidth = 0;
    outgoingBandwidth = 0;
    incomingBandwidthThrottleEpoch = 0;
    outgoingBandwidthThrottleEpoch = 0;
    bytesInThisSecond = 0;
    bytesOutThisSecond = 0;
    incomingDataTotal = 0;
    outgoingDataTotal = 0;
    connectTime = 0;
    disconnectTime = 0;
    bytesReceived = 0;
    bytesSent = 0;
    lastSendTime = 0;
    lastReceiveTime = 0;
    lastHeardTime = 0;
    lastPingTime = 0;
    nextTimeout = 0;
    earliestTimeout = 0;
    packetsSentCount = 0;
    packetsLostCount = 0;
    packetsReceivedCount = 0;
    // Zeroed before the queues are emptied; the subtraction in ForgetWaiting stops at zero, so
    // freeing the records afterwards leaves it there.
    incomingDataWaiting = 0;
    packetsSent = 0;
    packetsLost = 0;
    // Zero means that no measuring interval has begun; UpdatePacketLoss starts one on its next
    // call.
    packetLossEpoch = 0;
    packetLoss = 0;
    packetLossVariance = 0;
    packetThrottle = NET_PACKET_THROTTLE_SCALE;
    packetThrottleLimit = NET_PACKET_THROTTLE_SCALE;
    packetThrottleCounter = 0;
    packetThrottleEpoch = 0;
    packetThrottleAcceleration = NET_DEFAULT_THROTTLE_ACCELERATION;
    packetThrottleDeceleration = NET_DEFAULT_THROTTLE_DECELERATION;
    packetThrottleInterval = NET_DEFAULT_THROTTLE_INTERVAL;
    lastRoundTripTime = NET_DEFAULT_ROUND_TRIP_TIME;
    lowestRoundTripTime = NET_DEFAULT_ROUND_TRIP_TIME;
    lastRoundTripTimeVariance = 0;
    highestRoundTripTimeVariance = 0;
    roundTripTime = NET_DEFAULT_ROUND_TRIP_TIME;
    roundTripTimeVariance = 0;
    mtu = host != nullptr ? host->mtu : NET_DEFAULT_MTU;
    windowSize = NET_MAX_WINDOW_SIZE;
    reliableDataInTransit = 0;
    outgoingReliableSequenceNumber = 0;
    incomingUnsequencedGroup = 0;
    outgoingUnsequencedGroup = 0;
    std::memset(unsequencedWindow, 0, sizeof(unsequencedWindow));
    eventData = 0;
    bytesInLastSecond = 0;
    bytesOutLastSecond = 0;
    inSecondStart = 0;
    outSecondStart = 0;
    clockRoundTrip = 0xFFFFFFFFu;
    clockOffset = 0;
    std::memset(challenge, 0, sizeof(challenge));
    std::memset(packetKey, 0, sizeof(packetKey));
    packetKeyOn = false;
    // This also brings outgoingCommandsQueued and outgoingDataQueued down, since each freed
    // outgoing record is subtracted in ForgetOutgoing.
    ResetQueues();
}

void NetPeer::ClearOutgoingList(NetList& list)
{
    while (!list.IsEmpty()) {
        NetOutgoingCommand* command = RecordOf<NetOutgoingCommand>(NetList::Remove(list.Front()));
        if (command->packet != nullptr)
            command->packet->Release();
        // The record has to be accounted for before it is freed. ForgetOutgoing only compares the
        // packet pointer with null and reads the length from the record, so it may run after the
        // packet's release.
        ForgetOutgoing(command);
        NetOutgoingCommandPool().Free(command);
    }
}

// Undoes what QueueOutgoingCommand added for this record: one command, plus its fragment's bytes
// if it carries a packet. Moving a record between lists must not call this; only the end of its
// life does. Both counters stop at zero.
void NetPeer::ForgetOutgoing(const NetOutgoingCommand* command)
{
    if (outgoingCommandsQueued > 0)
        --outgoingCommandsQueued;
    const u32 bytes = command->packet != nullptr ? command->fragmentLength : 0;
    outgoingDataQueued = outgoingDataQueued > bytes ? outgoingDataQueued - bytes : 0;
}

void NetPeer::ForgetWaiting(const NetIncomingCommand* command)
{
    // The cost must come out the same as the one added in QueueIncomingCommand, so the packet's
    // length may not change while the record is queued.
    const u32 cost = WaitingCost(command->packet != nullptr ? command->packet->length : 0);
    incomingDataWaiting = incomingDataWaiting > cost ? incomingDataWaiting - cost : 0;
}

void NetPeer::FreeIncoming(NetIncomingCommand* command)
{
    // Must come before the release, because it reads the packet's length.
    ForgetWaiting(command);
    if (command->packet != nullptr)
        command->packet->Release();
    NetIncomingCommandPool().Free(command);
}

void NetPeer::ClearIncomingList(NetList& list)
{
    while (!list.IsEmpty())
        FreeIncoming(RecordOf<NetIncomingCommand>(NetList::Remove(list.Front())));
}

void NetPeer::ClearChannel(NetChannel& channel)
{
    channel.outgoingReliableSequenceNumber = 0;
    channel.outgoingUnreliableSequenceNumber = 0;
    channel.incomingReliableSequenceNumber = 0;
    channel.incomingUnreliableSequenceNumber = 0;
    ClearIncomingList(channel.incomingReliableCommands);
    ClearIncomingList(channel.incomingUnreliableCommands);
    // Emptying the lists does not touch the window bits. Left set, they would make
    // QueueIncomingCommand refuse new commands as repeats.
    channel.window.Clear();
}

// Discards the acknowledgements and commands in both directions and restarts the channels'
// numbering. The peer's own outgoingReliableSequenceNumber, used for the control channel, is kept,
// so a disconnect command queued right after this still continues that sequence.
void NetPeer::ResetQueues()
{
    while (!acknowledgements.IsEmpty())
        NetAcknowledgementPool().Free(NetList::Remove(acknowledgements.Front()));
    ClearOutgoingList(sentReliableCommands);
    ClearOutgoingList(sentUnreliableCommands);
    ClearOutgoingList(outgoingReliableCommands);
    // ForgetOutgoing does not maintain this count, so it is zeroed along with the list it
    // describes.
    outgoingReliableWithoutData = 0;
    ClearOutgoingList(outgoingUnreliableCommands);
    for (NetChannel& channel : channels)
        ClearChannel(channel);
}

// Queues a packet on a channel of a connected peer. False means nothing was queued and no
// reference was taken, so the packet is still the caller's to deal with. The limits are checked
// before the first command is queued, so a packet is not refused half way through its fragments.
bool NetPeer::Send(u8 channelID, NetPacket* packet)
{
    if (packet == nullptr || state != NET_PEER_CONNECTED || channelID >= channelCount)
        return false;
    NetChannel& channel = channels[channelID];
    const u32 fragmentSize = mtu > NET_FRAGMENT_OVERHEAD ? mtu - NET_FRAGMENT_OVERHEAD : 1;
    // A peer that does not take what it is sent cannot make this end hold ever more.
    const u32 commandsNeeded = (packet->length + fragmentSize - 1) / fragmentSize + 1;
    // With a fragment size of 1000, a packet of 2500 bytes is counted as 3 + 1 = 4 commands. The
    // extra one makes an empty packet, which still needs a command, count as 1 instead of 0.
    if (outgoingCommandsQueued + commandsNeeded > NET_MAX_QUEUED_COMMANDS ||
        outgoingDataQueued + packet->length > static_cast<u32>(net_maxQueuedData.GetInt()))
        return false;
    u8 command[NET_MAX_COMMAND_SIZE];
    std::memset(command, 0, sizeof(command));
    command[NetWire::CMD_CHANNEL_ID] = channelID;

    if (packet->length > fragmentSize) {
        const u32 fragmentCount = (packet->length + fragmentSize - 1) / fragmentSize;
        if (fragmentCount > NET_MAX_FRAGMENTS)
            return false;
        // The number the first fragment is about to get, since QueueOutgoingCommand increments
        // before it assigns. The cast wraps 65535 + 1 to 0. Each fragment carries it, which ties
        // the pieces together.
        const u16 start = static_cast<u16>(channel.outgoingReliableSequenceNumber + 1);
        // One missing piece would make the whole packet useless, so fragments go reliably whatever
        // the caller asked for. The flags are changed on the shared packet itself.
        packet->flags = static_cast<u16>((packet->flags | NET_PACKET_FLAG_RELIABLE) & ~NET_PACKET_FLAG_UNSEQUENCED);
        u32 number = 0;
        for (u32 offset = 0; offset < packet->length; offset += fragmentSize, ++number) {
            // Only the last piece can be shorter: 2500 bytes at 1000 each give lengths 1000, 1000
            // and 500 at offsets 0, 1000 and 2000.
            const u32 length = packet->length - offset < fragmentSize ? packet->length - offset : fragmentSize;
            command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_SEND_FRAGMENT;
            NetWriteU16BE(command + NetWire::FRAGMENT_LENGTH, static_cast<u16>(length));
            NetWriteU32BE(command + NetWire::FRAGMENT_COUNT, fragmentCount);
            NetWriteU32BE(command + NetWire::FRAGMENT_NUMBER, number);
            NetWriteU32BE(command + NetWire::FRAGMENT_TOTAL_LENGTH, packet->length);
            NetWriteU32BE(command + NetWire::FRAGMENT_OFFSET, offset);
            NetWriteU16BE(command + NetWire::FRAGMENT_START_SEQUENCE, start);
            // The command bytes are copied into the record, so the same buffer can be refilled for
            // the next fragment. Each record refers to a range of the one packet and holds its own
            // reference to it.
            QueueOutgoingCommand(command, packet, offset, static_cast<u16>(length));
        }
        return true;
    }

    NetWriteU16BE(command + NetWire::SEND_DATA_LENGTH, packet->length);
    if (packet->flags & NET_PACKET_FLAG_RELIABLE) {
        command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_SEND_RELIABLE;
    } else if (packet->flags & NET_PACKET_FLAG_UNSEQUENCED) {
        command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_SEND_UNSEQUENCED;
        // The counter itself moves in QueueOutgoingCommand, so the value it will reach is written
        // here. The unreliable number below works the same way; nothing may be queued in between.
        NetWriteU16BE(command + NetWire::SEND_UNSEQUENCED_GROUP, static_cast<u16>(outgoingUnsequencedGroup + 1));
    } else {
        command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_SEND_UNRELIABLE;
        NetWriteU16BE(command + NetWire::SEND_UNRELIABLE_SEQUENCE,
                      static_cast<u16>(channel.outgoingUnreliableSequenceNumber + 1));
    }
    QueueOutgoingCommand(command, packet, 0, packet->length);
    return true;
}

// Numbers a command, copies it into a pool record and appends it to the outgoing list its flags
// call for. The caller fills the command except for the reliable sequence number, which is written
// into the copy here. A packet, if given, gains one reference that the record owns.
NetOutgoingCommand* NetPeer::QueueOutgoingCommand(const u8* command, NetPacket* packet, u32 offset, u16 length)
{
    const u8 type = command[NetWire::CMD_COMMAND] & NET_CMD_TYPE_MASK;
    const u32 size = type < NET_CMD_COUNT ? NET_COMMAND_SIZES[type] : 0;
    // A type outside the table, or one with size 0, cannot be queued. The check precedes the
    // numbering, so a refused type uses up no sequence number.
    if (size == 0)
        return nullptr;
    outgoingDataTotal += size + length;

    const u8 channelID = command[NetWire::CMD_CHANNEL_ID];
    u16 reliable = 0;
    u16 unreliable = 0;
    if (channelID == NET_CONTROL_CHANNEL) {
        reliable = ++outgoingReliableSequenceNumber;
    } else if (channelID >= NET_MAX_CHANNELS) {
        return nullptr;
    } else if (command[NetWire::CMD_COMMAND] & NET_CMD_FLAG_ACKNOWLEDGE) {
        reliable = ++channels[channelID].outgoingReliableSequenceNumber;
    } else if (command[NetWire::CMD_COMMAND] & NET_CMD_FLAG_UNSEQUENCED) {
        ++outgoingUnsequencedGroup;
    } else {
        unreliable = ++channels[channelID].outgoingUnreliableSequenceNumber;
        // An unreliable command carries the number of the last reliable one before it, without
        // advancing it. Receive at the other end compares the two, so that unreliable data is not
        // delivered ahead of the reliable data it followed.
        reliable = channels[channelID].outgoingReliableSequenceNumber;
    }

    auto* record = static_cast<NetOutgoingCommand*>(NetOutgoingCommandPool().Alloc());
    if (record == nullptr)
        return nullptr;
    record->reliableSequenceNumber = reliable;
    record->unreliableSequenceNumber = unreliable;
    record->fragmentOffset = offset;
    record->fragmentLength = length;
    std::memcpy(record->command, command, size);
    NetWriteU16BE(record->command + NetWire::CMD_RELIABLE_SEQUENCE, reliable);
    record->packet = packet;
    if (packet != nullptr)
        packet->AddRef();
    ++outgoingCommandsQueued;
    if (packet != nullptr)
        outgoingDataQueued += length;
    if (command[NetWire::CMD_COMMAND] & NET_CMD_FLAG_ACKNOWLEDGE) {
        outgoingReliableCommands.PushBack(&record->link);
        if (packet == nullptr)
            ++outgoingReliableWithoutData;
    } else
        outgoingUnreliableCommands.PushBack(&record->link);
    return record;
}

// Places a received command in its channel's list, or drops it when it is old, repeated, out of
// range or no record is free. The new record takes its own reference to the packet. After a null
// result the caller must not use a packet it held no reference to, because the drop path releases
// it.
NetIncomingCommand* NetPeer::QueueIncomingCommand(const NetCommandHeader& header, u16 unreliableSequenceNumber,
                                                  u16 startSequenceNumber, NetPacket* packet, u32 fragmentCount)
{
    const u32 type = header.GetType();
    NetListNode* insertAfter = nullptr;
    NetChannel* channel = header.channelID < NET_MAX_CHANNELS ? &channels[header.channelID] : nullptr;
    const u32 n = header.reliableSequenceNumber;

    if (channel == nullptr)
        goto drop;
    // Applies to unreliable commands too: one that followed an earlier reliable number than the
    // last delivered is too late. Unsequenced commands have no place in that order and skip the
    // test.
    if (type != NET_CMD_SEND_UNSEQUENCED && IsOld(n, channel->incomingReliableSequenceNumber))
        goto drop;

    switch (type) {
    case NET_CMD_SEND_RELIABLE:
    case NET_CMD_SEND_FRAGMENT: {
        const u32 c = channel->incomingReliableSequenceNumber;
        if (n == c)
            goto drop;
        // Ordered by number as seen from the channel, so that the order holds across the
        // wrap of the 16-bit numbers. Only numbers inside the window are kept: they differ
        // modulo its span, so that a repeat is known without a walk.
        const u32 searched = Widen(n, c);
        // Old numbers and c itself are gone by now, so searched is above c and the unsigned
        // subtraction cannot wrap.
        if (searched - c > NET_RELIABLE_RECEIVE_WINDOW || channel->window.IsQueued(static_cast<u16>(n)))
            goto drop;
        NetIncomingCommand* found = nullptr;
        insertAfter = FindReliablePlace(*channel, searched, found);
        if (found != nullptr)
            goto drop;
        break;
    }
    case NET_CMD_SEND_UNRELIABLE: {
        // Unreliable commands are ordered by their own number, measured from the last one
        // delivered. With cu = 10 and 11 and 14 waiting, 12 goes after 11, while a second 14 is
        // dropped.
        const u32 cu = channel->incomingUnreliableSequenceNumber;
        const u32 u = unreliableSequenceNumber;
        if (IsOld(u, cu) || u == cu)
            goto drop;
        const u32 searched = Widen(u, cu);
        NetList& list = channel->incomingUnreliableCommands;
        insertAfter = list.End();
        // Unreliable data may be lost: one that would go further back than the reorder
        // limit is dropped, so that an insertion is bounded however many wait.
        u32 visited = 0;
        for (NetListNode* node = list.Back(); node != list.End(); node = node->prev) {
            if (++visited > NET_UNRELIABLE_REORDER_LIMIT)
                goto drop;
            const NetIncomingCommand* record = RecordOf<NetIncomingCommand>(node);
            // Unsequenced records share this list but have no number to compare. They are stepped
            // over, though they still count towards the limit.
            if (record->commandType != NET_CMD_SEND_UNRELIABLE)
                continue;
            const u32 number = Widen(record->unreliableSequenceNumber, cu);
            if (number <= searched) {
                if (number == searched)
                    goto drop;
                insertAfter = node;
                break;
            }
        }
        break;
    }
    case NET_CMD_SEND_UNSEQUENCED:
        insertAfter = channel->incomingUnreliableCommands.Back();
        break;
    default:
        goto drop;
    }

    {
        // The enclosing braces matter: C++ forbids a goto that jumps past an initialized variable
        // into its scope, and the jumps to drop above would do so if record were still in scope
        // there.
        auto* record = static_cast<NetIncomingCommand*>(NetIncomingCommandPool().Alloc());
        if (record == nullptr)
            goto drop;
        record->reliableSequenceNumber = static_cast<u16>(n);
        record->unreliableSequenceNumber = type == NET_CMD_SEND_UNRELIABLE ? unreliableSequenceNumber : 0;
        record->fragmentCount = fragmentCount;
        // Receive holds the record back until this reaches zero. For a fragmented packet the
        // header's number has to be that of the first fragment, because Receive counts the
        // remaining numbers on from it.
        record->fragmentsRemaining = fragmentCount;
        record->commandType = type;
        record->startSequenceNumber = type == NET_CMD_SEND_FRAGMENT ? startSequenceNumber : 0;
        record->receiveTime = host != nullptr ? host->serviceTime : 0;
        record->packet = packet;
        if (packet != nullptr)
            packet->AddRef();
        incomingDataWaiting += WaitingCost(packet != nullptr ? packet->length : 0);
        if (type == NET_CMD_SEND_RELIABLE || type == NET_CMD_SEND_FRAGMENT)
            channel->window.SetQueued(static_cast<u16>(n), true);
        // insertAfter == End() means "at the front".
        NetList::InsertAfter(insertAfter, &record->link);
        return record;
    }

drop:
    // A count of zero means nobody owns the packet yet, so it would leak if it were not released
    // here. A packet that others hold is left alone.
    if (packet != nullptr && packet->referenceCount <= 0)
        packet->Release();
    return nullptr;
}

// Finds the node after which a number belongs in the sorted reliable list; End() stands for the
// front. If the number is already there, found is set to its record, and callers must look at that
// before using the returned place.
NetListNode* NetPeer::FindReliablePlace(NetChannel& channel, u32 searched, NetIncomingCommand*& found)
{
    const u32 c = channel.incomingReliableSequenceNumber;
    NetList& list = channel.incomingReliableCommands;
    found = nullptr;
    if (list.IsEmpty())
        return list.End();
    const u32 front = Widen(RecordOf<NetIncomingCommand>(list.Front())->reliableSequenceNumber, c);
    const u32 back = Widen(RecordOf<NetIncomingCommand>(list.Back())->reliableSequenceNumber, c);
    // Commands arriving in order end here without a walk.
    if (searched > back)
        return list.Back();
    if (searched < front)
        return list.End();
    // Walks from the nearer end. With front 5, back 20 and 7 searched, the distances are 2 and 13,
    // so the walk starts at the front.
    if (searched - front < back - searched) {
        for (NetListNode* node = list.Front(); node != list.End(); node = node->next) {
            const u32 number = Widen(RecordOf<NetIncomingCommand>(node)->reliableSequenceNumber, c);
            if (number == searched)
                found = RecordOf<NetIncomingCommand>(node);
            if (number >= searched)
                return node->prev;
        }
        return list.Back();
    }
    for (NetListNode* node = list.Back(); node != list.End(); node = node->prev) {
        const u32 number = Widen(RecordOf<NetIncomingCommand>(node)->reliableSequenceNumber, c);
        if (number == searched)
            found = RecordOf<NetIncomingCommand>(node);
        if (number <= searched)
            return node;
    }
    return list.End();
}

NetIncomingCommand* NetPeer::FindIncomingReliable(u8 channelID, u16 number)
{
    // The window bit rules out most absent numbers without a walk. It only tells numbers apart
    // modulo the span, so the walk below still has to match the exact one.
    if (channelID >= NET_MAX_CHANNELS || !channels[channelID].window.IsQueued(number))
        return nullptr;
    NetChannel& channel = channels[channelID];
    NetIncomingCommand* found = nullptr;
    FindReliablePlace(channel, Widen(number, channel.incomingReliableSequenceNumber), found);
    return found;
}

bool NetPeer::IsBeyondReliableWindow(u8 channelID, u16 number) const
{
    if (channelID >= NET_MAX_CHANNELS)
        return false;
    const u32 c = channels[channelID].incomingReliableSequenceNumber;
    // An old number is not beyond the window but behind it. Testing that first also keeps the
    // subtraction from wrapping. With c = 100, a number counts as beyond from 101 +
    // NET_RELIABLE_RECEIVE_WINDOW on.
    return !IsOld(number, c) && Widen(number, c) - c > NET_RELIABLE_RECEIVE_WINDOW;
}

void NetPeer::QueueAcknowledgement(const NetCommandHeader& header, u32 sentTime)
{
    auto* record = static_cast<NetAcknowledgement*>(NetAcknowledgementPool().Alloc());
    if (record == nullptr)
        return;
    outgoingDataTotal += NET_COMMAND_SIZES[NET_CMD_ACKNOWLEDGE];
    record->sentTime = sentTime;
    record->receiveTime = host != nullptr ? host->serviceTime : 0;
    record->commandByte = header.command;
    record->channelID = header.channelID;
    record->reliableSequenceNumber = header.reliableSequenceNumber;
    acknowledgements.PushBack(&record->link);
}

// Takes an acknowledged command off the sent list and returns its type, or 0 when nothing matches,
// as with a repeated acknowledgement. Channels number their commands separately, so both the
// number and the channel have to match.
u8 NetPeer::RemoveSentReliableCommand(u16 reliableSequenceNumber, u8 channelID)
{
    NetOutgoingCommand* found = nullptr;
    for (NetListNode* node = sentReliableCommands.Begin(); node != sentReliableCommands.End(); node = node->next) {
        NetOutgoingCommand* command = RecordOf<NetOutgoingCommand>(node);
        if (command->reliableSequenceNumber == reliableSequenceNumber &&
            command->command[NetWire::CMD_CHANNEL_ID] == channelID) {
            found = command;
            break;
        }
    }
    if (found == nullptr)
        return 0;
    NetList::Remove(&found->link);
    if (found->packet != nullptr) {
        reliableDataInTransit =
            reliableDataInTransit > found->fragmentLength ? reliableDataInTransit - found->fragmentLength : 0;
        found->packet->Release();
    }
    // Only numbered channels have a send window; commands on other channel numbers are not counted
    // in one.
    if (channelID < NET_MAX_CHANNELS)
        channels[channelID].window.Acknowledged(reliableSequenceNumber);
    // Read before Free, which overwrites the start of the record and gives it up for reuse.
    const u8 type = found->GetType();
    ForgetOutgoing(found);
    NetOutgoingCommandPool().Free(found);
    // nextTimeout stays: it is the earliest time any sent command is due, and an early
    // one only makes the next timeout check find nothing due and move it on.
    return type;
}

void NetPeer::RemoveSentUnreliableCommands()
{
    ClearOutgoingList(sentUnreliableCommands);
}

// Tells whether a command must wait so that the round trip appears to be at least twice
// net_fakeLag. With a lag of 100 and a measured round trip of 60, it is held until 140 after its
// arrival; from a round trip of 200 on, nothing is held.
bool NetPeer::HeldByFakeLag(const NetIncomingCommand* command) const
{
    const int lag = net_fakeLag.GetInt();
    if (lag <= 0 || host == nullptr)
        return false;
    const u32 twice = 2u * static_cast<u32>(lag);
    if (twice <= roundTripTime)
        return false;
    return NetTimeDistance(host->serviceTime, command->receiveTime) < twice - roundTripTime;
}

bool NetPeer::IsReliableReady(const NetChannel& channel) const
{
    if (channel.incomingReliableCommands.IsEmpty())
        return false;
    const NetIncomingCommand* front =
        reinterpret_cast<const NetIncomingCommand*>(const_cast<NetList&>(channel.incomingReliableCommands).Front());
    // The cast makes the number after 65535 come out as 0; without it the sum would be 65536 and
    // match no 16-bit number.
    return front->fragmentsRemaining == 0 &&
           front->reliableSequenceNumber == static_cast<u16>(channel.incomingReliableSequenceNumber + 1);
}

// Takes the next deliverable packet of a channel, trying the unreliable list before the reliable
// one. The record's packet reference passes to the caller, who has to release it. A front command
// held by fake lag ends the call, even if the other list has something ready.
NetPacket* NetPeer::Receive(u8 channelID)
{
    if (channelID >= channelCount || channelID >= NET_MAX_CHANNELS)
        return nullptr;
    NetChannel& channel = channels[channelID];
    NetIncomingCommand* deliver = nullptr;

    if (!channel.incomingUnreliableCommands.IsEmpty()) {
        NetIncomingCommand* front = RecordOf<NetIncomingCommand>(channel.incomingUnreliableCommands.Front());
        if (HeldByFakeLag(front))
            return nullptr;
        if (front->commandType == NET_CMD_SEND_UNSEQUENCED) {
            deliver = front;
        } else if (front->reliableSequenceNumber == channel.incomingReliableSequenceNumber) {
            // From here on, unreliable commands with this number or an earlier one are dropped on
            // arrival.
            channel.incomingUnreliableSequenceNumber = front->unreliableSequenceNumber;
            // Take a channel at number 4 whose unreliable front followed reliable 5. If 5 is
            // complete, this call delivers 5 and a later one the unreliable command, whose number
            // then matches. If 5 is missing or lacks fragments, the unreliable command is dropped.
            deliver = front;
        } else if (!(IsReliableReady(channel) &&
                     Widen(front->reliableSequenceNumber, channel.incomingReliableSequenceNumber) >
                         channel.incomingReliableSequenceNumber)) {
            // Sent after reliable data that has not arrived (or before data already
            // delivered): too late now. When the reliable data it follows is here, that
            // goes first and this waits for its turn.
            NetList::Remove(&front->link);
            FreeIncoming(front);
        }
    }

    if (deliver == nullptr && !channel.incomingReliableCommands.IsEmpty()) {
        NetIncomingCommand* front = RecordOf<NetIncomingCommand>(channel.incomingReliableCommands.Front());
        if (HeldByFakeLag(front))
            return nullptr;
        // Reliable data is not skipped: a gap in the numbers or a missing fragment stops the
        // channel until it is filled.
        if (front->fragmentsRemaining > 0 ||
            front->reliableSequenceNumber != static_cast<u16>(channel.incomingReliableSequenceNumber + 1))
            return nullptr;
        channel.window.SetQueued(front->reliableSequenceNumber, false);
        channel.incomingReliableSequenceNumber = front->reliableSequenceNumber;
        // Each fragment used up a number. A packet of 4 fragments starting at 10 moves the channel
        // to 13, so 14 is expected next.
        if (front->fragmentCount > 0)
            channel.incomingReliableSequenceNumber =
                static_cast<u16>(channel.incomingReliableSequenceNumber + front->fragmentCount - 1);
        deliver = front;
    }

    if (deliver == nullptr)
        return nullptr;
    NetList::Remove(&deliver->link);
    // FreeIncoming would release the packet, so only the accounting half is done here, while the
    // packet's length can still be read.
    ForgetWaiting(deliver);
    NetPacket* packet = deliver->packet; // the record's reference goes to the caller
    NetIncomingCommandPool().Free(deliver);
    return packet;
}

void NetPeer::Ping()
{
    if (state != NET_PEER_CONNECTED)
        return;
    u8 command[NET_MAX_COMMAND_SIZE] = {};
    command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_PING;
    command[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
    QueueOutgoingCommand(command, nullptr, 0, 0);
}

// Starts an orderly end. A connected peer queues the command and moves to the disconnecting state;
// in the remaining states the command is flushed out at once and the peer reset. Commands still
// waiting in either direction are discarded first.
void NetPeer::Disconnect(u32 data)
{
    if (state == NET_PEER_DISCONNECTED || state == NET_PEER_DISCONNECTING || state == NET_PEER_ZOMBIE)
        return;
    eventData = data;
    ResetQueues();
    u8 command[NET_MAX_COMMAND_SIZE] = {};
    // Depends on the state before it is changed below, so the command has to be built first.
    command[NetWire::CMD_COMMAND] =
        state == NET_PEER_CONNECTED ? NET_CMD_BYTE_DISCONNECT : NET_CMD_BYTE_DISCONNECT_UNSEQUENCED;
    command[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
    NetWriteU32BE(command + NetWire::DISCONNECT_DATA, data);
    QueueOutgoingCommand(command, nullptr, 0, 0);
    if (state == NET_PEER_CONNECTED) {
        state = NET_PEER_DISCONNECTING;
        disconnectTime = host != nullptr ? host->serviceTime : 0;
        return;
    }
    // Reset empties the queues, so the command must be flushed before it.
    if (host != nullptr)
        host->Flush();
    Reset();
}

// Ends the connection without waiting for the other side: one unsequenced notice is flushed and
// the peer reset. A peer already disconnecting or a zombie sends no further notice.
void NetPeer::DisconnectNow(u32 data)
{
    if (state == NET_PEER_DISCONNECTED)
        return;
    if (state != NET_PEER_ZOMBIE && state != NET_PEER_DISCONNECTING) {
        ResetQueues();
        u8 command[NET_MAX_COMMAND_SIZE] = {};
        command[NetWire::CMD_COMMAND] = NET_CMD_BYTE_DISCONNECT_UNSEQUENCED;
        command[NetWire::CMD_CHANNEL_ID] = NET_CONTROL_CHANNEL;
        NetWriteU32BE(command + NetWire::DISCONNECT_DATA, data);
        QueueOutgoingCommand(command, nullptr, 0, 0);
        if (host != nullptr)
            host->Flush();
    }
    Reset();
}

// Adjusts the throttle from one round trip sample and returns 1 for raised, -1 for lowered and 0
// otherwise. With a last round trip of 100 and a variance of 10, a sample of 90 raises it, 110
// leaves it and 130, above 100 + 2 * 10, lowers it.
int NetPeer::Throttle(u32 roundTrip)
{
    if (lastRoundTripTime <= lastRoundTripTimeVariance) {
        packetThrottle = packetThrottleLimit;
        return 0;
    }
    if (roundTrip < lastRoundTripTime) {
        packetThrottle += packetThrottleAcceleration;
        if (packetThrottle > packetThrottleLimit)
            packetThrottle = packetThrottleLimit;
        return 1;
    }
    if (roundTrip > lastRoundTripTime + 2 * lastRoundTripTimeVariance) {
        packetThrottle = packetThrottle > packetThrottleDeceleration ? packetThrottle - packetThrottleDeceleration : 0;
        return -1;
    }
    return 0;
}

// Accepts each group once within a bitmap window. The window starts at a multiple of its size: if
// that were 1024, group 2500 would move the start to 2048 and set bit 452.
bool NetPeer::AcceptUnsequencedGroup(u16 group)
{
    const u32 index = group % NET_UNSEQUENCED_WINDOW_SIZE;
    if (static_cast<u32>(group) >= static_cast<u32>(incomingUnsequencedGroup) + NET_UNSEQUENCED_WINDOW_SIZE ||
        (incomingUnsequencedGroup >= NET_SEQUENCE_WINDOW_HIGH && group < NET_SEQUENCE_WINDOW_LOW)) {
        incomingUnsequencedGroup = static_cast<u16>(group - index);
        std::memset(unsequencedWindow, 0, sizeof(unsequencedWindow));
    } else if (group < incomingUnsequencedGroup) {
        // Behind the window nothing is remembered, so a late group is refused even if it was not
        // seen before.
        return false;
    } else if (unsequencedWindow[index / 32] & (1u << (index % 32))) {
        return false;
    }
    unsequencedWindow[index / 32] |= 1u << (index % 32);
    return true;
}

void NetPeer::CountReceived(u32 bytes, u32 now)
{
    // A span is closed by the first call more than 1000 ms after it began, not by a timer. During
    // silence bytesInLastSecond keeps its old value.
    if (inSecondStart + 1000u < now) {
        inSecondStart = now;
        bytesInLastSecond = bytesInThisSecond;
        bytesInThisSecond = 0;
    } else {
        bytesInThisSecond += bytes;
    }
    bytesReceived += bytes;
}

void NetPeer::CountSent(u32 bytes, u32 now)
{
    if (outSecondStart + 1000u < now) {
        outSecondStart = now;
        bytesOutLastSecond = bytesOutThisSecond;
        bytesOutThisSecond = 0;
    } else {
        bytesOutThisSecond += bytes;
    }
    bytesSent += bytes;
}

void NetPeer::UpdatePacketLoss(u32 now)
{
    if (packetLossEpoch == 0) {
        packetLossEpoch = now;
        return;
    }
    // With nothing sent there is no ratio to form. The epoch is kept, so the figures are updated
    // on the first call after packets have gone out.
    if (NetTimeDistance(now, packetLossEpoch) < NET_PACKET_LOSS_INTERVAL || packetsSent == 0)
        return;
    // The product is formed in 64 bits because packetsLost times the scale could overflow 32.
    const u32 loss = static_cast<u32>(static_cast<u64>(packetsLost) * NET_PACKET_LOSS_SCALE / packetsSent);
    packetLossVariance -= packetLossVariance / 4;
    // The branches keep the unsigned differences from going below zero. From a packetLoss of 800,
    // a loss of 1600 moves it by 800 / 8 to 900, and the variance gains (1600 - 900) / 4 = 175,
    // measured from the new value.
    if (loss >= packetLoss) {
        packetLoss += (loss - packetLoss) / 8;
        packetLossVariance += (loss - packetLoss) / 4;
    } else {
        packetLoss -= (packetLoss - loss) / 8;
        packetLossVariance += (packetLoss - loss) / 4;
    }
    packetLossEpoch = now;
    packetsSent = 0;
    packetsLost = 0;
}

} // namespace zel
