// A stand-in for the texture system's sampler bindings in the material tests: counted
// records that read "{ texture <name> }" and remember where they were applied.
#pragma once

#include <string>
#include <vector>

#include "kernel/Lexan.h"
#include "rendersystem/MaterialTextures.h"

namespace zel::rend {
// The stand-in's binding record.
class Texture {
public:
    int refs = 0;
    std::string name;
    u32 mapId = 0;
    int loads = 0;
};
} // namespace zel::rend

namespace zel::test {

class FakeTextures {
public:
    FakeTextures()
    {
        s_current = this;
        rend::MaterialTextureOps ops;
        ops.addRef = [](rend::Texture* t) { ++t->refs; };
        ops.release = [](rend::Texture* t) { --t->refs; };
        ops.create = [](rend::Texture* source) {
            auto* t = new rend::Texture();
            if (source) {
                t->name = source->name;
                t->mapId = source->mapId;
            }
            s_current->made.push_back(t);
            return t;
        };
        ops.parseSampler = [](Lexan& lexer, rend::Texture* t) {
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
            s_current->applied.push_back(t->name + "@" + std::to_string(stage));
            return true;
        };
        ops.loadTexMap = [](rend::Texture* t) {
            ++t->loads;
            return true;
        };
        ops.isValid = [](const rend::Texture* t) { return !t->name.empty(); };
        ops.mapId = [](const rend::Texture* t) { return t->mapId; };
        rend::SetMaterialTextureOps(ops);
    }
    ~FakeTextures()
    {
        rend::SetMaterialTextureOps(rend::MaterialTextureOps());
        for (rend::Texture* t : made)
            delete t;
        s_current = nullptr;
    }
    // Bindings still referenced by someone.
    int LiveReferences() const
    {
        int n = 0;
        for (rend::Texture* t : made)
            n += t->refs;
        return n;
    }

    std::vector<rend::Texture*> made;
    std::vector<std::string> applied;

private:
    static inline FakeTextures* s_current = nullptr;
};

} // namespace zel::test
