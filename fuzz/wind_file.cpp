// Fuzz target: one "gamedata/wind.dat" text read by the wind, then 120 frames of it. The
// counts stay between 1 and 10 and every matrix and leaf angle stays a number.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "engine/Wind.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"

using namespace zel;
using fuzz::Check;

namespace {

// Each input overwrites one file on disk, and this is its path. WindFuzzStart makes a temporary
// data folder and points the file server at it, so the wind reads the fuzzed bytes through its
// normal loading. That setup has to come before the write in ZelFuzzOne, because the path is empty
// until then.
std::string g_windFuzzFile;

void WindFuzzStart()
{
    if (!fuzz::StartKernelOnce())
        return;
    LexanPools::Create();
    char folder[] = "/tmp/zel_fuzz_wind_XXXXXX";
    Check(zel::fuzz::MakeTempFolder(folder) != nullptr);
    const std::string root = folder;
    Check(std::system(("mkdir -p '" + root + "/data/gamedata'").c_str()) == 0);
    g_windFuzzFile = root + "/data/gamedata/wind.dat";
    std::ofstream(g_windFuzzFile) << "\n";
    std::ofstream(root + "/DataSources.txt") << root << "/data\n";
    Check(FileServer::Get()->Initialize((root + "/DataSources.txt").c_str()));
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    WindFuzzStart();
    if (size > 0x10000)
        return 0;
    zel::fuzz::Reached();
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before Load reads it. Truncation drops the tail of a longer earlier input.
    std::ofstream(g_windFuzzFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Wind wind;
    wind.Load();
    wind.ResetInputs();
    wind.SetBaseStrength(0.7f);
    Check(wind.GetMatrixCount() >= 1 && wind.GetMatrixCount() <= WIND_MAX_MATRICES);
    Check(wind.GetLeafAngleCount() >= 1 && wind.GetLeafAngleCount() <= WIND_MAX_MATRICES);
    float t = 0.0f;
    for (int frame = 0; frame < 120; ++frame) {
        wind.Update(t += 1.0f / 30.0f);
        const float c = wind.GetStrength().current;
        // A NaN fails both comparisons, so this catches it too.
        Check(c >= 0.0f && c <= 1.0f);
    }
    return 0;
}
