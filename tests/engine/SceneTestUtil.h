// Shared scene test helpers: a row zone writer and the fixture that writes zone files and
// ".map" text into the test's data and starts a scene over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ModelTestUtil.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"

namespace zel::test {

namespace {

using scenefile::LeafDesc;
using scenefile::PortalDesc;
using scenefile::QuadTreeDesc;

Aabb Box(float x0, float x1)
{
    return Aabb(Vec3(x0, 0, 0), Vec3(x1, 10, 10));
}

// A zone of n leaves side by side along x, 10 units each, grouped four to a node level
// by level up to one root (inner node 0).
[[maybe_unused]] QuadTreeDesc RowZone(const char* name, u32 index, u32 leaves, float x0 = 0.0f)
{
    QuadTreeDesc t;
    t.name = name;
    t.zoneIndex = index;
    for (u32 k = 0; k < leaves; ++k) {
        LeafDesc leaf;
        leaf.outer = leaf.cell = leaf.geometry = Box(x0 + 10.0f * k, x0 + 10.0f * k + 10.0f);
        leaf.parts = {0};
        t.leaves.push_back(leaf);
    }
    // Bottom up: references to the current level, grouped until one node is left.
    struct Ref {
        i32 ref;
        Aabb box;
    };
    std::vector<Ref> level;
    for (u32 k = 0; k < leaves; ++k)
        level.push_back({-i32(k) - 2, t.leaves[k].outer});
    std::vector<scenefile::InnerNodeDesc> built; // root last
    do {
        std::vector<Ref> next;
        for (size_t i = 0; i < level.size(); i += 4) {
            scenefile::InnerNodeDesc node;
            node.outer = level[i].box;
            for (size_t k = 0; k < 4 && i + k < level.size(); ++k) {
                node.children[k] = level[i + k].ref;
                node.outer.min.x = std::min(node.outer.min.x, level[i + k].box.min.x);
                node.outer.max.x = std::max(node.outer.max.x, level[i + k].box.max.x);
            }
            node.cell = node.outer;
            next.push_back({i32(built.size()), node.outer});
            built.push_back(node);
        }
        level = next;
    } while (level.size() > 1);
    // Reverse so that the root is node 0, renumbering the inner references.
    const i32 n = i32(built.size());
    for (auto it = built.rbegin(); it != built.rend(); ++it) {
        for (i32& c : it->children)
            if (c >= 0)
                c = n - 1 - c;
        t.inner.push_back(*it);
    }
    return t;
}

class SceneLoad : public ModelDataTest {
protected:
    void TearDown() override
    {
        Scene::Destroy();
        ModelDataTest::TearDown();
    }
    // A zone file: a one-mesh model with decal geometry, then its scene chunks.
    void AddZoneFile(const std::string& name, const std::vector<QuadTreeDesc>& zones,
                     const std::vector<PortalDesc>& portals = {}, bool portalsFirst = false)
    {
        std::vector<std::pair<u32, std::vector<u8>>> chunks;
        chunks.push_back({MODEL_CHUNK_MESH,
                          models::WriteMeshChunk(models::MakeBoxMesh("box", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))});
        models::DecalDesc decals;
        decals.records.push_back({1, 12, 2, 1.0f, 0, 0, 0});
        decals.vertices.resize(36);
        decals.indices = {0, 1, 2, 2, 1, 0};
        decals.centres = {0, 0, 0, 0, 0, 0};
        chunks.push_back({MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(decals)});
        if (portalsFirst && !portals.empty())
            chunks.push_back({SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(portals)});
        for (const QuadTreeDesc& z : zones)
            chunks.push_back({SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(z)});
        if (!portalsFirst && !portals.empty())
            chunks.push_back({SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(portals)});
        AddModelFile(name + ".mdl", chunks);
    }
    void AddMap(const std::string& name, const std::string& text) { AddFile(name + ".map", text); }
    Scene* Start()
    {
        AddModelFile("models/misc/no_model.mdl",
                     {{MODEL_CHUNK_MESH,
                       models::WriteMeshChunk(models::MakeBoxMesh("box", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))}});
        StartData();
        ModelManager::Create();
        return Scene::Create();
    }
    // The zone's own chunk through its reader, over the zone model of "levels/t/z".
    bool ReadChunk(const std::vector<u8>& chunk, u16& counter)
    {
        RenderModel* model = ModelManager::Get()->LoadModel("levels/t/z");
        SceneZone zone(Scene::Get(), model);
        return zone.LoadQuadTree(chunk.data(), u32(chunk.size()), "z.mdl", counter);
    }
};

} // namespace

} // namespace zel::test
