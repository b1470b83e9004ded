// Profile: the player profiles of this machine. A profile is the script table
// `current_profile` (progress, options, whatever the profile scripts keep) saved to its
// own file in the user folder's "profiles", named by the profile's id; "profiles/list.dat"
// lists the ids and names (at most 32, names of 1 to 32 characters). The application
// creates the one object at start-up, before the network system, and saves the current
// profile at exit:
//
//     Profile* p = Profile::CreateInstance();
//     if (!p || !p->Init()) ...             // the list, then the last used profile
//     p->Create("Alice");                   // a new profile, made current
//     p->Load("Bob");  p->Save();
//
// A first start lists the system's default profile "player" (id 1), which the player may
// rename (CreateProfile). A profile file is "profile_<id> = <table text>" compressed with
// zlib behind a small header, or the same text plain. Files may come from someone else:
// a file's text runs in an empty environment (only Vec3, Quat and math.huge) under the data
// budgets, so it can define its table and nothing else; the inflated size is bounded and
// checked. Files are replaced through a temporary file and a rename, so a failed write
// keeps the old one. Every failure is an ERROR line and a false result. Main thread only.
#pragma once

#include <string>

#include "kernel/ClassRegistry.h"
#include "kernel/FixedString.h"
#include "kernel/Types.h"
#include "script/ScriptTable.h"

namespace zel {

constexpr u32 PROFILE_MAX_COUNT = 32;
constexpr u32 PROFILE_NAME_MAX = 32;
constexpr u32 PROFILE_MAGIC = 0x50504852u;
constexpr u32 PROFILE_LIST_VERSION = 1;
constexpr u32 PROFILE_MAX_TEXT = 16u * 1024u * 1024u;
constexpr const char* PROFILE_FOLDER = "profiles";
constexpr const char* PROFILE_LIST_FILE = "list.dat";
constexpr const char* PROFILE_SCRIPT = "scripts/zelprofile.lua";
constexpr const char* PROFILE_DEFAULT_NAME = "player";

struct ProfileEntry {
    u32 id = 0;
    FixedString<PROFILE_NAME_MAX> name;
};

class Profile : public zelUnk {
public:
    static ClassDesc s_classDesc;

    // The one object (memory tag "AI"); a second call returns it.
    static Profile* CreateInstance();
    static void DestroyInstance();
    static Profile* Get() { return s_instance; }

    bool Init();
    bool Create(const char* name);
    bool Rename(const char* name);
    bool Load(const char* name);
    bool Save();
    bool Delete(const char* name);
    // The id of the listed profile of that name (exact), -1 for none, null or empty.
    i32 FindIdByName(const char* name) const;

    const char* GetName() const { return m_name.CStr(); }
    bool IsUserProfile() const { return m_userProfile; }
    // Init succeeded: there is a current profile to save.
    bool IsInitialised() const { return m_initialised; }
    u32 GetCount() const { return m_count; }
    const ProfileEntry& GetEntry(u32 i) const { return m_list[i]; }
    // Whether a name may name a profile: 1 to 32 characters.
    static bool IsNameValid(const char* name);

    // The text of a profile file's bytes: the compressed form decoded (false for bad
    // data), or the bytes themselves as plain text.
    static bool DecodeFile(const u8* bytes, u32 size, std::string& text);
    // The disk paths (false, with an ERROR, when the user folder cannot hold them).
    static bool GetListPath(std::string& out);
    static bool GetProfilePath(u32 id, std::string& out);

private:
    Profile();
    ~Profile() override;

    bool InitLists();
    bool CreateInternal(const char* name);
    bool ReadList();
    bool WriteList();
    void SetCurrentName(const char* name);
    // Runs the text in its sandbox; ran tells a failed run from a run without the table.
    bool RunProfileText(const std::string& text, const char* chunkName, u32 id, ScriptDict& out, bool& ran);

    static Profile* s_instance;

    FixedString<PROFILE_NAME_MAX> m_name;
    bool m_userProfile = false;
    bool m_initialised = false;
    ScriptDict m_current;
    u32 m_count = 0;
    ProfileEntry m_list[PROFILE_MAX_COUNT];
};

} // namespace zel
