/*
 * Reads and writes the basic values of save files: integers, floats, strings, entity links and the
 * file header. Numbers go through WriteU32 and ReadU32, which fix the byte order, so a file does
 * not depend on the machine's own. A string is stored as its length and then its characters,
 * without a zero byte. The header is the magic followed by the version, and has to be read before
 * anything else.
 */
#include "game/entities/SaveGame.h"

#include <cstring>

#include "game/entities/BaseEntity.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"

namespace zel::ai {

bool SaveGame::WriteU32(u32 value, FileHandle& out)
{
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    const u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                         static_cast<u8>(value >> 24)};
    return out.Write(bytes, 4) == 4;
}

bool SaveGame::WriteFloat(float value, FileHandle& out)
{
    // The bit pattern is stored, so infinities and NaN pass through; a reader that needs a finite
    // number has to check for it.
    return WriteU32(__builtin_bit_cast(u32, value), out);
}

bool SaveGame::ReadU32(FileHandle& in, u32& out)
{
    u8 bytes[4];
    if (in.Read(bytes, 4) != 4)
        return false;
    // Each byte is widened to u32 before the shift. A u8 would become an int, and a top byte of
    // 0x80 or more would then reach its sign bit.
    out = u32(bytes[0]) | (u32(bytes[1]) << 8) | (u32(bytes[2]) << 16) | (u32(bytes[3]) << 24);
    return true;
}

bool SaveGame::ReadFloat(FileHandle& in, float& out)
{
    u32 bits = 0;
    if (!ReadU32(in, bits))
        return false;
    out = __builtin_bit_cast(float, bits);
    return true;
}

bool SaveGame::WriteHeaderTo(FileHandle& out)
{
    return out.Write(SAVE_MAGIC, SAVE_MAGIC_SIZE) == SAVE_MAGIC_SIZE && WriteU32(SAVE_VERSION, out);
}

// On success the file is left open in out just past the header, so the caller can go on with the
// body.
bool SaveGame::WriteHeader(FileHandle& out)
{
    FixedPath path;
    if (!GetUserFilePath("SaveGame::WriteHeader", SAVE_TEST_FILE, path, SAVE_FOLDER))
        return false;
    out = FileServer::Get()->Open(path.CStr(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
    if (!out.IsOpen())
        return false;
    // A header that did not reach the file is a failed save, not a good one.
    return WriteHeaderTo(out);
}

bool SaveGame::ReadHeader(FileHandle& out, const char* path, FileAccess access)
{
    out = FileServer::Get()->Open(path, FILE_OPEN_READ, access);
    if (!out.IsOpen())
        return false;
    return ReadHeaderFrom(out, path);
}

// Tells a foreign file from a save of another version without logging; ReadHeaderFrom turns the
// answer into messages. version is set only once both the magic and the number have been read.
SaveGame::Header SaveGame::CheckHeaderFrom(FileHandle& in, u32* version)
{
    char magic[SAVE_MAGIC_SIZE] = {};
    const u32 got = in.Read(magic, SAVE_MAGIC_SIZE);
    // The magic is 15 characters and its zero byte; a 16th character in place of the zero
    // byte is a different magic. Compared as bytes: the field need not hold a zero byte.
    if (got != SAVE_MAGIC_SIZE || std::memcmp(magic, SAVE_MAGIC, SAVE_MAGIC_SIZE) != 0)
        return Header::NotASave;
    u32 read = 0;
    if (!ReadU32(in, read))
        return Header::NotASave;
    if (version)
        *version = read;
    return read == SAVE_VERSION ? Header::Good : Header::OtherVersion;
}

bool SaveGame::ReadHeaderFrom(FileHandle& in, const char* path)
{
    u32 version = 0;
    switch (CheckHeaderFrom(in, &version)) {
    case Header::Good: return true;
    case Header::NotASave: ZEL_LOG_ERROR("Bad save header for '%s'", path ? path : ""); return false;
    case Header::OtherVersion:
        ZEL_LOG_ERROR("Bad build save number for '%s' (%d expected, but got %d)", path ? path : "",
                      static_cast<int>(SAVE_VERSION), static_cast<int>(version));
        return false;
    }
    return false;
}

bool SaveGame::WriteBytes(const char* chars, u32 length, FileHandle& out)
{
    if (!WriteU32(length, out))
        return false;
    // Length 0 skips the write, so the null that WriteString may pass on never reaches Write.
    return length == 0 || out.Write(chars, length) == length;
}

bool SaveGame::WriteString(const char* text, FileHandle& out)
{
    // A null text is stored like an empty one, and the two cannot be told apart on reading.
    return WriteBytes(text, text ? static_cast<u32>(std::strlen(text)) : 0, out);
}

bool SaveGame::WriteStdString(const std::string& text, FileHandle& out)
{
    return WriteBytes(text.data(), static_cast<u32>(text.size()), out);
}

// capacity does not count the closing zero byte, so chars needs room for capacity + 1. After a
// short read the characters that did arrive are kept, terminated and counted; a refused length
// leaves chars and length as they were.
SaveGame::ReadResult SaveGame::ReadChars(char* chars, u32& length, u32 capacity, FileHandle& in)
{
    u32 n = 0;
    if (!ReadU32(in, n))
        return READ_SHORT;
    if (n > capacity) {
        ZEL_LOG_ERROR("SaveGame::ReadString: length %u in '%s' is above the string's capacity %u", n, in.GetName(),
                      capacity);
        return READ_REFUSED;
    }
    const u32 got = n ? in.Read(chars, n) : 0;
    chars[got] = 0;
    length = got;
    return got == n ? READ_OK : READ_SHORT;
}

bool SaveGame::ReadStdString(std::string& text, FileHandle& in)
{
    u32 n = 0;
    if (!ReadU32(in, n))
        return false;
    // The length is checked against the rest of the file before memory is taken, so a damaged one
    // such as 0xFFFFFFFF cannot ask for 4 GB.
    const u32 size = in.GetSize();
    const u32 at = in.Tell();
    const u32 left = size > at ? size - at : 0;
    if (n > left) {
        ZEL_LOG_ERROR("SaveGame::ReadStdString: length %u in '%s' is above the %u bytes left", n, in.GetName(), left);
        return false;
    }
    text.assign(n, '\0');
    if (n && in.Read(text.data(), n) != n) {
        text.clear();
        return false;
    }
    return true;
}

// The result says only whether the number was read. The id is looked up at once, so its entity has
// to exist by then, and out may be null even when the result is true.
bool SaveGame::ReadEntityRef(FileHandle& in, BaseEntity*& out)
{
    u32 raw = 0;
    const bool ok = ReadU32(in, raw);
    const EntityId id = ok ? static_cast<i32>(raw) : ENTITY_ID_NONE;
    out = id.GetEntity();
    return ok;
}

bool SaveGame::WriteEntityRef(const BaseEntity* entity, FileHandle& out)
{
    return WriteU32(static_cast<u32>(entity ? entity->m_id.value : ENTITY_ID_NONE), out);
}

} // namespace zel::ai
