// Fixture of the texture tests: a null device and a data folder of the file server into
// which a test writes image files (the fallback texture is written for it).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/FileServer.h"
#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel::test {

class TextureTestBase : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_data.File("data/readme.txt"), "texture tests\n");
        WriteFile(m_data.File("DataSources.txt"), m_data.File("data") + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
        // The device starts with the mesh renderer's dynamic targets.
        baseMaps = rend::TextureManager::GetTexMapCount();
        baseBindings = rend::TextureManager::GetBindingCount();
        WriteImage("textures/misc/no_texture.dds", 4, 4, 0xFFFF00FF, gfx::ImageFileType::DDS);
    }
    void TearDown() override
    {
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // An image file of one colour (with its mip chain for DDS) in the data folder, known
    // to the file server.
    void WriteImage(const std::string& name, u32 w, u32 h, u32 color, gfx::ImageFileType type,
                    gfx::Format format = gfx::Format::A8R8G8B8)
    {
        gfx::ITexture* t = nullptr;
        ASSERT_EQ(rend::GetGfxDevice()->CreateTexture(w, h, type == gfx::ImageFileType::DDS ? 0 : 1,
                                                      gfx::Usage::None, format, false, &t),
                  gfx::Result::Ok);
        for (u32 level = 0; level < t->GetLevelCount(); ++level) {
            gfx::ISurface* s = nullptr;
            t->GetSurfaceLevel(level, &s);
            const gfx::SurfaceDesc d = s->GetDesc();
            std::vector<u32> pixels(d.width * d.height, color);
            gfx::Image image{d.width, d.height, pixels};
            ASSERT_EQ(gfx::WriteSurfaceImage(s, image), gfx::Result::Ok);
            s->Release();
        }
        std::vector<u8> bytes;
        ASSERT_EQ(gfx::SaveTextureToMemory(rend::GetGfxDevice(), t, type, bytes), gfx::Result::Ok);
        t->Release();
        const std::string path = m_data.File("data/" + name);
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        FileServer::Get()->RegisterDiskFile(path.c_str());
    }
    // Level 0's first pixel of a binding's map.
    static u32 FirstPixel(rend::Texture* t)
    {
        gfx::ISurface* s = t->GetTexMap()->GetSurfaceLevel0();
        gfx::Image image;
        gfx::ReadSurfaceImage(rend::GetGfxDevice(), s, image);
        s->Release();
        return image.pixels.empty() ? 0 : image.pixels[0];
    }

    TempDir m_data;
    u32 baseMaps = 0;
    u32 baseBindings = 0;
};

} // namespace zel::test
