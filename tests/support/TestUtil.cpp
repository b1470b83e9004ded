/*
 * Gives tests scratch folders, whole-file reads and writes, captured log lines, temporary console
 * variable values, and links or pipes planted at a path. The helper objects undo in their
 * destructors what their constructors did: the folder is deleted, the sink detached, the variable
 * set back. Log capture and overrides act on the kernel's log and the variable registry that the
 * whole process shares, so their effect reaches beyond the test's own objects while they live.
 */
#include "support/TestUtil.h"
#include "support/PlantedFiles.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/ShaderCache.h"

namespace zel::test {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "zeltest.XXXXXX").string();
    char* made = mkdtemp(templ.data());
    // When mkdtemp fails, m_path names a folder that was not made; the test main finds this out
    // with is_directory.
    m_path = made ? made : templ;
}

TempDir::~TempDir()
{
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the process.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& contents)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

void UseProcessUserFolders()
{
    const char* root = std::getenv(USER_ROOT_ENV);
    // Without a root the variables are removed, so values a test set do not linger.
    if (!root || !*root) {
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("XDG_DATA_HOME");
        return;
    }
    ::setenv("XDG_DOCUMENTS_DIR", (std::string(root) + "/documents").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(root) + "/localdata").c_str(), 1);
}

LogCapture::LogCapture(u32 mask)
{
    // The lines a test looks for are not held back by what earlier tests of the process
    // logged from the same places: the log's repeat windows start anew.
    if (Kernel::Instance() && Kernel::Instance()->GetLog()) {
        Kernel::Instance()->GetLog()->ResetRepeats();
        Kernel::Instance()->GetLog()->AddSink(this, mask);
    }
}

LogCapture::~LogCapture()
{
    // Looked up again because the kernel or its log may have gone since the constructor ran.
    if (Kernel::Instance() && Kernel::Instance()->GetLog())
        Kernel::Instance()->GetLog()->RemoveSink(this);
}

void LogCapture::Write(u32 level, const char*, int, const char* text)
{
    m_lines.push_back({level, text ? text : ""});
}

bool LogCapture::Contains(u32 level, const std::string& text) const
{
    for (const Line& l : m_lines)
        if (l.level == level && l.text.find(text) != std::string::npos)
            return true;
    return false;
}

bool LogCapture::ContainsAny(const std::string& text) const
{
    for (const Line& l : m_lines)
        if (l.text.find(text) != std::string::npos)
            return true;
    return false;
}

std::string ReadableText(const std::string& text)
{
    std::string name;
    for (char c : text) {
        if (name.size() >= 40)
            break;
        // Plain ASCII ranges do not depend on the locale. "(a) b!" becomes "a_b_": leading signs
        // are dropped, runs collapse, and a trailing one stays.
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

std::string CaseName(const std::string& text, size_t index)
{
    std::string name = ReadableText(text);
    // "a_b_" with index 3 gives "a_b_3", and empty text gives just "3".
    if (!name.empty() && name.back() != '_')
        name += '_';
    return name + std::to_string(index);
}

const PlantedCase PLANTED_CASES[4] = {
    {"a link at the name", false, false},
    {"a pipe at the name", false, true},
    {"a link at the temporary name", true, false},
    {"a pipe at the temporary name", true, true},
};

bool Plant(const PlantedCase& planted, const std::string& path, const std::string& outside)
{
    const std::string temporary = path + ".tmp";
    ::unlink(path.c_str());
    ::unlink(temporary.c_str());
    const std::string& at = planted.atTemporary ? temporary : path;
    // Both calls fail on a name that exists, hence the unlinks above.
    return planted.pipe ? ::mkfifo(at.c_str(), 0600) == 0 : ::symlink(outside.c_str(), at.c_str()) == 0;
}

bool ReplacedWhole(const std::string& path)
{
    struct stat st;
    struct stat left;
    // lstat does not follow links, so a planted link still in place fails the regular file test,
    // as does a leftover temporary.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           ::lstat((path + ".tmp").c_str(), &left) != 0;
}

u32 LoadShippedPatterns()
{
    rend::ShaderCache::ValidatorSkippedForTests skipped;
    return rend::MaterialManager::Get()->LoadPatterns();
}

CVarOverride::CVarOverride(const char* name, const char* value) : m_name(name)
{
    CVar* var = CVar::Find(name);
    m_old = var ? var->GetText() : "";
    if (var)
        var->SetText(value);
}

CVarOverride::~CVarOverride()
{
    // Found by name again, so a variable unregistered meanwhile is skipped.
    if (CVar* var = CVar::Find(m_name.c_str()))
        var->SetText(m_old.c_str());
}

} // namespace zel::test
