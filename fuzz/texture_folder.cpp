// Fuzz target: a small data folder of texture files, as a mod would ship it, loaded by the
// real texture manager through the file server on the null device.
//
// The input: seven header bytes, then the files, cut at lines reading "--%%":
//   byte 0     the pixel budget (r_maxImagePixels), one of kBudgets
//   byte 1     bits 0-5 the mip mode of each of the three loads, bit 6 "no alpha needed",
//              bit 7 load the first texture a second time (the map is shared)
//   bytes 2-5  the extension of each file below, one of kExtensions (".png" and ".gif" are
//              names the manager never looks for, so those files stay unseen)
//   byte 6     bit 0 rewrite the first texture with the second's bytes and reload all,
//              bit 1 name the first texture with upper case, '/' and an extension
//   then       "textures/fz/t0", "textures/fz/t1", "textures/fz/t2", the fallback image
//              "textures/misc/no_texture", and a sampler block of a material file (which
//              may name any texture); a missing part is no file at all.
// Checks after every input that
//   - a load hands out a binding whose map is valid and is either the file's or the
//     fallback's, and fails only when the fallback itself cannot be had,
//   - no texture has more pixels (faces and slices included) than the budget allowed,
//   - a reload keeps every binding on a valid map,
//   - once every binding is released, the registry and binding list are back where they
//     started (no map or binding leaks).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FileFuzzSupport.h"
#include "FuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

using namespace zel;
using fuzz::Check;

namespace {

constexpr size_t INPUT_LIMIT = 1u << 20;
constexpr u32 FILE_SLOTS = 4; // three textures and the fallback
constexpr u32 LOADS = 3;

const char* const kSlotNames[FILE_SLOTS] = {"textures/fz/t0", "textures/fz/t1", "textures/fz/t2",
                                            "textures/misc/no_texture"};
const char* const kExtensions[] = {".dds", ".tga", ".jpg", ".bmp", ".png", ".gif"};
// The shipped default, the smallest values, a few in between and the highest allowed.
const char* const kBudgets[] = {"16777216", "1", "16", "4096", "65536", "1048576", "67108864", "16777216"};

struct Folder {
    std::string data; // the data folder on disk
    u32 baseMaps = 0;
    u32 baseBindings = 0;
    std::vector<std::string> written; // disk paths of the last input's files
};

Folder& Start()
{
    static Folder* folder = [] {
        auto* f = new Folder();
        fuzz::StartKernelOnce();
        LexanPools::Create();
        const std::string root = fuzz::ScratchFolder("texture_folder");
        // The device writes its capabilities log into the user folder: keep it here.
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/user").c_str(), 1);
        InitSystemPaths();
        std::filesystem::create_directories(GetSystemPaths().userFolder.CStr());
        f->data = root + "/data";
        std::filesystem::create_directories(f->data + "/textures/fz");
        std::filesystem::create_directories(f->data + "/textures/misc");
        std::ofstream(f->data + "/readme.txt") << "texture fuzz data\n";
        std::ofstream(root + "/DataSources.txt") << f->data << "\n";
        Check(FileServer::Get()->Initialize((root + "/DataSources.txt").c_str()));
        Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
              rend::CreateDevice(gfx::WindowHandle{}, 640, 480, false));
        // The device starts with render targets of its own.
        f->baseMaps = rend::TextureManager::GetTexMapCount();
        f->baseBindings = rend::TextureManager::GetBindingCount();
        return f;
    }();
    return *folder;
}

// Cuts the text after the header at lines reading "--%%" into at most count parts; the
// number of parts present is returned.
u32 Split(const std::string& text, std::string* parts, u32 count)
{
    size_t at = 0;
    for (u32 i = 0; i < count; ++i) {
        const size_t cut = i + 1 < count ? text.find("\n--%%\n", at) : std::string::npos;
        parts[i] = text.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
        if (cut == std::string::npos)
            return i + 1;
        at = cut + 6;
    }
    return count;
}

void Put(Folder& f, const std::string& relative, const std::string& bytes)
{
    const std::string path = f.data + "/" + relative;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    Check(FileServer::Get()->RegisterDiskFile(path.c_str()));
    f.written.push_back(path);
}

void RemoveWritten(Folder& f)
{
    for (const std::string& path : f.written) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        FileServer::Get()->RemoveFromIndex(path.substr(f.data.size() + 1).c_str());
    }
    f.written.clear();
}

// Level 0's pixels, every face and slice.
u64 Pixels(const rend::TexMap* map)
{
    const rend::TexMapLevelDesc& d = map->GetLevelDesc();
    const u64 faces = map->GetKind() == rend::TEXMAP_FILE_CUBE ? 6 : 1;
    return u64(d.width) * d.height * d.depth * faces;
}

// Every image read from a file keeps to the budget it was loaded under.
void CheckBudget(const rend::Texture* t, u64 budget)
{
    const rend::TexMap* map = t->GetTexMap();
    if (!map || !map->IsValid())
        return;
    const u32 kind = map->GetKind();
    if (kind == rend::TEXMAP_FILE_2D || kind == rend::TEXMAP_FILE_CUBE || kind == rend::TEXMAP_FILE_VOLUME)
        Check(Pixels(map) <= budget);
}

// A binding the manager handed out for a file name: its own map or the fallback's.
void CheckLoaded(rend::Texture* t, const char* slotName, u64 budget)
{
    rend::TexMap* map = t->GetTexMap();
    Check(map != nullptr && map->IsValid() && t->IsValid());
    FixedPath own;
    rend::NormalizeTextureName(slotName, own);
    Check(map->GetName().EqualsCStr(own.CStr()) || map->GetName().EqualsCStr(rend::FALLBACK_TEXTURE_NAME));
    Check(map == rend::TextureManager::FindTexMap(map->GetName().CStr()));
    Check(Pixels(map) > 0 && map->GetTexture()->GetLevelCount() >= 1);
    CheckBudget(t, budget);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    Folder& f = Start();
    if (size > INPUT_LIMIT)
        return 0;
    zel::fuzz::Reached();
    fuzz::ByteReader header(data, size);
    const u8 budgetChoice = header.U8();
    const u8 loadBits = header.U8();
    u8 extensionChoice[FILE_SLOTS];
    for (u8& e : extensionChoice)
        e = header.U8();
    const u8 actions = header.U8();
    const std::string rest = header.Bytes(header.Left());

    std::string parts[FILE_SLOTS + 1];
    const u32 present = rest.empty() ? 0 : Split(rest, parts, FILE_SLOTS + 1);
    std::string fileNames[FILE_SLOTS];
    for (u32 i = 0; i < FILE_SLOTS && i < present; ++i) {
        fileNames[i] = std::string(kSlotNames[i]) + kExtensions[extensionChoice[i] % std::size(kExtensions)];
        Put(f, fileNames[i], parts[i]);
    }
    CVar* budgetVar = CVar::Find("r_maxImagePixels");
    Check(budgetVar != nullptr);
    budgetVar->SetText(kBudgets[budgetChoice % std::size(kBudgets)]);
    const u64 budget = budgetVar->GetUInt();

    std::vector<rend::Texture*> held;
    for (u32 i = 0; i < LOADS; ++i) {
        const u32 flags = ((loadBits >> (2 * i)) & rend::TEXFLAG_MIP_MASK) |
                          ((loadBits & 0x40) ? u32(rend::TEXFLAG_NO_NEED_ALPHA) : 0);
        const char* name = (i == 0 && (actions & 2)) ? "Textures\\FZ/T0.PNG" : kSlotNames[i];
        const u32 repeats = (i == 0 && (loadBits & 0x80)) ? 2 : 1;
        rend::TexMap* first = nullptr;
        for (u32 r = 0; r < repeats; ++r) {
            rend::Texture* t = rend::TextureManager::LoadTexture(name, flags);
            if (!t) {
                // Only when the fallback cannot stand in either.
                Check(rend::TextureManager::FindTexMap(rend::FALLBACK_TEXTURE_NAME) == nullptr);
                continue;
            }
            t->AddRef();
            held.push_back(t);
            CheckLoaded(t, kSlotNames[i], budget);
            // The same name twice shares one map (the file is not read again).
            if (r == 0)
                first = t->GetTexMap();
            else if (first)
                Check(t->GetTexMap() == first);
        }
    }

    // A material's sampler block, which may name any texture by any spelling.
    if (present == FILE_SLOTS + 1) {
        rend::Texture* sampler = rend::Texture::Create();
        Check(sampler != nullptr);
        if (rend::TextureManager::AddBinding(sampler)) {
            sampler->AddRef();
            held.push_back(sampler);
            Lexan lex;
            const std::string& text = parts[FILE_SLOTS];
            if (lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "materials/fz.mmp", 0)) {
                sampler->ParseSampler(lex);
                if (sampler->GetTexMap() && sampler->LoadTexMap())
                    Check(sampler->GetTexMap() && sampler->GetTexMap()->IsValid());
            }
            lex.Close();
        } else {
            sampler->Release();
        }
    }
    for (rend::Texture* t : held)
        CheckBudget(t, budget);

    // A changed file on disk: every map reloads, a refused one keeps its old image.
    if ((actions & 1) && present >= 2) {
        Put(f, fileNames[0], parts[1]);
        rend::TextureManager::ReloadAll();
        for (rend::Texture* t : held) {
            if (t->GetTexMap())
                Check(t->GetTexMap()->IsValid());
            CheckBudget(t, budget);
        }
    }

    for (rend::Texture* t : held)
        t->Release();
    Check(rend::TextureManager::GetTexMapCount() == f.baseMaps);
    Check(rend::TextureManager::GetBindingCount() == f.baseBindings);
    RemoveWritten(f);
    return 0;
}
