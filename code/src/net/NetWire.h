// Field access of the transport's wire records: big-endian unless named otherwise. The
// callers check every offset against the record's length first.
#pragma once

#include "kernel/Types.h"

namespace zel {

// Reading byte by byte gives the same value on any host and needs no alignment of p. The bytes 12
// 34 read as 0x1234.
inline u16 NetReadU16BE(const u8* p)
{
    return static_cast<u16>((static_cast<u32>(p[0]) << 8) | p[1]);
}
inline u32 NetReadU32BE(const u8* p)
{
    // Each byte is widened to u32 first. Left alone it would be promoted to a signed int, and a
    // top byte of 0x80 or more shifted by 24 would not fit.
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
}
inline u16 NetReadU16LE(const u8* p)
{
    return static_cast<u16>(p[0] | (static_cast<u32>(p[1]) << 8));
}
// The counterpart of NetWriteU32LE; the bytes 78 56 34 12 read as 0x12345678.
inline u32 NetReadU32LE(const u8* p)
{
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}
// The casts keep the low 8 bits, so each shift selects one byte.
inline void NetWriteU16BE(u8* p, u16 v)
{
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
inline void NetWriteU32BE(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
inline void NetWriteU16LE(u8* p, u16 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void NetWriteU32LE(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// Offsets of the fields of each command (after its 4-byte header where not 0).
namespace NetWire {
constexpr u32 HEADER_PEER_ID = 0;
constexpr u32 HEADER_FLAGS = 1;
// The offsets leave 4 bytes here, up to the session field at 6.
constexpr u32 HEADER_SENT_TIME = 2;
constexpr u32 HEADER_SESSION_ID = 6;

// These three take 1, 1 and 2 bytes, which makes the 4-byte header after which the commands' own
// fields start.
constexpr u32 CMD_COMMAND = 0;
constexpr u32 CMD_CHANNEL_ID = 1;
constexpr u32 CMD_RELIABLE_SEQUENCE = 2;

constexpr u32 ACK_SENT_TIME = 4;
constexpr u32 ACK_RELIABLE_SEQUENCE = 8;

constexpr u32 CONNECT_PEER_ID = 4;
constexpr u32 CONNECT_MTU = 5;
constexpr u32 CONNECT_WINDOW_SIZE = 7;
constexpr u32 CONNECT_CHANNEL_COUNT = 9;
constexpr u32 CONNECT_INCOMING_BANDWIDTH = 10;
constexpr u32 CONNECT_OUTGOING_BANDWIDTH = 14;
constexpr u32 CONNECT_THROTTLE_INTERVAL = 18;
constexpr u32 CONNECT_THROTTLE_ACCELERATION = 22;
constexpr u32 CONNECT_THROTTLE_DECELERATION = 26;
constexpr u32 CONNECT_SESSION_ID = 30;

// The same offset as CONNECT_SESSION_ID, so the command decides which field is read there.
constexpr u32 VERIFY_PUBLIC_KEY_WORD = 30; // little-endian
// Room for 32 bytes, up to the digest at 66.
constexpr u32 VERIFY_PUBLIC_KEY_MODULUS = 34;
constexpr u32 VERIFY_CHALLENGE_DIGEST = 66;

constexpr u32 CONFIRM_CHALLENGE_DIGEST = 4;
// The 16-byte digest ends here, and 32 bytes follow for the sealed key block that
// NetSecurity::MakeKeyBlock fills.
constexpr u32 CONFIRM_KEY_BLOCK = 20;
constexpr u32 CONFIRM_PASSWORD_DIGEST = 52;

constexpr u32 DISCONNECT_DATA = 4;

constexpr u32 SEND_DATA_LENGTH = 4;
constexpr u32 SEND_UNRELIABLE_SEQUENCE = 6;
// Shares its offset with the unreliable sequence: a send command carries one or the other.
constexpr u32 SEND_UNSEQUENCED_GROUP = 6;

constexpr u32 FRAGMENT_LENGTH = 4;
constexpr u32 FRAGMENT_COUNT = 6;
constexpr u32 FRAGMENT_NUMBER = 10;
constexpr u32 FRAGMENT_TOTAL_LENGTH = 14;
constexpr u32 FRAGMENT_OFFSET = 18;
constexpr u32 FRAGMENT_START_SEQUENCE = 22;

constexpr u32 BANDWIDTH_INCOMING = 4;
constexpr u32 BANDWIDTH_OUTGOING = 8;

constexpr u32 THROTTLE_INTERVAL = 4;
constexpr u32 THROTTLE_ACCELERATION = 8;
constexpr u32 THROTTLE_DECELERATION = 12;
} // namespace NetWire

} // namespace zel
