// The save-file header and the primitives that every writer of a save body uses, so all
// of them agree on one byte layout: little-endian integers, IEEE floats, strings as a
// 32-bit length and their bytes, entity references as their 32-bit handle.
//
//     FileHandle f;
//     if (!SaveGame::WriteHeader(f)) return false;   // "Saves/test.sav" in the user folder
//     SaveGame::WriteString(entity->GetName(), f);
//
// Readers check every length against what they may take and fail on short reads.
#pragma once

#include <string>

#include "kernel/FileServer.h"
#include "kernel/FixedString.h"

namespace zel::ai {

class BaseEntity;

constexpr const char SAVE_MAGIC[16] = "VELNOX_SAVEGAME"; // 15 characters and a zero byte
constexpr u32 SAVE_MAGIC_SIZE = 16;
constexpr u32 SAVE_VERSION = 1;
constexpr u32 SAVE_HEADER_SIZE = 20;
constexpr const char* SAVE_TEST_FILE = "test.sav";
constexpr const char* SAVE_FOLDER = "Saves";

class SaveGame {
public:
    // Creates "test.sav" in the user folder's "Saves" and writes the header; the handle
    // stays open for the body. False when the file cannot be made or the header written.
    static bool WriteHeader(FileHandle& out);
    // Writes the 20-byte header into an open stream.
    static bool WriteHeaderTo(FileHandle& out);
    // Opens the path and checks the header; false without a message when it cannot be
    // opened, with an ERROR for a bad magic or version. On true the stream is at the body.
    // A path made by GetUserFilePath is absolute and needs FILE_ACCESS_TRUSTED; a name
    // that came from a player or data stays FILE_ACCESS_DATA.
    static bool ReadHeader(FileHandle& out, const char* path, FileAccess access = FILE_ACCESS_DATA);
    // The check alone, on an open stream.
    static bool ReadHeaderFrom(FileHandle& in, const char* path);
    // What the header of an open stream is, without a log line: a caller that answers the
    // player itself (the quick load) says so in its own words.
    enum class Header { Good, NotASave, OtherVersion };
    static Header CheckHeaderFrom(FileHandle& in, u32* version = nullptr);

    // Length-prefixed strings; null writes length 0.
    static bool WriteString(const char* text, FileHandle& out);
    template <u32 N>
    static bool WriteFixedString(const FixedString<N>& text, FileHandle& out)
    {
        return WriteBytes(text.Data(), text.Length(), out);
    }
    static bool WriteStdString(const std::string& text, FileHandle& out);
    // Reads into a fixed string. A length above its capacity is refused (ERROR, false,
    // nothing copied); a short read fails and leaves the string empty.
    template <u32 N>
    static bool ReadString(FixedString<N>& text, FileHandle& in)
    {
        char buffer[N + 1];
        u32 length = 0;
        const ReadResult r = ReadChars(buffer, length, N, in);
        if (r == READ_REFUSED)
            return false;
        text.AssignN(buffer, r == READ_OK ? length : 0);
        return r == READ_OK;
    }
    // A length above what is left in the stream fails (ERROR) before anything grows.
    static bool ReadStdString(std::string& text, FileHandle& in);
    // Reads a handle and resolves it (one lookup); null for -1, stale handles or a short
    // read (then false).
    static bool ReadEntityRef(FileHandle& in, BaseEntity*& out);
    static bool WriteEntityRef(const BaseEntity* entity, FileHandle& out);

    // Plain little-endian fields.
    static bool WriteU32(u32 value, FileHandle& out);
    static bool WriteFloat(float value, FileHandle& out);
    static bool ReadU32(FileHandle& in, u32& out);
    static bool ReadFloat(FileHandle& in, float& out);

private:
    static bool WriteBytes(const char* chars, u32 length, FileHandle& out);
    enum ReadResult { READ_OK, READ_REFUSED, READ_SHORT };
    // Reads a length and that many characters into chars (capacity + 1 bytes), zero
    // terminated; a length above the capacity is refused before anything is read into chars.
    static ReadResult ReadChars(char* chars, u32& length, u32 capacity, FileHandle& in);
};

} // namespace zel::ai
