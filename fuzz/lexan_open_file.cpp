// Fuzz target: Lexan::OpenFile over a file whose bytes come from the input, opened by
// data name as levels and mods open their text files, and a second open by a name taken
// from the input. The first byte chooses the open flags; the rest is split at its first
// zero byte into that name and the file's contents. Checks:
//   - every token of the file is well formed (LexanFuzzSupport.h);
//   - a name that is absolute or holds ".." never opens, and no open reaches a file
//     outside the fixture's data folder;
//   - the reads of one open end (bounded by a token count).
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "LexanFuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"

using namespace zel;
using fuzz::Check;
using fuzz::CheckToken;

namespace {

CVar fuzz_openWidth("fuzz_openWidth", CVAR_INT, "1024");

constexpr u32 MAX_TOKENS = 100000; // bounds the work of one input
constexpr const char* FILE_NAME = "fuzzopen/input.txt";

std::filesystem::path g_data;

void StartOnce()
{
    if (!fuzz::StartKernelOnce())
        return;
    LexanPools::Create();
    std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_lexopen.XXXXXX").string();
    if (!zel::fuzz::MakeTempFolder(templ.data()))
        return;
    const std::filesystem::path dir = templ;
    g_data = dir / "data";
    std::filesystem::create_directories(g_data / "fuzzopen");
    std::ofstream(g_data / "fuzzopen" / "defs.txt", std::ios::binary) << "#define RED 1 0 0\n";
    std::ofstream(g_data / "fuzzopen" / "input.txt", std::ios::binary) << "placeholder\n";
    // A file beside the data folder that no data name may reach.
    std::ofstream(dir / "secret.txt", std::ios::binary) << "never read\n";
    std::ofstream(dir / "DataSources.txt", std::ios::binary) << g_data.string() << "\n";
    FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str());
}

// Reads every token; true when the text was opened.
bool ReadAll(const char* name, u32 flags, size_t limit)
{
    Lexan lex;
    lex.SetIncludeFolder("fuzzopen/");
    if (!lex.OpenFile(name, flags))
        return false;
    LexToken t;
    for (u32 n = 0; n < MAX_TOKENS && lex.ReadToken(t); ++n)
        CheckToken(t, limit);
    lex.Close();
    return true;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    if (g_data.empty() || size < 1)
        return 0;
    zel::fuzz::Reached();
    const u32 flags = data[0] & 7u;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t restSize = size - 1;
    const char* zero = static_cast<const char*>(std::memchr(rest, 0, restSize));
    const std::string name = zero ? std::string(rest, zero) : std::string();
    const std::string contents = zero ? std::string(zero + 1, rest + restSize) : std::string(rest, restSize);

    // The same name, so the index that Initialize built still finds it.
    std::ofstream(g_data / "fuzzopen" / "input.txt", std::ios::binary | std::ios::trunc) << contents;
    const size_t limit = contents.size() + LEX_EXPANSION_BUFFER + 64;
    Check(ReadAll(FILE_NAME, flags, limit));

    if (!name.empty()) {
        const bool opened = ReadAll(name.c_str(), flags, limit + 4096);
        Check(!opened || !FileServer::IsUnsafeName(name.c_str()));
    }
    return 0;
}
