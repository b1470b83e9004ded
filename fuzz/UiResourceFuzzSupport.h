// Shared by the UI resource fuzz targets: a data folder with two fixed file names whose
// contents each input replaces, and a texture source that knows one image and counts
// the references it hands out (all must come back by shutdown).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "ui/UiResources.h"

namespace zel::fuzz {

class CountingTextures : public IUiTextureSource {
public:
    void* Load(const char* fileName, bool, bool, bool) override
    {
        if (std::string(fileName).find("atlas") == std::string::npos)
            return nullptr;
        ++refs;
        return &image;
    }
    void* CreateDynamic(const char*, u32 w, u32 h) override
    {
        Check(w > 0 && h > 0 && w <= 4096 && h <= 4096);
        ++refs;
        return &image;
    }
    void AddRef(void*) override { ++refs; }
    void Release(void* b) override
    {
        if (b)
            --refs;
    }
    void GetSize(void*, u32& w, u32& h) override { w = 256, h = 64; }
    u32 GetMaxSize() override { return 4096; }
    int refs = 0;
    int image = 0;
};

// The data folder (empty when it could not be made). Files "fz/list.txt" and
// "fz/res.txt" exist from the start so the file server's index finds them.
inline const std::filesystem::path& UiFuzzData()
{
    static std::filesystem::path data = [] {
        std::filesystem::path out;
        if (!StartKernelOnce())
            return out;
        LexanPools::Create();
        std::string templ = (std::filesystem::temp_directory_path() / "zel_fuzz_uires.XXXXXX").string();
        if (!zel::fuzz::MakeTempFolder(templ.data()))
            return out;
        const std::filesystem::path dir = templ;
        out = dir / "data";
        std::filesystem::create_directories(out / "fz");
        std::ofstream(out / "fz" / "list.txt") << "\n";
        std::ofstream(out / "fz" / "res.txt") << "\n";
        std::ofstream(dir / "DataSources.txt") << out.string() << "\n";
        FileServer::Get()->Initialize((dir / "DataSources.txt").string().c_str());
        return out;
    }();
    return data;
}

inline void WriteUiFuzzFile(const char* name, const std::string& contents)
{
    std::ofstream(UiFuzzData() / name, std::ios::binary | std::ios::trunc) << contents;
}

} // namespace zel::fuzz
