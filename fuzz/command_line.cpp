// Fuzz target: the command-line readers. The input is split at its first zero bytes into
// a command line, a list of names and a set of separators; the command line goes into an
// AppHost as the kernel's main splits it, and the names are looked up with
// AppHost::FindArg and ConCmdArgs::FindAny. Checks:
//   - at most 32 arguments of at most 1023 characters, as ConCmdArgs::Tokenize splits them;
//   - a found index is an argument equal to one of the listed names, -1 only when no
//     argument equals any of them;
//   - FindArg(names) is FindArg(names, ";") is FindAny(names, ";").
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/Kernel.h"

using namespace zel;
using fuzz::Check;

namespace {

// The names FindAny would try: the list split at the separators, at most 32 of them.
std::vector<std::string> SplitNames(const std::string& names, const std::string& separators)
{
    Tokenizer<32, 512> list;
    list.SetDelimiters(separators.empty() ? ";" : separators.c_str());
    list.Split(names.c_str());
    std::vector<std::string> out;
    for (u32 i = 0; i < list.GetCount(); ++i)
        out.push_back(list[i]);
    return out;
}

std::string Part(const uint8_t*& data, size_t& size)
{
    const uint8_t* zero = size ? static_cast<const uint8_t*>(std::memchr(data, 0, size)) : nullptr;
    const size_t n = zero ? static_cast<size_t>(zero - data) : size;
    std::string out(reinterpret_cast<const char*>(data), n);
    const size_t used = zero ? n + 1 : n;
    data += used;
    size -= used;
    return out;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    zel::fuzz::Reached();
    const std::string line = Part(data, size);
    const std::string names = Part(data, size);
    const std::string separators = Part(data, size);

    AppHost host;
    host.SetCommandLine(line.c_str());
    const int count = host.GetArgCount();
    Check(count >= 0 && count <= static_cast<int>(CONCMD_MAX_ARGS));
    ConCmdArgs args;
    args.Tokenize(line.c_str());
    Check(static_cast<int>(args.Argc()) == count);
    for (int i = 0; i < count; ++i) {
        Check(std::strlen(host.GetArg(i)) < CONCMD_MAX_TEXT);
        Check(std::strcmp(host.GetArg(i), args.Argv(static_cast<u32>(i))) == 0);
    }

    const int found = host.FindArg(names.c_str(), separators.c_str());
    Check(found == args.FindAny(names.c_str(), separators.c_str()));
    const std::vector<std::string> list = SplitNames(names, separators);
    int expected = -1;
    for (const std::string& name : list) {
        for (int i = 0; i < count && expected < 0; ++i)
            if (name == host.GetArg(i))
                expected = i;
        if (expected >= 0)
            break;
    }
    Check(found == expected);

    const int plain = host.FindArg(names.c_str());
    Check(plain == host.FindArg(names.c_str(), ";"));
    Check(plain == args.FindAny(names.c_str()));
    if (plain >= 0) {
        Check(plain < count);
        const char* value = host.GetArgValue(names.c_str());
        Check(plain + 1 < count ? value == host.GetArg(plain + 1) : value == nullptr);
    }
    return 0;
}
