// Fixtures of the model tests: a null device with a data folder of the test's own, into
// which model files are written before the file server joins it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/ModelFileWriter.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "kernel/FileServer.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

inline std::string Bytes(const std::vector<u8>& v)
{
    return std::string(v.begin(), v.end());
}

class ModelDataTest : public NullDeviceTest {
protected:
    void TearDown() override
    {
        ModelManager::Destroy();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // A file of the data folder, written before StartData.
    void AddFile(const std::string& name, const std::string& bytes) { m_files[name] = bytes; }
    void AddModelFile(const std::string& name, const std::vector<std::pair<u32, std::vector<u8>>>& chunks)
    {
        AddFile(name, Bytes(models::WriteModelFile(chunks)));
    }
    void StartData()
    {
        for (const auto& [name, bytes] : m_files)
            WriteFile(m_data.File("data/" + name), bytes);
        WriteFile(m_data.File("data/readme.txt"), "model test data\n");
        // With the game's data behind the test's own: its shipped patterns and shaders.
        WriteFile(m_data.File("DataSources.txt"),
                  m_data.File("data") + "\n" + (m_gameData ? ShippedGameDataFolder() + "\n" : std::string()));
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
        if (m_gameData) {
            ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        }
        m_geometries = rend::Geometry::GetCount();
    }
    // Geometries made since the data started.
    u32 LiveGeometries() const { return rend::Geometry::GetCount() - m_geometries; }

    TempDir m_data;
    bool m_gameData = false;
    std::map<std::string, std::string> m_files;
    u32 m_geometries = 0;
};

// A skeleton of n bones, each the child of the one before.
inline models::SkeletonDesc ChainSkeleton(u32 n)
{
    models::SkeletonDesc s;
    for (u32 i = 0; i < n; ++i)
        s.bones.push_back(models::MakeBone(("bone" + std::to_string(i)).c_str(), i32(i) - 1));
    return s;
}

} // namespace zel::test
