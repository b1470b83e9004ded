// Helpers shared by the unit tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/Log.h"

namespace zel::test {

// A test that needs what a machine may lack (an OpenGL 4.5 context, a network namespace,
// an X server, a sound device) skips through ZEL_SKIP_UNAVAILABLE, naming the need:
//     if (!device) ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context: " << why;
// Its message begins with UNAVAILABLE_TAG, which fails the test's CTest entry
// (FAIL_REGULAR_EXPRESSION, cmake/TestSuitesDiscover.cmake): tools/install-deps.sh gives
// CI's machine every such need, so a test skipped there for want of one is a fault to see.
// A skip by design (a case that does not apply to a variant) stays a GTEST_SKIP, and
// tools/run-tests.sh lists those after the run.
inline constexpr const char* UNAVAILABLE_TAG = "Unavailable on this machine: ";
#define ZEL_SKIP_UNAVAILABLE() GTEST_SKIP() << ::zel::test::UNAVAILABLE_TAG

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    // Path of a file inside the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);

// Every test process has user folders of its own: TestMain points XDG_DOCUMENTS_DIR and
// XDG_DATA_HOME below a temporary folder it makes for the process (USER_ROOT_ENV names it,
// so a death test's child, started afresh, keeps its parent's), and removes it at the
// end. Processes CTest runs side by side never share the player's profiles, saves,
// settings or logs. A test that points the variables elsewhere puts them back with this.
inline constexpr const char* USER_ROOT_ENV = "ZEL_TEST_USER_ROOT";
void UseProcessUserFolders();

// Collects log lines while it lives: "LEVEL: text".
class LogCapture : public ILogSink {
public:
    explicit LogCapture(u32 mask = LOG_MASK_ALL);
    ~LogCapture() override;
    void Write(u32 level, const char* sourceFile, int line, const char* text) override;
    // True when a line of the given level contains the text.
    bool Contains(u32 level, const std::string& text) const;
    bool ContainsAny(const std::string& text) const;
    void Clear() { m_lines.clear(); }
    struct Line {
        u32 level;
        std::string text;
    };
    const std::vector<Line>& Lines() const { return m_lines; }

private:
    std::vector<Line> m_lines;
};

// Sets a console variable for the life of the object and restores its earlier text after,
// also when the test stops at a failed assertion.
class CVarOverride {
public:
    CVarOverride(const char* name, const char* value);
    ~CVarOverride();
    CVarOverride(const CVarOverride&) = delete;
    CVarOverride& operator=(const CVarOverride&) = delete;

private:
    std::string m_name;
    std::string m_old;
};

// A readable form of a parameterised case's text for gtest's listing (PrintTo): its
// letters and digits, every other run of characters as one '_', at most 40 of them.
std::string ReadableText(const std::string& text);
// The name of a parameterised case: its readable text and its index, so names stay unique.
std::string CaseName(const std::string& text, size_t index);

// Loads the running material manager's patterns with the shipped shader cache taken as
// this build made it (rend::ShaderCache::ValidatorSkippedForTests): for fixtures that draw
// or play the shipped data, not for tests of the cache's loading. The patterns loaded.
u32 LoadShippedPatterns();

} // namespace zel::test
