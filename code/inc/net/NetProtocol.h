// The wire protocol of the network transport: limits, command types and sizes, header
// bits, peer states and the wrapping millisecond clock that every time comparison of
// the transport uses. Datagrams are an 8-byte header and up to 32 commands, each a
// 4-byte command header, its fixed fields (big-endian) and, for data commands, the data.
//
//   datagram header: [0] peer index (255 none) [1] command count | 0x40 compressed |
//                    0x80 encrypted [2..5] sender time, big-endian [6..7] session,
//                    least significant byte first
//   command header:  [0] type | 0x40 acknowledge | 0x80 unsequenced [1] channel id
//                    [2..3] reliable sequence number, big-endian
#pragma once

#include "kernel/Types.h"

namespace zel {

// Limits of a host and of one datagram.
constexpr u32 NET_MAX_PEERS = 16;
constexpr u32 NET_MAX_CHANNELS = 3;
constexpr u8 NET_CONTROL_CHANNEL = 4; // handshake, disconnect, ping, bandwidth and throttle commands
constexpr u8 NET_NO_PEER = 255;       // peer index of a datagram from an unknown sender
constexpr u32 NET_MAX_COMMANDS = 32;
constexpr u32 NET_MAX_BUFFERS = 65;   // gather entries of one datagram; entry 0 is the header
constexpr u32 NET_RECEIVE_BUFFER_SIZE = 8000;
constexpr u32 NET_HEADER_SIZE = 8;
constexpr u32 NET_COMMAND_HEADER_SIZE = 4;
constexpr u32 NET_MAX_COMMAND_SIZE = 84;
constexpr u32 NET_PACKET_SIZE_START = 36; // bytes counted for a datagram before its first command
constexpr u32 NET_SOCKET_BUFFER_SIZE = 262144;

constexpr u16 NET_DEFAULT_MTU = 1500;
constexpr u16 NET_MIN_MTU = 576;
constexpr u16 NET_MAX_MTU = 8000;
constexpr u32 NET_FRAGMENT_OVERHEAD = 60; // fragment size = MTU - 60
constexpr u32 NET_MAX_FRAGMENTS = 65;
constexpr u32 NET_MAX_PACKET_LENGTH = 65535;
constexpr u32 NET_MIN_WINDOW_SIZE = 4096;
constexpr u32 NET_MAX_WINDOW_SIZE = 32768;
constexpr u32 NET_WINDOW_SIZE_SCALE = 65536; // bytes per second per 4096 bytes of window

constexpr u32 NET_DEFAULT_BANDWIDTH = 7200; // bytes per second, each way
constexpr u32 NET_BANDWIDTH_THROTTLE_INTERVAL = 1000; // ms

constexpr u32 NET_PACKET_THROTTLE_SCALE = 32;
constexpr u32 NET_PACKET_THROTTLE_COUNTER_STEP = 7;
constexpr u32 NET_DEFAULT_THROTTLE_INTERVAL = 5000; // ms
constexpr u32 NET_DEFAULT_THROTTLE_ACCELERATION = 2;
constexpr u32 NET_DEFAULT_THROTTLE_DECELERATION = 2;
constexpr u32 NET_DEFAULT_ROUND_TRIP_TIME = 500; // ms
constexpr u32 NET_PACKET_LOSS_SCALE = 65536;
constexpr u32 NET_PACKET_LOSS_INTERVAL = 10000; // ms

constexpr u32 NET_PING_INTERVAL = 500;         // ms of silence before a ping
constexpr u32 NET_TIMEOUT_MAXIMUM = 30000;     // ms since the earliest unacknowledged send
constexpr u32 NET_TIMEOUT_MINIMUM = 5000;      // ms, once a command's timeout reached its limit
constexpr u32 NET_TIMEOUT_LIMIT_FACTOR = 32;   // timeout limit = 32 x the first timeout
// The longest a lost command waits for its next try while its peer still answers.
constexpr u32 NET_ANSWERED_RETRY_MAXIMUM = 1000; // ms
// Unsettled connections: half-open ones (a Connect answered, its confirmation not yet
// in) and those this end hangs up on whose Disconnect is not yet acknowledged (a refused
// joiner). A new Connect that finds every slot taken replaces the oldest one older than
// the grace time, and one address holds at most NET_HALF_OPEN_PER_ADDRESS of them; an
// unconfirmed Connect or an unanswered refusal cannot keep real joiners out.
constexpr u32 NET_HALF_OPEN_GRACE_MS = 1000;
constexpr u32 NET_HALF_OPEN_PER_ADDRESS = 4;
// Commands one peer may hold queued for sending or sent and not yet acknowledged.
constexpr u32 NET_MAX_QUEUED_COMMANDS = 8192;
constexpr u32 NET_UNSEQUENCED_WINDOW_SIZE = 128;

// Reliable sequence numbers in flight on one channel. A sender sends a reliable command
// the first time only while every unacknowledged one of its channel lies in the same
// block of 1,024 numbers or the block before, so it is never 2,048 or more past the
// oldest; a receiver takes numbers up to 3,072 past the last it delivered (room for the
// 65 fragments of a packet still being rebuilt) and drops the rest unread and
// unacknowledged, so that its queue, and the walk that orders a command into it, stay
// short whatever a peer sends.
constexpr u32 NET_RELIABLE_BLOCK_SIZE = 1024;
constexpr u32 NET_RELIABLE_BLOCKS = 65536 / NET_RELIABLE_BLOCK_SIZE;
constexpr u32 NET_RELIABLE_RECEIVE_WINDOW = 3072;
constexpr u32 NET_RELIABLE_WINDOW_SPAN = 4096; // numbers a receiver's queue can tell apart

// How far back among the unreliable and unsequenced commands waiting on a channel a late
// unreliable one is still put in order; one later still is dropped.
constexpr u32 NET_UNRELIABLE_REORDER_LIMIT = 64;

// Bytes counted for each received command waiting for delivery on top of its data: its
// record, the packet's header and the heap's own bookkeeping.
constexpr u32 NET_INCOMING_RECORD_COST = 128;

constexpr u32 NET_SEQUENCE_WINDOW_HIGH = 0xF000; // sequence numbers at or above: near the wrap
constexpr u32 NET_SEQUENCE_WINDOW_LOW = 0x1000;  // below: just past the wrap

// Times are milliseconds that wrap; two times more than a day apart compare reversed.
constexpr u32 NET_TIME_OVERFLOW = 86400000;

inline bool NetTimeLess(u32 a, u32 b)
{
    return a - b >= NET_TIME_OVERFLOW;
}
inline bool NetTimeGreater(u32 a, u32 b)
{
    return b - a >= NET_TIME_OVERFLOW;
}
inline bool NetTimeLessEqual(u32 a, u32 b)
{
    return !NetTimeGreater(a, b);
}
inline bool NetTimeGreaterEqual(u32 a, u32 b)
{
    return !NetTimeLess(a, b);
}
inline u32 NetTimeDistance(u32 a, u32 b)
{
    return a - b >= NET_TIME_OVERFLOW ? b - a : a - b;
}

enum NetCommandType : u8 {
    NET_CMD_NONE = 0,
    NET_CMD_ACKNOWLEDGE = 1,
    NET_CMD_CONNECT = 2,
    NET_CMD_VERIFY_CONNECT = 3,
    NET_CMD_CONFIRM_CONNECT = 4,
    NET_CMD_DISCONNECT = 5,
    NET_CMD_PING = 6,
    NET_CMD_SEND_RELIABLE = 7,
    NET_CMD_SEND_UNRELIABLE = 8,
    NET_CMD_SEND_UNSEQUENCED = 9,
    NET_CMD_SEND_FRAGMENT = 10,
    NET_CMD_BANDWIDTH_LIMIT = 11,
    NET_CMD_THROTTLE_CONFIGURE = 12,
    NET_CMD_COUNT = 13,
};

constexpr u8 NET_CMD_TYPE_MASK = 0x3F;
constexpr u8 NET_CMD_FLAG_ACKNOWLEDGE = 0x40;
constexpr u8 NET_CMD_FLAG_UNSEQUENCED = 0x80;

constexpr u8 NET_HEADER_COUNT_MASK = 0x3F;
constexpr u8 NET_HEADER_FLAG_COMPRESSED = 0x40;
constexpr u8 NET_HEADER_FLAG_ENCRYPTED = 0x80;

// Wire size of each command type, header included (index = type).
constexpr u32 NET_COMMAND_SIZES[NET_CMD_COUNT] = {0, 10, 32, 84, 68, 8, 4, 6, 8, 8, 24, 12, 16};

// Byte 0 of each command as this system sends it.
constexpr u8 NET_CMD_BYTE_ACKNOWLEDGE = 0x01;
constexpr u8 NET_CMD_BYTE_CONNECT = 0x42;
constexpr u8 NET_CMD_BYTE_VERIFY_CONNECT = 0x43;
constexpr u8 NET_CMD_BYTE_CONFIRM_CONNECT = 0x44;
constexpr u8 NET_CMD_BYTE_DISCONNECT = 0x45;             // from a Connected peer
constexpr u8 NET_CMD_BYTE_DISCONNECT_UNSEQUENCED = 0x85; // otherwise
constexpr u8 NET_CMD_BYTE_PING = 0x46;
constexpr u8 NET_CMD_BYTE_SEND_RELIABLE = 0x47;
constexpr u8 NET_CMD_BYTE_SEND_UNRELIABLE = 0x08;
constexpr u8 NET_CMD_BYTE_SEND_UNSEQUENCED = 0x89;
constexpr u8 NET_CMD_BYTE_SEND_FRAGMENT = 0x4A;
constexpr u8 NET_CMD_BYTE_BANDWIDTH_LIMIT = 0x4B;

// Handshake fields.
constexpr u32 NET_CHALLENGE_SIZE = 64;
constexpr u32 NET_DIGEST_SIZE = 16;
constexpr u32 NET_KEY_BLOCK_SIZE = 32;
constexpr u32 NET_KEY_MODULUS_SIZE = 32;
constexpr u32 NET_KEY_PRIME_SIZE = 16;
constexpr u32 NET_PACKET_KEY_WORDS = 8;

enum NetPeerState : u32 {
    NET_PEER_DISCONNECTED = 0,
    NET_PEER_CONNECTING = 1,
    NET_PEER_ACKNOWLEDGING_CONNECT = 2,
    NET_PEER_CONNECTION_PENDING = 3,
    NET_PEER_CONNECTED = 4,
    NET_PEER_DISCONNECTING = 5,
    NET_PEER_ACKNOWLEDGING_DISCONNECT = 6,
    NET_PEER_ZOMBIE = 7,
};

} // namespace zel
