// Laser tripwires and decorative light beams.
#include "game/level/Beams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/BeamRenderer.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityXml.h"
#include "game/entities/Flare.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/level/Filters.h"
#include "kernel/Log.h"
#include "kernel/MathColor.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

// Implements two beam entities that each own one beam in BeamRenderer, held by an index where a
// negative value means none. The tripwire, EnvBeam, finds its end points by entity name, traces
// the line between them in Think and fires an output when the trace meets an entity. BeamEntity is
// decorative: it derives its line from its own world matrix and adds up to two flare halos taken
// from a pool. Its Rebuild pushes changed fields to the renderer, then UpdateGeometry places the
// beam and ApplyHalos decides whether the entity needs updates. Both stamp the renderer's frame
// number on their beam in UpdateVisibility.
constexpr const char* BEAM_HALO_PREFIX[2] = {"halo1_", "halo2_"};
// The order is shared with the float arrays in Spawn and Save, which pair entries by index.
// Reordering one alone would store a size as a distance, for instance.
constexpr const char* BEAM_HALO_FLOATS[5] = {"size", "occluder_size", "min_distance", "max_distance", "vis_angle"};

zelUnk* CreateEnvBeamObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) EnvBeam();
}
zelUnk* CreateBeamEntityObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) BeamEntity();
}

// Gives log messages a printable name even for a null entity or one without a name.
const char* BeamName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

bool BeamFinite(float v)
{
    return std::isfinite(v);
}

// Resolves a name to an id. An empty name, a missing container and an unknown name all give
// ENTITY_ID_NONE, so callers test only the result.
EntityId BeamFind(const FixedString<ENTITY_NAME_SIZE>& name)
{
    EntityContainer* c = EntityContainer::Get();
    if (name.IsEmpty() || !c)
        return ENTITY_ID_NONE;
    BaseEntity* e = c->FindEntityByName(name.CStr());
    return e ? e->GetId() : EntityId(ENTITY_ID_NONE);
}

constexpr u32 BEAM_PROP = MEMBER_SAVED | MEMBER_MAP_PROPERTY | MEMBER_STATE;

const MemberInfo ENV_BEAM_MEMBERS[] = {
    ZEL_MEMBER_FIXED_STRING(EnvBeam, m_beamStartName, BEAM_PROP, "beam_start"),
    ZEL_MEMBER_FIXED_STRING(EnvBeam, m_beamEndName, BEAM_PROP, "beam_end"),
    ZEL_MEMBER_FIELD(EnvBeam, m_startDisabled, MEMBER_BOOL, BEAM_PROP, "start_disabled"),
    ZEL_MEMBER_FIXED_STRING(EnvBeam, m_filterName, BEAM_PROP, "filter"),
    ZEL_MEMBER_ACTION(EnvBeam, TurnOn),
    ZEL_MEMBER_ACTION(EnvBeam, TurnOff),
    ZEL_MEMBER_ACTION(EnvBeam, Toggle),
    ZEL_MEMBER_OUTPUT(EnvBeam, m_touchedEvent, "OnTouched"),
};

// Only the switches for the halos are listed here. The halos' own values, such as halo1_size, go
// through the prefix handling in Load, Save, SetProperty and GetProperty.
const MemberInfo BEAM_ENTITY_MEMBERS[] = {
    ZEL_MEMBER_FIELD(BeamEntity, m_color, MEMBER_COLOR, BEAM_PROP, "base_color"),
    ZEL_MEMBER_FIELD(BeamEntity, m_size, MEMBER_FLOAT, BEAM_PROP, "size"),
    ZEL_MEMBER_FIELD(BeamEntity, m_width, MEMBER_FLOAT, BEAM_PROP, "width"),
    ZEL_MEMBER_FIELD(BeamEntity, m_soft, MEMBER_BOOL, BEAM_PROP, "soft"),
    ZEL_MEMBER_FIELD(BeamEntity, m_hasHalo1, MEMBER_BOOL, BEAM_PROP, "has_halo_1"),
    ZEL_MEMBER_FIELD(BeamEntity, m_hasHalo2, MEMBER_BOOL, BEAM_PROP, "has_halo_2"),
};

} // namespace

ClassDesc EnvBeam::s_classDesc = {"EnvBeam", sizeof(EnvBeam), &CreateEnvBeamObject, &zelUnk::Destroy,
                                  &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc BeamEntity::s_classDesc = {"BeamEntity", sizeof(BeamEntity), &CreateBeamEntityObject, &zelUnk::Destroy,
                                     &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
const MemberList EnvBeam::s_members = {ENV_BEAM_MEMBERS, sizeof(ENV_BEAM_MEMBERS) / sizeof(ENV_BEAM_MEMBERS[0]),
                                       "EnvBeam", &BaseEntity::s_members};
const MemberList BeamEntity::s_members = {BEAM_ENTITY_MEMBERS,
                                          sizeof(BEAM_ENTITY_MEMBERS) / sizeof(BEAM_ENTITY_MEMBERS[0]), "BeamEntity",
                                          &BaseEntity::s_members};

// ---- EnvBeam ----

bool EnvBeamTraceFilter::Ignore(const IPhysicsOwner* owner) const
{
    // Without a usable filter nothing is ignored, so whatever the trace meets can trip the beam.
    BaseEntity* filter = beam ? beam->GetFilterEntity() : nullptr;
    if (!filter)
        return false;
    auto* f = static_cast<BaseFilter*>(filter);
    // An owner that is not an entity becomes null here, and the filter is still asked about it.
    BaseEntity* entity = const_cast<BaseEntity*>(dynamic_cast<const BaseEntity*>(owner));
    // The comparison flips the answer when m_negate is set: passing with m_negate false gives true
    // and the object is hit, while passing with m_negate true gives false and the trace goes
    // through it.
    const bool passes = f->PassesFilter(entity) != f->m_negate;
    return !passes;
}

EnvBeam::EnvBeam()
{
    SetClassDesc(&s_classDesc);
    // The filter reaches the entity's current filter through this pointer; left null, it would
    // ignore nothing.
    m_traceFilter.beam = this;
    m_flags |= ENTITY_ALWAYS_VISIBLE;
}

EnvBeam::~EnvBeam()
{
    // The renderer may already be gone at this point, so it is looked up again before the beam
    // slot is given back.
    if (m_beam >= 0)
        if (BeamRenderer* beams = BeamRenderer::Get())
            beams->RemoveBeam(m_beam);
    m_beam = -1;
    ActionList::Clear(m_touchedEvent);
}

const MemberList* EnvBeam::GetMembers() const
{
    return &s_members;
}

BaseEntity* EnvBeam::GetFilterEntity() const
{
    // The id is resolved on each call because the filter entity can disappear during play. The
    // class check is what makes the static_cast in the trace filter valid.
    BaseEntity* e = m_filter.GetEntity();
    return e && e->IsA(&BaseFilter::s_classDesc) ? e : nullptr;
}

bool EnvBeam::PostSpawn()
{
    // Names become ids here. An end that is not found is no error, since GetStartPoint and
    // GetEndPoint have fallbacks.
    m_start = BeamFind(m_beamStartName);
    m_end = BeamFind(m_beamEndName);
    m_filter = ENTITY_ID_NONE;
    // An empty filter name means no filter and stays silent; a name that leads to nothing or to
    // another class is logged, and the beam then works unfiltered.
    if (!m_filterName.IsEmpty()) {
        const EntityId f = BeamFind(m_filterName);
        BaseEntity* e = f.GetEntity();
        if (e && e->IsA(&BaseFilter::s_classDesc))
            m_filter = f;
        else
            ZEL_LOG_ERROR("Bad filter name '%s' for EnvBeam '%s'", m_filterName.CStr(), BeamName(this));
    }
    // Going through the actions keeps m_on, the render flag and the think function in step from
    // the start.
    if (m_startDisabled)
        ActionTurnOff(nullptr);
    else
        ActionTurnOn(nullptr);
    if (BeamRenderer* beams = BeamRenderer::Get()) {
        // An index that is already valid is reused, so a second call would not add another beam.
        if (m_beam < 0)
            m_beam = beams->AddLaserBeam(false);
        if (m_beam >= 0) {
            beams->SetBeam(m_beam, GetStartPoint(), GetEndPoint(), ENV_BEAM_WIDTH);
            if (Beam* b = beams->GetBeam(m_beam))
                b->colour = ENV_BEAM_COLOUR;
        }
    }
    if (m_netSync && GetGameHooks().IsServer())
        if (EntityContainer* c = EntityContainer::Get())
            c->AddToNetwork(ENTITY_ID_NONE, this);
    return true;
}

Vec3 EnvBeam::GetStartPoint()
{
    BaseEntity* s = m_start.GetEntity();
    // Without a start entity the beam begins at this entity's own position.
    return s ? s->GetPosition() : GetPosition();
}

Vec3 EnvBeam::GetEndPoint()
{
    if (BaseEntity* e = m_end.GetEntity())
        return e->GetPosition();
    // With no end entity the beam runs against this entity's third matrix row. From a start of (0,
    // 0, 5) with row (0, 0, 1) it ends at z = 5 - ENV_BEAM_DEFAULT_LENGTH. The row is taken from
    // this entity even when the start comes from another one.
    return GetStartPoint() - GetWorldMatrix().GetRow(2) * ENV_BEAM_DEFAULT_LENGTH;
}

void EnvBeam::ActionTurnOn(ActionCall*)
{
    // Three things change together: the render flag, m_on, which UpdateVisibility and ActionToggle
    // read, and the think function that does the tracing. ActionTurnOff must undo all three.
    ClearFlags(ENTITY_NOT_RENDERABLE);
    m_on = true;
    SetThink(static_cast<ThinkFn>(&EnvBeam::Think));
}

void EnvBeam::ActionTurnOff(ActionCall*)
{
    SetFlags(ENTITY_NOT_RENDERABLE);
    m_on = false;
    // Clearing the think function stops the trace, so a beam that is off cannot fire OnTouched.
    SetThink(nullptr);
}

void EnvBeam::ActionToggle(ActionCall* call)
{
    if (m_on)
        ActionTurnOff(call);
    else
        ActionTurnOn(call);
}

void EnvBeam::Think()
{
    TraceResult hit;
    // The end points are asked for again on each run, so the trace follows start and end entities
    // that move.
    TraceHelpers::TraceLine(GetStartPoint(), GetEndPoint(), hit, ENV_BEAM_TRACE_SHAPES, ENV_BEAM_TRACE_GROUPS,
                            &m_traceFilter);
    if (hit.hitCount == 0)
        return;
    // A hit on something that is not an entity fires nothing. No earlier hit is remembered, so an
    // entity that stays in the line fires the output again on the next Think.
    if (BaseEntity* e = dynamic_cast<BaseEntity*>(hit.entity))
        ActionList::FireForEntity(m_touchedEvent, e, this);
}

void EnvBeam::UpdateVisibility()
{
    // A hidden or switched-off beam keeps its old frame number instead of being marked for the
    // current frame.
    if (HasFlags(ENTITY_HIDDEN) || !m_on || m_beam < 0)
        return;
    if (BeamRenderer* beams = BeamRenderer::Get())
        if (Beam* b = beams->GetBeam(m_beam))
            b->frame = beams->GetFrame();
}

void EnvBeam::DebugDraw()
{
    const Vec3 at = GetPosition();
    rend::HelperDraw::SolidSphere(at, 0.3f, ENV_BEAM_DEBUG_COLOUR);
    rend::HelperDraw::Line(at, GetStartPoint(), ENV_BEAM_DEBUG_COLOUR);
    rend::HelperDraw::Line(at, GetEndPoint(), ENV_BEAM_DEBUG_COLOUR);
}

// ---- BeamEntity ----

BeamEntity::BeamEntity()
{
    SetClassDesc(&s_classDesc);
    // Updates serve only the halos, so they stay off until ApplyHalos finds one enabled.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
    // The first argument is the softness. The beam starts as not soft, and Rebuild swaps it when
    // m_soft differs from m_beamSoft.
    if (BeamRenderer* beams = BeamRenderer::Get())
        m_beam = beams->AddFlatBeam(false, false);
    for (FlareBase*& halo : m_halos) {
        // The pool may return null, which is why later uses test the pointer first. A halo stays
        // disabled until ApplyHalos copies the has-halo flags into it.
        halo = FlareBasePool::Alloc();
        if (halo)
            halo->enabled = false;
    }
}

BeamEntity::~BeamEntity()
{
    if (m_beam >= 0)
        if (BeamRenderer* beams = BeamRenderer::Get())
            beams->RemoveBeam(m_beam);
    for (FlareBase*& halo : m_halos) {
        // The halos belong to the pool, so they are handed back for a deferred release and not
        // deleted here.
        FlareBasePool::DeferRelease(halo);
        halo = nullptr;
    }
}

const MemberList* BeamEntity::GetMembers() const
{
    return &s_members;
}

void BeamEntity::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    def.GetFloat("size", m_size);
    def.GetFloat("width", m_width);
    const char* text = nullptr;
    // Only a string value is parsed as a colour. One that cannot be parsed is logged and leaves
    // m_color as it was.
    if (def.GetType("color") == ScriptValueType::String && def.GetString("color", text) && text) {
        u32 c = 0;
        if (ParseColor(text, c))
            m_color = c;
        else
            ZEL_LOG_ERROR("'%s': Can't read color", BeamName(this));
    }
    // The definition sets up the first halo only; values for the second arrive through Load,
    // SetProperty or LoadBinary.
    m_hasHalo1 = ScriptDict::GetBoolOr(def, "halo1", false);
    if (m_hasHalo1 && m_halos[0]) {
        FlareBase& h = *m_halos[0];
        // These pointers follow the order of BEAM_HALO_FLOATS, so index 1 reads
        // halo1_occluder_size into occluderSize.
        float* floats[] = {&h.size, &h.occluderSize, &h.minDistance, &h.maxDistance, &h.visAngle};
        for (u32 i = 0; i < 5; ++i) {
            float v = 0.0f;
            // A missing or non-finite number leaves the halo's present value alone.
            if (def.GetFloat(Format("halo1_%s", BEAM_HALO_FLOATS[i]), v) && BeamFinite(v))
                *floats[i] = v;
        }
        h.glow = ScriptDict::GetBoolOr(def, "halo1_glow", h.glow);
        if (def.GetString("halo1_texture", text) && !StrIsEmpty(text))
            h.SetTexture(text);
        u32 c = 0;
        if (def.GetString("halo1_color", text) && text && ParseColor(text, c))
            h.baseColor = c;
        h.materialsDirty = true;
    }
    float r = 0.0f;
    // The local bounds are a cube reaching the largest absolute occluder size in each direction.
    // Sizes of 0.5 and -2 give r = 2 and a box from -2 to 2. Disabled halos count too, so enabling
    // one later needs no new bounds for its present size.
    for (FlareBase* h : m_halos)
        if (h && BeamFinite(h->occluderSize))
            r = std::max(r, std::fabs(h->occluderSize));
    SetLocalBounds(Vec3(-r, -r, -r), Vec3(r, r, r));
    if (BeamRenderer* beams = BeamRenderer::Get())
        if (Beam* b = m_beam >= 0 ? beams->GetBeam(m_beam) : nullptr)
            b->colour = m_color;
    UpdateGeometry();
}

// Places the beam from the matrix translation along the third row. With translation (1, 2, 3), row
// (0, 0, 1) and size 4 it ends at (1, 2, 7).
void BeamEntity::UpdateGeometry()
{
    BeamRenderer* beams = BeamRenderer::Get();
    if (!beams || m_beam < 0)
        return;
    const Matrix4& world = GetWorldMatrix();
    // Non-finite numbers become zero before they reach the renderer, so a bad size collapses the
    // beam to a point.
    const float size = BeamFinite(m_size) ? m_size : 0.0f;
    const float width = BeamFinite(m_width) ? m_width : 0.0f;
    beams->SetBeam(m_beam, world.GetTranslation(), world.GetTranslation() + world.GetRow(2) * size, width);
}

void BeamEntity::ApplyHalos()
{
    const bool enabled[2] = {m_hasHalo1, m_hasHalo2};
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        if (!m_halos[i])
            continue;
        m_halos[i]->enabled = enabled[i];
        if (enabled[i]) {
            // An enabled halo is marked dirty so that its materials are set up again with the
            // current texture and colour.
            m_halos[i]->materialsDirty = true;
            any = true;
        }
    }
    // The entity flag and SetUpdating are changed as a pair, here and in the constructor.
    if (any)
        m_flags |= ENTITY_UPDATING;
    else
        m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(any);
}

void BeamEntity::Rebuild()
{
    BeamRenderer* beams = BeamRenderer::Get();
    // Softness is fixed when a beam is added, so a change means removing the old beam and adding a
    // new one, whose index may differ.
    if (beams && m_soft != m_beamSoft) {
        if (m_beam >= 0)
            beams->RemoveBeam(m_beam);
        m_beam = beams->AddFlatBeam(m_soft, false);
        m_beamSoft = m_soft;
    }
    // Colour and geometry follow the swap because a newly added beam has neither of this entity's
    // values yet.
    if (beams && m_beam >= 0)
        if (Beam* b = beams->GetBeam(m_beam))
            b->colour = m_color;
    UpdateGeometry();
    ApplyHalos();
}

bool BeamEntity::PostSpawn()
{
    Rebuild();
    if (m_netSync && GetGameHooks().IsServer())
        if (EntityContainer* c = EntityContainer::Get())
            c->AddToNetwork(ENTITY_ID_NONE, this);
    return true;
}

void BeamEntity::Update()
{
    const bool enabled[2] = {m_hasHalo1, m_hasHalo2};
    for (int i = 0; i < 2; ++i)
        if (enabled[i] && m_halos[i])
            m_halos[i]->Update(EntityContainer::s_frameTime);
}

void BeamEntity::UpdateVisibility()
{
    if (HasFlags(ENTITY_HIDDEN))
        return;
    BeamRenderer* beams = BeamRenderer::Get();
    if (beams && m_beam >= 0)
        if (Beam* b = beams->GetBeam(m_beam))
            b->frame = beams->GetFrame();
    Scene* scene = Scene::Get();
    // The scene test holds back the halos only, as the beam was stamped above. An entity without a
    // scene item skips the test and draws its halos.
    if (m_sceneItem >= 0 && scene && !scene->IsItemVisible(m_sceneItem))
        return;
    const bool enabled[2] = {m_hasHalo1, m_hasHalo2};
    for (int i = 0; i < 2; ++i)
        if (enabled[i] && m_halos[i])
            m_halos[i]->Render(GetWorldMatrix());
}

void BeamEntity::DebugDraw()
{
    const Matrix4& world = GetWorldMatrix();
    rend::HelperDraw::Arrow(world.GetTranslation(), world.GetTranslation() + world.GetRow(2) * m_size, 0xFFFFFFFFu);
    const bool enabled[2] = {m_hasHalo1, m_hasHalo2};
    for (int i = 0; i < 2; ++i)
        if (enabled[i] && m_halos[i])
            m_halos[i]->DebugDraw(world);
}

bool BeamEntity::Load(const XmlFileNode& element)
{
    if (!BaseEntity::Load(element))
        return false;
    XmlFileNode node(element);
    // Halo attributes are read whether or not the halo is enabled, so the values are there if it
    // is switched on later. Rebuild is not called here; PostSpawn does that.
    for (int i = 0; i < 2; ++i) {
        FlareBase* h = m_halos[i];
        if (!h)
            continue;
        for (const char* key : BEAM_HALO_FLOATS) {
            const char* name = Format("%s%s", BEAM_HALO_PREFIX[i], key);
            if (const char* v = node.GetAttribute(name)) {
                // The parsed number serves only to reject non-finite text; the halo gets the
                // original string and converts it itself.
                const float f = StrToFloat(v);
                if (BeamFinite(f))
                    h->SetProperty(name, BEAM_HALO_PREFIX[i], v);
            }
        }
        ReadColorAttribute(element, Format("%sbase_color", BEAM_HALO_PREFIX[i]), h->baseColor);
        // An absent or empty texture attribute keeps the texture the halo already has.
        std::string texture;
        if (ReadStringAttribute(element, Format("%stexture", BEAM_HALO_PREFIX[i]), texture) && !texture.empty())
            h->SetTexture(texture.c_str());
        bool glow = false;
        if (ReadBoolAttribute(element, Format("%sglow", BEAM_HALO_PREFIX[i]), glow))
            h->glow = glow;
        h->materialsDirty = true;
    }
    return true;
}

bool BeamEntity::Save(XmlFileNode& node)
{
    if (!BaseEntity::Save(node))
        return false;
    // Disabled halos are written too, under the names Load reads, for example halo2_size.
    for (int i = 0; i < 2; ++i) {
        const FlareBase* h = m_halos[i];
        if (!h)
            continue;
        const char* p = BEAM_HALO_PREFIX[i];
        const float floats[] = {h->size, h->occluderSize, h->minDistance, h->maxDistance, h->visAngle};
        for (u32 k = 0; k < 5; ++k) {
            const std::string name = std::string(p) + BEAM_HALO_FLOATS[k];
            // Three decimals are kept, so 0.12345 is written as 0.123 and does not come back
            // exactly.
            node.SetAttribute(name.c_str(), Format("%.3f", double(floats[k])));
        }
        node.SetAttribute((std::string(p) + "base_color").c_str(), Format("0x%X", h->baseColor));
        node.SetAttribute((std::string(p) + "texture").c_str(), h->textureName.CStr());
        node.SetAttribute((std::string(p) + "glow").c_str(), h->glow ? "true" : "false");
    }
    return true;
}

bool BeamEntity::SetProperty(const char* name, const char* value)
{
    // Six is the length of "halo1_" and "halo2_". A name such as has_halo_1 does not match and
    // goes to the base class, as does a prefixed name the halo refuses.
    for (int i = 0; i < 2; ++i)
        if (name && m_halos[i] && StrNCmp(name, BEAM_HALO_PREFIX[i], 6) == 0)
            if (m_halos[i]->SetProperty(name, BEAM_HALO_PREFIX[i], value))
                return true;
    const bool ok = BaseEntity::SetProperty(name, value);
    // The base class only stores the field. Rebuild carries a new colour, width, size or softness
    // to the renderer and applies the halo switches.
    Rebuild();
    return ok;
}

bool BeamEntity::GetProperty(const char* name, Variant& out)
{
    for (int i = 0; i < 2; ++i)
        if (name && m_halos[i] && StrNCmp(name, BEAM_HALO_PREFIX[i], 6) == 0)
            if (m_halos[i]->GetProperty(name, BEAM_HALO_PREFIX[i], out))
                return true;
    return BaseEntity::GetProperty(name, out);
}

bool BeamEntity::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    // Only enabled halos are written, with no count or marker before them. LoadBinary must
    // therefore make the same choice in the same order.
    const bool enabled[2] = {m_hasHalo1, m_hasHalo2};
    for (int i = 0; i < 2; ++i)
        if (enabled[i] && m_halos[i] && !m_halos[i]->SaveBinary(out))
            return false;
    return true;
}

bool BeamEntity::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    // The flags are copied after the base class has loaded, because they decide which halo records
    // to expect next in the stream.
    const bool enabled[2] = {m_hasHalo1, m_hasHalo2};
    for (int i = 0; i < 2; ++i)
        if (enabled[i] && m_halos[i] && !m_halos[i]->LoadBinary(in)) {
            ZEL_LOG_ERROR("BeamEntity '%s': the halo record is cut short or broken", BeamName(this));
            return false;
        }
    // Loading changes the fields directly, so the beam and halos have to be brought in line with
    // them.
    Rebuild();
    return true;
}

void BeamEntity::SetWorldMatrix(const Matrix4& world)
{
    BaseEntity::SetWorldMatrix(world);
    // The renderer keeps its own end points, so both matrix setters must refresh them or the beam
    // would stay behind.
    UpdateGeometry();
}

void BeamEntity::MoveWorldMatrix(const Matrix4& world)
{
    BaseEntity::MoveWorldMatrix(world);
    UpdateGeometry();
}

} // namespace zel::ai
