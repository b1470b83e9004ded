// Fixtures of the particle tests: a data folder the test writes, the null device, the
// particle storage, a scripted random generator and a fake scene.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/ModelTestUtil.h"
#include "engine/ParticleCommon.h"
#include "engine/ParticleEffect.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleEmitter.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticlesStorage.h"
#include "kernel/CVar.h"
#include "kernel/Lexan.h"
#include "support/TestUtil.h"

namespace zel::test {

// The scripted generator: the queued numbers in order, then `fallback` for ever.
struct ScriptedRandom {
    static std::vector<int>& Queue()
    {
        static std::vector<int> q;
        return q;
    }
    static size_t& Cursor()
    {
        static size_t c = 0;
        return c;
    }
    static int& Fallback()
    {
        static int f = 16384;
        return f;
    }
    static int Next()
    {
        if (Cursor() < Queue().size())
            return Queue()[Cursor()++];
        return Fallback();
    }
    static void Set(std::vector<int> values, int fallback = 16384)
    {
        Queue() = std::move(values);
        Cursor() = 0;
        Fallback() = fallback;
        SetParticleRandom(&Next);
    }
};

class FakeScene : public IParticleScene {
public:
    i32 AddItem() override
    {
        live.insert(next);
        return next++;
    }
    void RemoveItem(i32 item) override { live.erase(item); }
    void UpdateItem(i32 item, const Vec3& lo, const Vec3& hi) override
    {
        lastItem = item;
        lastMin = lo;
        lastMax = hi;
    }
    bool IsItemVisible(i32 item) override { return hidden.count(item) == 0; }
    i32 GetGlobalItem() override { return 0; }
    Vec3 GetViewerPosition() override { return viewer; }

    i32 next = 1;
    std::set<i32> live;
    std::set<i32> hidden;
    i32 lastItem = -1;
    Vec3 lastMin, lastMax;
    Vec3 viewer;
};

// Reads an effect text; null when it fails.
inline std::unique_ptr<ParticleEffect> ParseEffect(const std::string& text, const char* name = "test.fx")
{
    Lexan lexer;
    if (!lexer.OpenBuffer(text.c_str(), static_cast<u32>(text.size()), name, LexanFlags::PathNames))
        return nullptr;
    auto effect = std::make_unique<ParticleEffect>();
    const bool ok = effect->Parse(lexer, name);
    lexer.Close();
    return ok ? std::move(effect) : nullptr;
}

class ParticleTest : public ModelDataTest {
protected:
    void SetUp() override
    {
        ModelDataTest::SetUp();
        ScriptedRandom::Set({});
    }
    void TearDown() override
    {
        m_instances.clear();
        m_defs.clear();
        ParticlesStorage::Destroy();
        SetParticleRandom(nullptr);
        CVar::Find("g_drawEffects")->SetText("1");
        ModelDataTest::TearDown();
    }
    // Starts the data, the device and the storage.
    void Start()
    {
        StartData();
        ASSERT_TRUE(ParticlesStorage::Create());
        storage = ParticlesStorage::Get();
    }
    // A definition kept for the fixture's life.
    ParticleEffect* Def(const std::string& text)
    {
        auto e = ParseEffect(text);
        EXPECT_NE(e, nullptr) << text;
        if (!e)
            return nullptr;
        m_defs.push_back(std::move(e));
        return m_defs.back().get();
    }
    // An instance of a definition at a transform, released with the fixture.
    ParticleEffectInstance* Instance(ParticleEffect* def, const Matrix4& at = Matrix4(), float maxDistance = 1e6f)
    {
        m_instances.push_back(std::make_unique<ParticleEffectInstance>());
        EXPECT_TRUE(m_instances.back()->Init(def, -1, at, maxDistance));
        return m_instances.back().get();
    }
    ParticlesStorage* storage = nullptr;

private:
    std::vector<std::unique_ptr<ParticleEffect>> m_defs;
    std::vector<std::unique_ptr<ParticleEffectInstance>> m_instances;
};

} // namespace zel::test
