// Player profiles: the list file, the profile files (compressed or plain), the sandboxed
// run of a profile's text, and the operations the commands and natives call.
#include "game/logic/Profile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <zlib.h>

#include "kernel/Compression.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/UserFile.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

namespace zel {

// The name of the current profile, kept outside the profile files: SetCurrentName writes it and
// InitLists tries that name first. A name the list does not hold is passed over, and InitLists
// then goes through the list in order.
CVar profile_name("profile_name", CVAR_STRING, "player", CVAR_ARCHIVE);

namespace {

// A list of 32 entries of 32-character names, with room to spare.
constexpr long PROFILE_LIST_MAX_BYTES = 8 + PROFILE_MAX_COUNT * (8 + PROFILE_NAME_MAX);
// A compressed text of 16 MiB never takes more than this.
constexpr long PROFILE_FILE_MAX_BYTES = PROFILE_MAX_TEXT + PROFILE_MAX_TEXT / 100 + 1024;

// Low byte first, whatever the machine's own order: 300 is 0x12C and goes out as 2C 01 00 00.
// ProfileGetU32 is the exact reverse, so the two must change together.
void ProfilePutU32(std::vector<u8>& out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}

// The caller vouches for four readable bytes at p. Each byte is widened to u32 before its shift,
// since a plain u8 would become an int and a top byte of 0x80 or more would run into the sign bit.
u32 ProfileGetU32(const u8* p)
{
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

// Ids tried past the list's highest when files the list does not name are in the way.
constexpr u32 PROFILE_FREE_ID_TRIES = 1024;

// Whether anything (a file, a link, a pipe) has that name.
bool PathIsTaken(const std::string& path)
{
    // lstat looks at the link itself, so a link whose target is gone still counts as taken.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Reads a whole regular file of at most maxBytes; false when it is not there, cannot be
// read, is larger, or is no regular file (a pipe is refused, never waited on).
bool ProfileReadFile(const std::string& path, long maxBytes, std::vector<u8>& out, bool& exists)
{
    out.clear();
    std::string bytes;
    const userfile::ReadResult result = userfile::ReadWhole("Profile", path.c_str(), bytes, size_t(maxBytes));
    // True also for a file that is there but too large or unreadable, so that ReadList and Load
    // can tell a missing file from a bad one.
    exists = result != userfile::ReadResult::Missing;
    if (result != userfile::ReadResult::Ok)
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// Replaces the file: the bytes go to "<path>.tmp", are checked written whole, and the
// temporary file is renamed over the old one. On any failure the old file stays.
bool ProfileWriteFile(const std::string& path, const std::vector<u8>& bytes)
{
    return userfile::WriteReplacing("Profile", path.c_str(), bytes.data(), bytes.size());
}

int ProfileScript_GetName(IScriptCall& call)
{
    Profile* p = static_cast<Profile*>(call.GetObject(0, &Profile::s_classDesc));
    call.PushString(p ? p->GetName() : "");
    return 1;
}

const ScriptMethodRecord PROFILE_METHODS[] = {
    {"GetName", &ProfileScript_GetName, "const char*", "void", "Get profile Name"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

std::string ProfileGlobalName(u32 id)
{
    // Save writes this name at the head of the text and RunProfileText looks the table up by it,
    // so both must build it here.
    char text[32];
    std::snprintf(text, sizeof(text), "profile_%u", id);
    return text;
}

} // namespace

ClassDesc Profile::s_classDesc = {"Profile", sizeof(Profile), nullptr, &zelUnk::Destroy, &zelUnk::s_classDesc,
                                  -1, -1, 0xFFFFFFFFu, PROFILE_METHODS};

Profile* Profile::s_instance = nullptr;

Profile* Profile::CreateInstance()
{
    if (s_instance)
        return s_instance;
    if (s_classDesc.typeIndex < 0 || ClassRegistry::GetAt(static_cast<u32>(s_classDesc.typeIndex)) != &s_classDesc)
        ClassRegistry::Register(&s_classDesc);
    MemoryTagScope tag("AI");
    s_instance = new (std::nothrow) Profile();
    return s_instance;
}

void Profile::DestroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

Profile::Profile()
{
    SetClassDesc(&s_classDesc);
    m_name.Assign(PROFILE_DEFAULT_NAME);
}

Profile::~Profile()
{
    m_current.Release();
}

bool Profile::IsNameValid(const char* name)
{
    // Null counts as length 0 and is refused like the empty name. Only the length is looked at:
    // profile files are named by id, so the characters of a name do not reach a path.
    const u32 n = name ? StrLen(name) : 0;
    return n >= 1 && n <= PROFILE_NAME_MAX;
}

bool Profile::GetListPath(std::string& out)
{
    FixedPath path;
    if (!GetUserFilePath("Profile", PROFILE_LIST_FILE, path, PROFILE_FOLDER))
        return false;
    out = path.CStr();
    return true;
}

bool Profile::GetProfilePath(u32 id, std::string& out)
{
    char name[32];
    std::snprintf(name, sizeof(name), "%08u.prfl", id);
    FixedPath path;
    if (!GetUserFilePath("Profile", name, path, PROFILE_FOLDER))
        return false;
    out = path.CStr();
    return true;
}

// Turns a name into the id that file names and script globals are built from, not into an index of
// m_list: a caller that needs the entry must search again by id, as Rename does. -1 means no such
// name, or an empty one.
i32 Profile::FindIdByName(const char* name) const
{
    if (StrIsEmpty(name))
        return -1;
    for (u32 i = 0; i < m_count; ++i)
        if (StrCmp(m_list[i].name.CStr(), name) == 0)
            return static_cast<i32>(m_list[i].id);
    return -1;
}

bool Profile::Init()
{
    m_initialised = InitLists();
    return m_initialised;
}

// Ends with a current profile by the first way that works: the name kept in profile_name, then
// each list entry in order, then a new default profile. The script file must run before that, and
// its failure ends the start with the list file untouched.
bool Profile::InitLists()
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->RunDataFile(PROFILE_SCRIPT)) {
        ZEL_LOG_ERROR("Failed to load zelprofile.lua: '%s'", scripts ? scripts->GetLastError() : "no script server");
        return false;
    }
    m_current.Release();
    if (scripts->Globals().GetType("current_profile") == ScriptValueType::Table)
        scripts->Globals().GetDict("current_profile", m_current);
    m_userProfile = false;
    if (!ReadList()) {
        // CreateInternal counts on m_count for the free slot and the next id, so a list that could
        // not be read is emptied first. It then writes a new list file over the old one, while
        // profile files left on disk keep their ids.
        m_count = 0;
        return CreateInternal(PROFILE_DEFAULT_NAME);
    }
    // A copy, because Load ends in SetCurrentName, which sets the text of profile_name while the
    // name is still in use. Asking FindIdByName first spares the error line Load would write for a
    // name that is not in the list.
    const std::string wanted = profile_name.GetText();
    if (!wanted.empty() && FindIdByName(wanted.c_str()) >= 0 && Load(wanted.c_str()))
        return true;
    for (u32 i = 0; i < m_count; ++i) {
        const ProfileEntry entry = m_list[i];
        if (Load(entry.name.CStr()))
            return true;
    }
    m_count = 0;
    m_userProfile = false;
    return CreateInternal(PROFILE_DEFAULT_NAME);
}

// The layout is version, count, then for each profile its id, the name's length and the name
// without an end byte, numbers being 4 bytes each. One profile named "player" takes 8 + 8 + 6 = 22
// bytes. Entries are built in a local array and reach m_list only when the last one has passed, so
// a bad file never leaves half a list.
bool Profile::ReadList()
{
    std::string path;
    if (!GetListPath(path))
        return false;
    std::vector<u8> bytes;
    bool exists = false;
    if (!ProfileReadFile(path, PROFILE_LIST_MAX_BYTES + 1024, bytes, exists)) {
        if (exists)
            ZEL_LOG_ERROR("Profile: cannot read the profile list '%s'", path.c_str());
        return false;
    }
    if (bytes.size() < 8) {
        ZEL_LOG_ERROR("Profile: the profile list '%s' is cut short", path.c_str());
        return false;
    }
    const u32 version = ProfileGetU32(bytes.data());
    if (version != PROFILE_LIST_VERSION) {
        ZEL_LOG_ERROR("Bad profile save version (%d expected, but got %d)", static_cast<int>(PROFILE_LIST_VERSION),
                      static_cast<int>(version));
        return false;
    }
    m_count = 0;
    // Checked before anything is read: the list holds 32 names of 1 to 32 characters.
    const u32 count = ProfileGetU32(bytes.data() + 4);
    if (count > PROFILE_MAX_COUNT) {
        ZEL_LOG_ERROR("Profile: the profile list '%s' holds %u profiles (%u at most)", path.c_str(), count,
                      PROFILE_MAX_COUNT);
        return false;
    }
    size_t at = 8;
    ProfileEntry entries[PROFILE_MAX_COUNT];
    for (u32 i = 0; i < count; ++i) {
        // at never passes bytes.size(), since each step forward is checked first, so the unsigned
        // subtraction cannot wrap.
        if (bytes.size() - at < 8) {
            ZEL_LOG_ERROR("Profile: the profile list '%s' is cut short", path.c_str());
            return false;
        }
        const u32 id = ProfileGetU32(bytes.data() + at);
        const u32 length = ProfileGetU32(bytes.data() + at + 4);
        at += 8;
        if (length < 1 || length > PROFILE_NAME_MAX || bytes.size() - at < length) {
            ZEL_LOG_ERROR("Profile: a profile name of %u characters in '%s'", length, path.c_str());
            return false;
        }
        // Files are named by id: two entries of one id would share a file.
        bool duplicate = id == 0;
        for (u32 k = 0; k < i; ++k)
            duplicate = duplicate || entries[k].id == id;
        if (duplicate) {
            ZEL_LOG_ERROR("Profile: a bad or repeated profile id %u in '%s'", id, path.c_str());
            return false;
        }
        entries[i].id = id;
        entries[i].name.AssignN(reinterpret_cast<const char*>(bytes.data() + at), length);
        if (entries[i].name.Length() != length) {
            ZEL_LOG_ERROR("Profile: a profile name with a zero byte in '%s'", path.c_str());
            return false;
        }
        at += length;
    }
    for (u32 i = 0; i < count; ++i)
        m_list[i] = entries[i];
    m_count = count;
    return true;
}

bool Profile::WriteList()
{
    std::string path;
    if (!GetListPath(path))
        return false;
    std::vector<u8> bytes;
    ProfilePutU32(bytes, PROFILE_LIST_VERSION);
    ProfilePutU32(bytes, m_count);
    for (u32 i = 0; i < m_count; ++i) {
        ProfilePutU32(bytes, m_list[i].id);
        const u32 length = m_list[i].name.Length();
        ProfilePutU32(bytes, length);
        bytes.insert(bytes.end(), m_list[i].name.CStr(), m_list[i].name.CStr() + length);
    }
    if (!ProfileWriteFile(path, bytes)) {
        ZEL_LOG_ERROR("Profile: cannot write the profile list '%s'", path.c_str());
        return false;
    }
    return true;
}

// The name lives in three places, and this keeps them equal: m_name, which Save looks up in the
// list, the profile_name variable, and the "Name" field of the script table. Callers that switch
// profiles set m_current first, or the new name would land in the old profile's table.
void Profile::SetCurrentName(const char* name)
{
    m_name.Assign(name);
    profile_name.SetText(m_name.CStr());
    if (m_current.IsValid())
        m_current.SetString("Name", m_name.CStr());
}

bool Profile::Create(const char* name)
{
    if (!IsNameValid(name)) {
        ZEL_LOG_ERROR("Bad profile name: '%s'", name ? name : "");
        return false;
    }
    if (m_count >= PROFILE_MAX_COUNT) {
        ZEL_LOG_ERROR("Too many profiles");
        return false;
    }
    m_userProfile = true;
    return CreateInternal(name);
}

// Serves Create and also the fallback to the default profile in InitLists and Delete, which is why
// m_userProfile is left to the callers. Until the copy of the template has succeeded nothing is
// changed; after that the order matters, because Save finds the id through m_name and m_list, so
// the entry and the current name must both be in place.
bool Profile::CreateInternal(const char* name)
{
    if (FindIdByName(name) >= 0) {
        ZEL_LOG_ERROR("Profile with name '%s' already exist", name);
        return false;
    }
    if (m_count >= PROFILE_MAX_COUNT) {
        ZEL_LOG_ERROR("Too many profiles");
        return false;
    }
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict templateTable, sys, copy;
    if (!scripts || scripts->Globals().GetType("default_profile") != ScriptValueType::Table ||
        !scripts->Globals().GetDict("default_profile", templateTable)) {
        ZEL_LOG_ERROR("Failed to acquire global script table '%s'", "default_profile");
        return false;
    }
    if (!scripts->Globals().GetDict("sys", sys) || sys.GetType("new") != ScriptValueType::Function ||
        !sys.BeginFieldCall("new")) {
        ZEL_LOG_ERROR("Can't call sys.new()");
        return false;
    }
    sys.PushDict(templateTable);
    if (!sys.CallDict(copy) || !copy.IsValid()) {
        ZEL_LOG_ERROR("Can't copy '%s' table", "default_profile");
        return false;
    }
    scripts->Globals().SetDict("current_profile", copy);
    m_current = copy;
    // One past the highest id in use, so gaps are not filled: ids 1, 2 and 5 give 6. An empty list
    // gives 1.
    u32 id = 1;
    for (u32 i = 0; i < m_count; ++i)
        if (m_list[i].id >= id)
            id = m_list[i].id + 1;
    // A profile file the list does not name (the list was lost or damaged) stays as it
    // is: the new profile takes the next free file.
    std::string taken;
    for (u32 tries = 0; tries < PROFILE_FREE_ID_TRIES && GetProfilePath(id, taken) && PathIsTaken(taken); ++tries)
        ++id;
    m_list[m_count].id = id;
    m_list[m_count].name.Assign(name);
    ++m_count;
    WriteList();
    SetCurrentName(name);
    return Save();
}

// Changes the name in the list and in the table; the id, and with it the file, stays the same. The
// current profile is the only one that can be renamed.
bool Profile::Rename(const char* name)
{
    if (!IsNameValid(name)) {
        ZEL_LOG_ERROR("Bad profile name: '%s'", name ? name : "");
        return false;
    }
    // Must come before the search for a clash, which would find the profile itself and answer
    // false.
    if (StrCmp(name, m_name.CStr()) == 0)
        return true;
    const i32 current = FindIdByName(m_name.CStr());
    if (current < 0 || FindIdByName(name) >= 0)
        return false;
    for (u32 i = 0; i < m_count; ++i)
        if (m_list[i].id == static_cast<u32>(current))
            m_list[i].name.Assign(name);
    m_userProfile = true;
    WriteList();
    SetCurrentName(name);
    Save();
    return true;
}

// A compressed file is the magic number, the text's length and the deflate stream, whose first
// four bytes are XORed with the length. With a length of 300 (0x12C) the first two stream bytes
// are changed by 2C and 01 and the next two stay. Anything without the magic number is taken as
// plain text, so false only means a compressed file that does not hold together.
bool Profile::DecodeFile(const u8* bytes, u32 size, std::string& text)
{
    text.clear();
    if (size <= 4 || ProfileGetU32(bytes) != PROFILE_MAGIC) {
        text.assign(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    if (size < 12)
        return false;
    // The stored length sizes the buffer: it is bounded, and the stream must fill it exactly.
    const u32 length = ProfileGetU32(bytes + 4);
    if (length == 0 || length > PROFILE_MAX_TEXT)
        return false;
    std::vector<u8> packed(bytes + 8, bytes + size);
    for (int i = 0; i < 4; ++i)
        packed[static_cast<size_t>(i)] ^= static_cast<u8>(length >> (8 * i));
    // One byte more than the text, so that a stream one byte too long shows in outLength and is
    // refused.
    std::vector<char> out(static_cast<size_t>(length) + 1);
    u32 outLength = length + 1;
    if (InflateBuffer(out.data(), &outLength, packed.data(), static_cast<u32>(packed.size())) != Z_OK ||
        outLength != length)
        return false;
    text.assign(out.data(), length);
    return true;
}

// ran tells Load which error to report: false for a text that could not be run, true with a false
// result for one that ran but left no table of the expected name. The text's assignment lands in
// env, not among the globals; Load puts the table there once it is accepted.
bool Profile::RunProfileText(const std::string& text, const char* chunkName, u32 id, ScriptDict& out, bool& ran)
{
    ran = false;
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState())
        return false;
    // The chunk sees only what a saved table needs to rebuild itself.
    ScriptDict env, math, fn;
    if (!env.NewTable(scripts->GetState()) || !math.NewTable(scripts->GetState()))
        return false;
    math.SetFloat("huge", std::numeric_limits<float>::infinity());
    env.SetDict("math", math);
    for (const char* name : {"Vec3", "Quat"})
        if (scripts->Globals().GetType(name) == ScriptValueType::Function && scripts->Globals().GetFunction(name, fn))
            env.SetDict(name, fn);
    if (!scripts->RunDataStringIn(text.data(), static_cast<u32>(text.size()), chunkName, env))
        return false;
    ran = true;
    const std::string global = ProfileGlobalName(id);
    out.Release();
    return env.GetType(global.c_str()) == ScriptValueType::Table && env.GetDict(global.c_str(), out);
}

// Reading, decoding and running all happen before anything of the current profile is touched, so a
// failed Load leaves the old one in force.
bool Profile::Load(const char* name)
{
    const i32 id = FindIdByName(name);
    if (id < 0) {
        ZEL_LOG_ERROR("Profile '%s' not exist", name ? name : "");
        return false;
    }
    std::string path;
    if (!GetProfilePath(static_cast<u32>(id), path))
        return false;
    std::vector<u8> bytes;
    bool exists = false;
    const bool read = ProfileReadFile(path, PROFILE_FILE_MAX_BYTES, bytes, exists);
    if (!exists) {
        ZEL_LOG_ERROR("Can't find file '%s'", path.c_str());
        return false;
    }
    ScriptServer* scripts = ScriptServer::Get();
    std::string text;
    if (!read || !DecodeFile(bytes.data(), static_cast<u32>(bytes.size()), text)) {
        ZEL_LOG_ERROR("Failed to load '%s': '%s'", path.c_str(), "the file is damaged");
        return false;
    }
    const bool compressed = bytes.size() > 4 && ProfileGetU32(bytes.data()) == PROFILE_MAGIC;
    ScriptDict table;
    const std::string global = ProfileGlobalName(static_cast<u32>(id));
    bool ran = false;
    if (!RunProfileText(text, compressed ? "<profile_data>" : path.c_str(), static_cast<u32>(id), table, ran)) {
        if (!ran)
            ZEL_LOG_ERROR("Failed to load '%s': '%s'", path.c_str(), scripts ? scripts->GetLastError() : "");
        else
            ZEL_LOG_ERROR("Failed to acquire profile table '%s'", global.c_str());
        return false;
    }
    scripts->Globals().SetDict(global.c_str(), table);
    scripts->Globals().SetDict("current_profile", table);
    m_current = table;
    // The system's default profile, saved at an earlier exit and never named by the
    // player, is still the default one: the player's first Create names it.
    m_userProfile = !(m_count == 1 && StrCmp(name, PROFILE_DEFAULT_NAME) == 0);
    SetCurrentName(name);
    return true;
}

// sys.tostring turns m_current into text, and for id 3 the file's text becomes "profile_3 = "
// followed by it, which is what RunProfileText runs to get the table back. m_name must be in the
// list, since the id comes from there.
bool Profile::Save()
{
    const i32 id = FindIdByName(m_name.CStr());
    std::string path;
    if (id < 0 || !GetProfilePath(static_cast<u32>(id), path)) {
        ZEL_LOG_ERROR("Can't save profile '%s'", m_name.CStr());
        return false;
    }
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict sys;
    if (!scripts || !scripts->Globals().GetDict("sys", sys) || sys.GetType("tostring") != ScriptValueType::Function ||
        !sys.BeginFieldCall("tostring")) {
        ZEL_LOG_ERROR("Can't call sys.tostring()");
        return false;
    }
    sys.PushDict(m_current);
    const char* generated = nullptr;
    if (!sys.CallString(generated) || !generated) {
        ZEL_LOG_ERROR("Can't generate profile file");
        return false;
    }
    const std::string text = ProfileGlobalName(static_cast<u32>(id)) + " = " + generated;
    // DecodeFile refuses a longer text, so it is not written either and the old file stays.
    bool ok = text.size() <= PROFILE_MAX_TEXT;
    std::vector<u8> bytes;
    if (ok) {
        const u32 length = static_cast<u32>(text.size());
        std::vector<u8> packed(DeflateBound(length) + 16);
        u32 packedLength = static_cast<u32>(packed.size());
        ok = DeflateBuffer(packed.data(), &packedLength, text.data(), length) == Z_OK && packedLength >= 4;
        if (ok) {
            // DecodeFile applies the same XOR again, which gives the bytes back. The test for four
            // packed bytes above keeps this loop inside the stream.
            for (int i = 0; i < 4; ++i)
                packed[static_cast<size_t>(i)] ^= static_cast<u8>(length >> (8 * i));
            ProfilePutU32(bytes, PROFILE_MAGIC);
            ProfilePutU32(bytes, length);
            bytes.insert(bytes.end(), packed.begin(), packed.begin() + packedLength);
        }
    }
    if (!ok || !ProfileWriteFile(path, bytes)) {
        ZEL_LOG_ERROR("Can't save profile '%s'", path.c_str());
        return false;
    }
    return true;
}

bool Profile::Delete(const char* name)
{
    u32 index = m_count;
    for (u32 i = 0; i < m_count && name; ++i)
        if (StrCmp(m_list[i].name.CStr(), name) == 0)
            index = i;
    if (index == m_count) {
        ZEL_LOG_ERROR("Can't find profile '%s'", name ? name : "");
        return false;
    }
    const bool current = StrCmp(name, m_name.CStr()) == 0;
    std::string path;
    if (GetProfilePath(m_list[index].id, path))
        userfile::Remove("Profile::Delete", path.c_str());
    // Closes the gap and keeps the order: deleting B from A, B, C leaves A, C and clears the third
    // slot. The order counts, since the first entry is the one loaded below.
    for (u32 i = index; i + 1 < m_count; ++i)
        m_list[i] = m_list[i + 1];
    --m_count;
    m_list[m_count] = ProfileEntry();
    WriteList();
    if (current) {
        // m_name still names the deleted profile, so another must take over: the first one left,
        // or a default profile when the list is empty or that one does not load.
        if (m_count == 0 || !Load(m_list[0].name.CStr())) {
            m_userProfile = false;
            CreateInternal(PROFILE_DEFAULT_NAME);
        }
    }
    return true;
}

} // namespace zel
