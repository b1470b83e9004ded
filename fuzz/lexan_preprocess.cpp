// Fuzz target: arbitrary text through the lexer and its preprocessor. The first byte
// chooses the open flags, the rest is the text. Includes resolve through the file
// server against a small fixture folder (definitions, a file that includes another,
// a file that includes itself); names from the text are data names, so they cannot
// leave the fixture. Every token read must be well formed:
//   - its text span is ordered and not longer than the largest text it can come from,
//   - its kind is one of the six kinds,
//   - numbers give values, dotted integers their parts, literals their unescaped text,
//   - a secret variable's value never appears in a token (it reads as "****"); the
//     secret is derived from a hash of the input, so the input cannot spell it.
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

CVar fuzz_lexWidth("fuzz_lexWidth", CVAR_INT, "1024");
CVar fuzz_lexScale("fuzz_lexScale", CVAR_FLOAT, "0.5");
CVar fuzz_lexTitle("fuzz_lexTitle", CVAR_STRING, "a \"quoted\" title");
CVar fuzz_lexSecret("fuzz_lexSecret", CVAR_STRING, "unset", CVAR_SECRET);

constexpr u32 MAX_TOKENS = 200000; // bounds the work of one input

void Write(const std::filesystem::path& path, const char* text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void StartOnce()
{
    if (!fuzz::StartKernelOnce())
        return;
    LexanPools::Create();

    std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_lexan.XXXXXX").string();
    if (!zel::fuzz::MakeTempFolder(templ.data()))
        return;
    const std::filesystem::path dir = templ;
    std::filesystem::create_directories(dir / "fuzzinc");
    Write(dir / "fuzzinc" / "defs.txt", "#define RED 1 0 0\n#define CAT(a,b) a ## b\n#define LEVEL 2\n");
    Write(dir / "fuzzinc" / "chain.txt", "#include \"defs.txt\"\nchained RED\n");
    Write(dir / "fuzzinc" / "self.txt", "again\n#include \"self.txt\"\n");
    Write(dir / "fuzzinc" / "bad.txt", "ok 09\n");
    Write(dir / "DataSources.txt", (dir.string() + "\n").c_str());
    FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str());
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    StartOnce();
    if (size < 2)
        return 0;
    zel::fuzz::Reached();
    const u32 flags = data[0] & 7u;
    char secret[32];
    fuzz::SetSecretFromInput(fuzz_lexSecret, data, size, secret);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Tokens come from the text, the fixture files or expansions of at most 32764 bytes.
    const size_t limit = text.size() + LEX_EXPANSION_BUFFER + 64;

    Lexan lex;
    lex.SetIncludeFolder("fuzzinc\\");
    if (!lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "fuzzinc\\main.txt", flags))
        return 0;
    LexToken t;
    u32 count = 0;
    // Mostly plain reads; a few typed reads steered by the token count.
    while (count < MAX_TOKENS) {
        bool ok;
        switch (count % 11) {
        case 3: {
            int i;
            ok = lex.ExpectInt(i) || lex.PeekToken(t);
            break;
        }
        case 7: {
            float v[4];
            ok = lex.ReadFloatVector(2, v) || lex.ReadTokenOnLine(t) || lex.ReadToken(t);
            break;
        }
        default:
            ok = lex.ReadToken(t);
            if (ok) {
                CheckToken(t, limit);
                Check(t.Text().find(secret) == std::string::npos);
            }
        }
        if (!ok)
            break;
        ++count;
    }
    lex.Close();

    // The same text once more for the block and line readers.
    if (lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "fuzzinc\\main.txt", flags)) {
        std::string out;
        for (int i = 0; i < 64 && lex.ReadLine(out); ++i)
            Check(out.size() <= text.size());
        lex.Close();
        if (lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "braced", flags)) {
            for (int mode = 0; mode < 3 && lex.ReadBracedText(out, mode); ++mode) {
            }
        }
    }
    return 0;
}
