// The visualizer block: the kind from its type name, the material and its default
// properties, and the "Type" pin that tells the material's shaders the kind.
#include "engine/ParticleVisualizer.h"

#include <cstring>
#include <new>
#include <string>

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Pins.h"
#include "engine/Particles/ParticleParse.h"

namespace zel {

const char* const PARTICLE_VIS_KIND_NAMES[PARTICLE_VIS_KIND_COUNT] = {
    "sprites",      "streaks",           "sprites_rotation",     "sprites_sizable",
    "sprites_rotation_sizable", "models", "anim_sprites",        "anim_sprites_rotation",
    "anim_sprites_sizeble",     "anim_sprites_rotation_sizable"};

ParticleVisualizer* CreateParticleVisualizer(const char* typeName)
{
    if (!typeName)
        return nullptr;
    for (u32 i = 0; i < PARTICLE_VIS_KIND_COUNT; ++i)
        if (std::strcmp(typeName, PARTICLE_VIS_KIND_NAMES[i]) == 0)
            return new (std::nothrow) ParticleVisualizer(static_cast<ParticleVisKind>(i));
    ZEL_LOG_ERROR("CreateParticleVisualizer: Unsupported particle system visualizer '%s'", typeName);
    return nullptr;
}

ParticleVisualizer::~ParticleVisualizer()
{
    if (m_material)
        m_material->Release();
}

void ParticleVisualizer::Draw(const ParticleList& /*particles*/, const Matrix4& /*transform*/, u32 /*tint*/,
                              float /*distanceSquared*/)
{
}

bool ParticleVisualizer::ParseKey(const LexToken& /*token*/, Lexan& /*lexer*/)
{
    return false;
}

void ParticleVisualizer::Setup()
{
    if (!m_material)
        return;
    u32 pins = m_material->GetPins();
    rend::Pins::Set(pins, rend::PIN_TYPE, static_cast<u8>(m_kind));
    m_material->SetPins(pins);
}

bool ParticleVisualizer::ParseBlock(Lexan& lexer)
{
    if (!particles::OpenBrace(lexer))
        return false;
    LexToken tok;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (tok.Equals("material")) {
            if (!lexer.ReadToken(tok)) {
                lexer.Error("Expected a material pattern name");
                return false;
            }
            const std::string pattern = tok.Text();
            if (m_material) {
                m_material->Release();
                m_material = nullptr;
            }
            rend::MaterialManager* materials = rend::MaterialManager::Get();
            if (materials) {
                if (rend::MaterialPattern* p = materials->FindPattern(pattern.c_str())) {
                    m_material = p->CreateMaterial();
                    if (m_material)
                        m_material->AddRef();
                }
            }
            LexToken next;
            if (lexer.PeekToken(next) && next.IsChar('{')) {
                if (m_material) {
                    if (!rend::Material::LoadDefaults(lexer, m_material))
                        return false;
                } else {
                    // Headless (no renderer): the properties are read and dropped.
                    std::string skipped;
                    if (!lexer.ReadBracedText(skipped, 0))
                        return false;
                }
            }
        } else if (!ParseKey(tok, lexer)) {
            ZEL_LOG_ERROR("ParticleVisualizer::ParseBlock: Unknown/bad token or material parameter '%s'",
                          tok.Text().c_str());
            return false;
        }
    }
    if (lexer.HasError())
        return false;
    Setup();
    return true;
}

} // namespace zel
