// Speed of the file layer against the system calls and zlib underneath it:
//   - extracting a deflated pak entry against zlib's own uncompress of the same bytes,
//   - extracting a stored pak entry against read(2) of the same bytes,
//   - the file server's loose-file index: 100,000 look-ups of mixed-case names,
//   - pak name look-ups in archives of 1,000, 100,000 and 1,000,000 entries (names asked
//     in a shuffled order, so that the look-ups of a large archive miss the caches as a
//     game's would),
//   - PackageWriter::AddFile at 1,000 and 30,000 names (the cost of one add must not grow
//     with the names already added).
// After the runs the program prints the ratios and figures, each with its aim.
//
//     bench_file [--benchmark_min_time=1]
#include "BenchSupport.h"

#include <algorithm>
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

void ZlibUncompress(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : state) {
        uLongf length = ENTRY_SIZE;
        if (uncompress(out.data(), &length, fx.packedBytes.data(), uLong(fx.packedBytes.size())) != Z_OK ||
            length != ENTRY_SIZE)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

void ExtractDeflated(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : state) {
        if (!fx.pak.ExtractFileInto(fx.packedIndex, out.data()))
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

void ReadSyscall(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    const zel::PakEntry& e = fx.pak.GetEntry(u32(fx.storedIndex));
    const off_t at = off_t(fx.pak.GetDataStart()) + e.offset;
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : state) {
        if (::lseek(fx.fd, at, SEEK_SET) != at || ::read(fx.fd, out.data(), ENTRY_SIZE) != ssize_t(ENTRY_SIZE))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

void ExtractStored(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    std::vector<u8> out(ENTRY_SIZE);
    for (auto _ : state) {
        if (!fx.pak.ExtractFileInto(fx.storedIndex, out.data()))
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ENTRY_SIZE);
}

// One iteration asks for all 100,000 names.
void IndexLookup(benchmark::State& state)
{
    Fixture& fx = Fixture::Get();
    zel::FileServer& server = fx.Server();
    const std::vector<std::string>& names = fx.LookupNames();
    for (auto _ : state) {
        u32 found = 0;
        for (const std::string& name : names)
            found += server.FileExists(name.c_str()) ? 1 : 0;
        if (found != names.size())
            state.SkipWithError("a name was not found");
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
    for (auto _ : state) {
        const zel::i32 found = archive.pak.FindEntry(archive.questions.data() + archive.starts[next]);
        benchmark::DoNotOptimize(found);
        if (++next == count)
            next = 0;
    }
}

// One iteration adds count distinct names (small stored files) to a new writer. The
// names are laid out one after another in their shuffled order, so that reading the
// next one costs no cache miss of its own (as separate strings, the 30,000 names missed
// the cache on every add and that miss was half of the time measured).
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
    for (auto _ : state) {
        zel::PackageWriter writer;
        for (const u32 start : starts)
            writer.AddFile(text.data() + start, bytes, sizeof bytes, false);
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
BENCHMARK(PakLookup)->Name("Package::FindEntry")->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kNanosecond);
BENCHMARK(WriterAdd)->Name("PackageWriter::AddFile")->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    zel::FileServer::Get(); // the read buffers
    zel::bench::RatioReporter reporter(zel::bench::RatioReporter::Clock::Real);
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;

    std::printf("\nSpeed against the baseline (baseline time / our time; aim 0.9 or more):\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"Package extract (deflated 1 MiB)", "zlib uncompress (deflated 1 MiB)"},
        {"Package extract (stored 1 MiB)", "read(2) (stored 1 MiB)"},
    };
    for (const auto& [ours, base] : pairs) {
        const double t = reporter.Time(ours);
        const double b = reporter.Time(base);
        if (t > 0.0 && b > 0.0)
            std::printf("%s: %.2f of %s\n", ours, b / t, base);
    }
    const double lookup = reporter.Time("FileServer::FileExists x 100000");
    if (lookup > 0.0)
        std::printf("Index look-up: %.1f ns per name\n", lookup * 1e6 / LOOKUP_COUNT);

    std::printf("\nPak name look-up (aim: 300 ns or less at 1,000,000 names):\n");
    for (const char* count : {"1000", "100000", "1000000"}) {
        const double t = reporter.Time(std::string("Package::FindEntry/") + count);
        if (t > 0.0)
            std::printf("  %8s names: %.0f ns per look-up\n", count, t);
    }
    const double add1k = reporter.Time("PackageWriter::AddFile/1000") * 1e3 / 1000;
    const double add30k = reporter.Time("PackageWriter::AddFile/30000") * 1e3 / 30000;
    if (add1k > 0.0 && add30k > 0.0) {
        std::printf("\nPackageWriter::AddFile (aim: constant per add, 30k/1k ratio 1.5 or less):\n");
        std::printf("  at  1,000 names: %.0f ns per add, %.0f adds per second\n", add1k, 1e9 / add1k);
        std::printf("  at 30,000 names: %.0f ns per add, %.0f adds per second\n", add30k, 1e9 / add30k);
        std::printf("  ratio 30k/1k: %.2f\n", add30k / add1k);
    }
    benchmark::Shutdown();
    return 0;
}
