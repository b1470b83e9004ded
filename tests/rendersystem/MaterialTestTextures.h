// A stand-in for the texture system's sampler bindings in the material tests: counted
// records that read "{ texture <name> }" and remember where they were applied. The
// material system only passes binding pointers to its operations, so the records travel
// as rend::Texture pointers without being textures.
#pragma once

#include <string>
#include <vector>

#include "kernel/Lexan.h"
#include "rendersystem/MaterialTextures.h"

namespace zel::test {

struct FakeTexture {
    int refs = 0;
    std::string name;
    u32 mapId = 0;
    int loads = 0;
};

inline FakeTexture* Fake(rend::Texture* t)
{
    return reinterpret_cast<FakeTexture*>(t);
}

inline const FakeTexture* Fake(const rend::Texture* t)
{
    return reinterpret_cast<const FakeTexture*>(t);
}

inline rend::Texture* AsTexture(FakeTexture* f)
{
    return reinterpret_cast<rend::Texture*>(f);
}

class FakeTextures {
public:
    // Replaces the installed operations until it dies; make it after the device, whose
    // texture system installs the real ones.
    FakeTextures()
    {
        m_previous = rend::GetMaterialTextureOps();
        s_current = this;
        rend::MaterialTextureOps ops;
        ops.addRef = [](rend::Texture* t) { ++Fake(t)->refs; };
        ops.release = [](rend::Texture* t) { --Fake(t)->refs; };
        ops.create = [](rend::Texture* source) {
            auto* t = new FakeTexture();
            if (source) {
                t->name = Fake(source)->name;
                t->mapId = Fake(source)->mapId;
            }
            s_current->made.push_back(t);
            return AsTexture(t);
        };
        ops.parseSampler = [](Lexan& lexer, rend::Texture* texture) {
            FakeTexture* t = Fake(texture);
            LexToken token;
            if (!lexer.ReadToken(token) || token.IsNotChar('{'))
                return false;
            bool ok = true;
            while (lexer.ReadToken(token) && token.IsNotChar('}')) {
                if (token.Equals("texture") && lexer.ReadToken(token))
                    t->name = token.Text();
                else if (token.Equals("id") && lexer.ReadToken(token))
                    t->mapId = static_cast<u32>(token.GetInt());
                else if (token.Equals("fail"))
                    ok = false;
            }
            return ok;
        };
        ops.apply = [](rend::Texture* t, u32 stage) {
            s_current->applied.push_back(Fake(t)->name + "@" + std::to_string(stage));
            return true;
        };
        ops.loadTexMap = [](rend::Texture* t) {
            ++Fake(t)->loads;
            return true;
        };
        ops.isValid = [](const rend::Texture* t) { return !Fake(t)->name.empty(); };
        ops.mapId = [](const rend::Texture* t) { return Fake(t)->mapId; };
        rend::SetMaterialTextureOps(ops);
    }
    ~FakeTextures()
    {
        rend::SetMaterialTextureOps(m_previous);
        for (FakeTexture* t : made)
            delete t;
        s_current = nullptr;
    }
    // Bindings still referenced by someone.
    int LiveReferences() const
    {
        int n = 0;
        for (FakeTexture* t : made)
            n += t->refs;
        return n;
    }

    std::vector<FakeTexture*> made;
    std::vector<std::string> applied;

private:
    static inline FakeTextures* s_current = nullptr;
    rend::MaterialTextureOps m_previous;
};

} // namespace zel::test
