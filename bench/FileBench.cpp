// Speed of the file layer against the system calls and zlib underneath it:
//   - extracting a deflated pak entry against zlib's own uncompress of the same bytes,
//   - extracting a stored pak entry against read(2) of the same bytes,
//   - the file server's loose-file index: 100,000 look-ups of mixed-case names, against a
//     std::unordered_map of the same names folded to lower case and '/', asked the same
//     way (each question folded first),
//   - pak name look-ups in archives of 1,000, 100,000 and 1,000,000 entries (names asked
//     in a shuffled order, so that the look-ups of a large archive miss the caches as a
//     game's would), against a std::unordered_map from the same names to their entries,
//     asked in the same order,
//   - PackageWriter::AddFile at 1,000 and 30,000 names (the cost of one add must not grow
//     with the names already added).
// After the runs the program prints one verdict per row: time ours / peer, checked by the
// bytes both sides extracted and the entries both found.
//
//     bench_file [--benchmark_min_time=1]
#include "BenchSupport.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Package.h"
#include "kernel/PackageWriter.h"

namespace {

using zel::u32;
using zel::u8;

constexpr u32 ENTRY_SIZE = 1u << 20; // bytes of each benchmarked entry
constexpr u32 LOOKUP_COUNT = 100000;
constexpr u32 LOOKUP_FOLDERS = 100;

// A folder under the system's temporary folder with one archive of a deflated and a
// stored entry, and (built on first use) 100,000 empty files for the index.
class Fixture {
public:
    static Fixture& Get()
    {
        static Fixture fixture;
        return fixture;
    }

    std::string dir;
    std::string pakPath;
    zel::Package pak;
    zel::i32 packedIndex = -1;
    zel::i32 storedIndex = -1;
    std::vector<u8> text;
    std::vector<u8> packedBytes; // the deflated entry exactly as the archive stores it
    int fd = -1;                 // the archive, for read(2)

    ~Fixture()
    {
        pak.Close();
        if (fd >= 0)
            ::close(fd);
        if (m_server)
            m_server->Shutdown();
        delete m_server;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    zel::FileServer& Server()
    {
        if (!m_server)
            BuildIndex();
        return *m_server;
    }
    const std::vector<std::string>& LookupNames() const { return m_names; }

private:
    Fixture()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "zelbench.XXXXXX").string();
        dir = ::mkdtemp(templ.data()) ? templ : std::string("/tmp");
        // Text-like bytes: words from a small vocabulary in a fixed pseudo-random order.
        const char* words[] = {"vehicle ", "turret ", "missile ", "physics ", "entity ", "level ", "0.125 ", "\n"};
        u32 x = 0x2545F491u;
        while (text.size() < ENTRY_SIZE) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const char* w = words[x % 8];
            text.insert(text.end(), w, w + std::strlen(w));
        }
        text.resize(ENTRY_SIZE);

        zel::PackageWriter writer;
        writer.AddFile("packed.txt", text.data(), ENTRY_SIZE, true);
        writer.AddFile("stored.txt", text.data(), ENTRY_SIZE, false);
        pakPath = dir + "/bench.pak";
        writer.Save(pakPath.c_str());
        pak.Open(pakPath.c_str());
        packedIndex = pak.FindEntry("packed.txt");
        storedIndex = pak.FindEntry("stored.txt");
        fd = ::open(pakPath.c_str(), O_RDONLY);
        if (packedIndex >= 0) {
            const zel::PakEntry& e = pak.GetEntry(u32(packedIndex));
            packedBytes.resize(e.packedSize);
            if (::pread(fd, packedBytes.data(), e.packedSize, off_t(pak.GetDataStart()) + e.offset) !=
                ssize_t(e.packedSize))
                packedBytes.clear();
        }
    }

    void BuildIndex()
    {
        const std::string root = dir + "/data";
        for (u32 f = 0; f < LOOKUP_FOLDERS; ++f)
            std::filesystem::create_directories(root + "/Folder" + std::to_string(f));
        for (u32 i = 0; i < LOOKUP_COUNT; ++i) {
            const std::string rel = "Folder" + std::to_string(i % LOOKUP_FOLDERS) + "/Asset_" + std::to_string(i) + ".DDS";
            const int f = ::open((root + "/" + rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (f >= 0)
                ::close(f);
            // Asked in another case and separator style than the disk has.
            std::string asked = "folder" + std::to_string(i % LOOKUP_FOLDERS) + "\\asset_" + std::to_string(i) + ".dds";
            m_names.push_back(asked);
        }
        const std::string list = dir + "/DataSources.txt";
        if (FILE* out = std::fopen(list.c_str(), "w")) {
            std::fprintf(out, "%s\n", root.c_str());
            std::fclose(out);
        }
        m_server = new zel::FileServer();
        m_server->Initialize(list.c_str());
    }

    zel::FileServer* m_server = nullptr;
    std::vector<std::string> m_names;
};

// Whether the last iteration of each extraction side produced the entry's bytes.
bool g_zlibSame = false, g_deflatedSame = false, g_readSame = false, g_storedSame = false;

bool SameAsText(const std::vector<u8>& out)
{
    const std::vector<u8>& text = Fixture::Get().text;
    return out.size() == text.size() && std::memcmp(out.data(), text.data(), text.size()) == 0;
}

void ZlibUncompress(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        uLongf length = ENTRY_SIZE;
        if (uncompress(out.data(), &length, fx.packedBytes.data(), uLong(fx.packedBytes.size())) != Z_OK ||
            length != ENTRY_SIZE)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    g_zlibSame = SameAsText(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

void ExtractDeflated(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        if (!fx.pak.ExtractFileInto(fx.packedIndex, out.data()))
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out.data());
    }
    g_deflatedSame = SameAsText(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

void ReadSyscall(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    const zel::PakEntry& e = fx.pak.GetEntry(u32(fx.storedIndex));
    const off_t at = off_t(fx.pak.GetDataStart()) + e.offset;
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        if (::lseek(fx.fd, at, SEEK_SET) != at || ::read(fx.fd, out.data(), ENTRY_SIZE) != ssize_t(ENTRY_SIZE))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    g_readSame = SameAsText(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

void ExtractStored(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        if (!fx.pak.ExtractFileInto(fx.storedIndex, out.data()))
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out.data());
    }
    g_storedSame = SameAsText(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

double g_indexFound = 0, g_mapFound = 0; // names found in the last iteration of each side

// One iteration asks for all 100,000 names.
void IndexLookup(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    zel::FileServer& server = fx.Server();
    const std::vector<std::string>& names = fx.LookupNames();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        u32 found = 0;
        for (const std::string& name : names)
            found += server.FileExists(name.c_str()) ? 1 : 0;
        g_indexFound = found;
        if (found != names.size())
            state.SkipWithError("a name was not found");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

// The names folded as the index folds them: lower case, '/' for '\\'.
void FoldName(const char* name, std::string& out)
{
    out.clear();
    for (const char* c = name; *c; ++c)
        out += *c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
}

// One iteration asks a std::unordered_map of the folded disk names for all 100,000
// questions, each folded first.
void MapLookup(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    const std::vector<std::string>& names = fx.LookupNames();
    std::unordered_map<std::string, u32> map;
    for (u32 i = 0; i < LOOKUP_COUNT; ++i) {
        std::string folded;
        const std::string disk =
            "Folder" + std::to_string(i % LOOKUP_FOLDERS) + "/Asset_" + std::to_string(i) + ".DDS";
        FoldName(disk.c_str(), folded);
        map.emplace(folded, i);
    }
    std::string folded;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        u32 found = 0;
        for (const std::string& name : names) {
            FoldName(name.c_str(), folded);
            found += map.find(folded) != map.end() ? 1 : 0;
        }
        g_mapFound = found;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}

// An archive of count empty entries under game-like names, built once per size, and the
// same names in a shuffled order, laid out one after another so that reading the next
// question costs no cache miss of its own.
struct LookupArchive {
    zel::Package pak;
    std::vector<char> questions;
    std::vector<u32> starts;
    // The peer: the archive's names to their entries.
    std::unordered_map<std::string_view, zel::i32> map;
    // Questions whose answer was the same entry on both sides (all of them, or the work
    // differs).
    u32 agreed = 0;
    // The names each side's timed look-ups found, a thousand look-ups: [ours, peer].
    double found[2] = {0, 0};
};

std::string EntryName(u32 i)
{
    char name[64];
    std::snprintf(name, sizeof name, "levels\\zone%03u\\props\\asset_%07u.dds", i % 997, i);
    return name;
}

LookupArchive& ArchiveOf(u32 count)
{
    static std::map<u32, LookupArchive*> archives;
    LookupArchive*& slot = archives[count];
    if (slot)
        return *slot;
    slot = new LookupArchive();
    std::vector<std::string> names;
    names.reserve(count);
    for (u32 i = 0; i < count; ++i)
        names.push_back(EntryName(i));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<u8> nameRegister;
    std::vector<zel::PakEntry> entries(count);
    for (u32 i = 0; i < count; ++i) {
        entries[i].nameOffset = u32(nameRegister.size());
        entries[i].nameLength = u32(sorted[i].size());
        nameRegister.insert(nameRegister.end(), sorted[i].begin(), sorted[i].end());
        nameRegister.push_back(0);
    }
    std::vector<u8> image;
    const std::string path = Fixture::Get().dir + "/lookup" + std::to_string(count) + ".pak";
    if (zel::PackageWriter::BuildRaw(nameRegister, entries, {}, image)) {
        if (FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(image.data(), 1, image.size(), out);
            std::fclose(out);
        }
    }
    slot->pak.Open(path.c_str());
    std::mt19937 rng(count);
    std::shuffle(names.begin(), names.end(), rng);
    for (const std::string& name : names) {
        slot->starts.push_back(u32(slot->questions.size()));
        slot->questions.insert(slot->questions.end(), name.begin(), name.end());
        slot->questions.push_back(0);
    }
    const u32 opened = slot->pak.GetEntryCount();
    slot->map.reserve(opened);
    for (u32 i = 0; i < opened; ++i)
        slot->map.emplace(std::string_view(slot->pak.GetEntryName(i)), zel::i32(i));
    for (const u32 start : slot->starts) {
        const char* q = slot->questions.data() + start;
        auto it = slot->map.find(std::string_view(q));
        const zel::i32 found = slot->pak.FindEntry(q);
        slot->agreed += found >= 0 && it != slot->map.end() && it->second == found ? 1 : 0;
    }
    return *slot;
}

void PakLookup(benchmark::State& state)
{
    LookupArchive& archive = ArchiveOf(u32(state.range(0)));
    if (archive.pak.GetEntryCount() != u32(state.range(0))) {
        state.SkipWithError("the archive did not open");
        return;
    }
    const u32 count = u32(archive.starts.size());
    u32 next = 0;
    zel::u64 hits = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const zel::i32 found = archive.pak.FindEntry(archive.questions.data() + archive.starts[next]);
        benchmark::DoNotOptimize(found);
        hits += found >= 0;
        if (++next == count)
            next = 0;
    }
    archive.found[0] = 1e3 * double(hits) / double(state.iterations());
}

void MapFind(benchmark::State& state)
{
    LookupArchive& archive = ArchiveOf(u32(state.range(0)));
    const u32 count = u32(archive.starts.size());
    if (count == 0) {
        state.SkipWithError("the archive did not open");
        return;
    }
    u32 next = 0;
    zel::u64 hits = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        const char* q = archive.questions.data() + archive.starts[next];
        auto it = archive.map.find(std::string_view(q));
        const zel::i32 found = it == archive.map.end() ? -1 : it->second;
        benchmark::DoNotOptimize(found);
        hits += found >= 0;
        if (++next == count)
            next = 0;
    }
    archive.found[1] = 1e3 * double(hits) / double(state.iterations());
}

// One iteration adds count distinct names (small stored files) to a new writer. The
// names are laid out one after another in their shuffled order, so that reading the
// next one costs no cache miss of its own (as separate strings, the 30,000 names missed
// the cache on every add and that miss was half of the time measured).
std::map<u32, u32> g_writerHeld; // names the last writer of each size held

void WriterAdd(benchmark::State& state)
{
    const u32 count = u32(state.range(0));
    std::vector<std::string> names;
    for (u32 i = 0; i < count; ++i)
        names.push_back(EntryName(i));
    std::mt19937 rng(count);
    std::shuffle(names.begin(), names.end(), rng);
    std::vector<char> text;
    std::vector<u32> starts;
    for (const std::string& name : names) {
        starts.push_back(u32(text.size()));
        text.insert(text.end(), name.c_str(), name.c_str() + name.size() + 1);
    }
    const char bytes[16] = "0123456789abcde";
    // The row compares the larger writer's adds with the smaller's: the smaller one stands
    // as the peer.
    g_writerHeld[count] = 0;
    for (auto _ : zel::bench::Timed(state, count >= 30000 ? zel::bench::Side::Ours : zel::bench::Side::Peer)) {
        zel::PackageWriter writer;
        for (const u32 start : starts)
            writer.AddFile(text.data() + start, bytes, sizeof bytes, false);
        g_writerHeld[count] = writer.GetFileCount();
        if (writer.GetFileCount() != count)
            state.SkipWithError("an add failed");
        state.PauseTiming();
        writer.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

BENCHMARK(ZlibUncompress)->Name("zlib uncompress (deflated 1 MiB)")->Unit(benchmark::kMicrosecond);
BENCHMARK(ExtractDeflated)->Name("Package extract (deflated 1 MiB)")->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadSyscall)->Name("read(2) (stored 1 MiB)")->Unit(benchmark::kMicrosecond);
BENCHMARK(ExtractStored)->Name("Package extract (stored 1 MiB)")->Unit(benchmark::kMicrosecond);
BENCHMARK(IndexLookup)->Name("FileServer::FileExists x 100000")->Unit(benchmark::kMillisecond);
BENCHMARK(MapLookup)->Name("std::unordered_map find x 100000")->Unit(benchmark::kMillisecond);
BENCHMARK(PakLookup)->Name("Package::FindEntry")->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(MapFind)->Name("std::unordered_map find")->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(WriterAdd)->Name("PackageWriter::AddFile")->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    zel::FileServer::Get(); // the read buffers
    zel::bench::RatioReporter reporter(zel::bench::RatioReporter::Clock::Real);
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;

    using zel::bench::Check;
    auto bytes = [](bool a, bool b) {
        return Check{a && b ? "both gave the entry's 1 MiB" : "an extraction gave other bytes", a && b};
    };
    reporter.PrintVerdict("deflated extraction / zlib uncompress", "Package extract (deflated 1 MiB)",
                          "zlib uncompress (deflated 1 MiB)", 1.11, bytes(g_deflatedSame, g_zlibSame));
    reporter.PrintVerdict("stored extraction / read(2)", "Package extract (stored 1 MiB)", "read(2) (stored 1 MiB)",
                          1.11, bytes(g_storedSame, g_readSame));
    reporter.PrintVerdict("loose-file index / std::unordered_map", "FileServer::FileExists x 100000",
                          "std::unordered_map find x 100000", 1.5,
                          zel::bench::SameCount("names found of 100,000", g_indexFound, g_mapFound));
    for (const char* count : {"1000", "100000", "1000000"}) {
        const u32 n = u32(std::stoul(count));
        LookupArchive& archive = ArchiveOf(n);
        const Check agreed = zel::bench::Both(
            zel::bench::SameCount("entries found alike", archive.agreed, n),
            zel::bench::Both(zel::bench::SameCount("names found a thousand timed look-ups", archive.found[0], 1000),
                             zel::bench::SameCount("by the peer", archive.found[1], 1000)));
        reporter.PrintVerdict(std::string("pak name look-up / std::unordered_map, ") + zel::bench::Grouped(n) +
                                  " names",
                              std::string("Package::FindEntry/") + count, std::string("std::unordered_map find/") + count,
                              1.0, agreed);
        if (n == 1000000)
            zel::bench::PrintValueVerdict("pak name look-up at 1,000,000 names", reporter.Time("Package::FindEntry/1000000"),
                                          300.0, "ns", agreed);
    }
    const double add1k = reporter.Time("PackageWriter::AddFile/1000") / 1000;
    const double add30k = reporter.Time("PackageWriter::AddFile/30000") / 30000;
    zel::bench::PrintVerdict(zel::bench::RatioVerdict(
        "AddFile per add, 30,000 names / 1,000 names", add30k, add1k, 1.5,
        g_writerHeld[30000] == 30000 && g_writerHeld[1000] == 1000 ? "both writers held all their names"
                                                                     : "a writer lost names",
        g_writerHeld[30000] == 30000 && g_writerHeld[1000] == 1000));
    benchmark::Shutdown();
    return zel::bench::ExitCode();
}
