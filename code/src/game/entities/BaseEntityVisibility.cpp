// Drawing entities: the per-frame visibility and draw request, opacity, hiding, decals,
// the global light, and the developer debug view and overlay.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityView.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "game/entities/DebugDraw.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "rendersystem/Camera.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Pins.h"

namespace zel::ai {

namespace {

EntityView s_view;
// The debug drawing projects through the renderer's current camera; a test may put its own.
WorldToScreenFn s_worldToScreen = &DebugDraw::WorldToScreen;

CVar ai_drawDebugScale("ai_drawDebugScale", CVAR_FLOAT, "1.0", CVAR_NOSAVE);
CVar ai_drawDebugJointsName("ai_drawDebugJointsName", CVAR_INT, "0", CVAR_NOSAVE);
CVar ai_drawDebugMass("ai_drawDebugMass", CVAR_INT, "0", CVAR_NOSAVE);
CVar ai_debugDistanceForNames("ai_debugDistanceForNames", CVAR_FLOAT, "50", CVAR_NOSAVE);
CVar ai_debugDrawDistance("ai_debugDrawDistance", CVAR_FLOAT, "300", CVAR_NOSAVE);

constexpr u32 OVERLAY_MAX_LABELS = 512;
constexpr u32 JOINT_LABEL_COLOUR = 0xFFFF4070u;
constexpr u32 BOUNDS_COLOUR = 0xFFFF00FFu;
constexpr u32 PIVOT_BOX_COLOUR = 0xFF7070FFu;

float CVarValue(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetFloat() : fallback;
}

u32 CVarColour(const char* name, u32 fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetUInt() : fallback;
}

// Prints at a world point through the registered projection; nothing behind the camera.
void LabelAt(const Vec3& world, u32 colour, const char* text, bool centred)
{
    if (!s_worldToScreen)
        return;
    const Vec3 s = s_worldToScreen(world);
    if (!(s.z > 0.0f))
        return;
    rend::DebugText& dt = rend::DebugText::Get();
    float x = s.x;
    if (centred)
        x -= 0.5f * float(std::strlen(text)) * dt.GetCharAdvance();
    const u32 saved = dt.textColour;
    dt.textColour = colour;
    dt.PrintfPlain(x, s.y, "%s", text);
    dt.textColour = saved;
}

bool ShownInMode(const BaseEntity* e, int mode)
{
    if (IsGameClass(e, GameClass::ScenePhysicsEntity))
        return false;
    const bool ambient = IsGameClass(e, GameClass::AmbientBox) || IsGameClass(e, GameClass::PointLight);
    switch (mode) {
    case 1:
        return !ambient;
    case 2:
        return IsGameClass(e, GameClass::Location) || IsGameClass(e, GameClass::TriggerHurt) ||
               IsGameClass(e, GameClass::BaseClip);
    case 3:
        return IsGameClass(e, GameClass::BaseCharacter);
    case 4:
        return ambient;
    case 5:
        return IsGameClass(e, GameClass::Vehicle);
    default:
        return true;
    }
}

} // namespace

void SetEntityView(u32 frame, const Vec3& viewer)
{
    s_view.frame = frame;
    s_view.viewer = viewer;
}

const EntityView& GetEntityView()
{
    return s_view;
}

void SetDebugWorldToScreen(WorldToScreenFn fn)
{
    s_worldToScreen = fn;
}

WorldToScreenFn GetDebugWorldToScreen()
{
    return s_worldToScreen;
}

i32 BaseEntity::GetDrawKey() const
{
    if ((m_flags & ENTITY_ALWAYS_VISIBLE) || HasOwnVisibility())
        return ENTITY_DRAW_ALWAYS;
    return m_sceneItem;
}

void BaseEntity::RefreshDrawKey()
{
    if (EntityContainer* c = EntityContainer::Get())
        c->GetMainTable().SetDrawKey(m_id, this, GetDrawKey());
}

void BaseEntity::SetSceneItem(i32 item)
{
    m_sceneItem = item;
    RefreshDrawKey();
}

void BaseEntity::UpdateVisibility()
{
    if ((m_flags & ENTITY_HIDDEN) || !m_renderEntity)
        return;
    if (m_uiItem >= 0) {
        if (m_dirtyBones.Any())
            UpdateAnimatedBones();
        // The pin selects the model patterns' ui techniques and no other.
        m_renderEntity->SetPin(rend::PIN_USER1, 1);
        m_renderEntity->SetTransparency(m_opacity);
        rend::MeshRenderer::SetSubpass(u32(m_uiItem));
        m_renderEntity->Draw(m_boneMatrices, m_boneCount, 0.0f);
        rend::MeshRenderer::SetSubpass(0);
        return;
    }
    Scene* scene = Scene::Get();
    const bool shared = (m_flags & ENTITY_ALWAYS_VISIBLE) || !scene || m_sceneItem == scene->GetOwnItem();
    float d2 = 0.0f;
    if (!shared) {
        if (!scene->IsItemVisible(m_sceneItem, s_view.frame))
            return;
        d2 = GetWorldMatrix().GetTranslation().DistanceSquared(s_view.viewer);
    }
    const float m2 = m_maxViewDistance * m_maxViewDistance;
    if (!(d2 < m2) || (m_flags & ENTITY_REMOVED))
        return;
    // Fully drawn to about 0.53 of the view distance, faded out at 0.8 of it.
    const float near2 = 0.64f * m2;
    const float fade = std::clamp((near2 - d2) / (m2 - near2), 0.0f, 1.0f);
    if (m_dirtyBones.Any())
        UpdateAnimatedBones();
    m_renderEntity->SetTransparency(m_opacity * fade);
    m_renderEntity->Draw(m_boneMatrices, m_boneCount, d2);
}

void BaseEntity::ShowInUiItem(i32 index)
{
    if (index < -1 || index > i32(rend::MAX_SUBPASS)) {
        ZEL_LOG_ERROR("BaseEntity::ShowInUiItem: %d is not a user interface item (0 to %u)", index,
                      unsigned(rend::MAX_SUBPASS));
        return;
    }
    m_uiItem = index;
    ForgetDrawPlace();
    if (m_renderEntity)
        m_renderEntity->SetPin(rend::PIN_USER1, index >= 0 ? 1 : 0);
    // Drawn whatever the scene sees: the item has a camera of its own.
    UpdateRenderEntity(index >= 0 || (m_flags & ENTITY_ALWAYS_VISIBLE));
}

void BaseEntity::UpdateRenderEntity(bool alwaysVisible)
{
    if (Scene* scene = Scene::Get())
        scene->RemoveItem(m_sceneItem);
    if (alwaysVisible)
        m_flags |= ENTITY_ALWAYS_VISIBLE;
    else
        m_flags &= static_cast<u16>(~ENTITY_ALWAYS_VISIBLE);
    SetSceneItem(-1);
    RegisterSceneItem();
    const Matrix4 world = GetWorldMatrix();
    SetWorldMatrix(world);
}

void BaseEntity::SetOpacity(float opacity)
{
    if (!m_renderEntity)
        return;
    m_opacity = opacity;
    ForgetDrawPlace();
    m_renderEntity->SetTransparency(opacity);
    ForEachChild([&](BaseEntity* c) { c->SetOpacity(opacity); });
}

void BaseEntity::AddDecal(const DecalArgs& args)
{
    if (m_renderEntity)
        m_renderEntity->AddDecal(args.bone, args.position, args.normal, args.axis, args.size, args.name);
}

void BaseEntity::ApplyGlobalLit()
{
    if (!m_renderEntity || m_parent != ENTITY_ID_NONE || m_renderEntity->GetLightCount() != 0)
        return;
    const float v = CVarValue("g_lightDirVert", 130.0f) * 0.017453292f;
    const float h = CVarValue("g_lightDir", 40.0f) * 0.017453292f;
    const Vec3 direction(std::sin(h) * std::sin(v), std::cos(v), std::cos(h) * std::sin(v));
    m_renderEntity->SetColors(CVarColour("g_ambientColor", 0xFF404040u), CVarColour("g_diffuseColor", 0xFF808080u),
                              CVarColour("g_specularColor", 0xFFFFFFFFu), direction, false);
}

void BaseEntity::DebugDraw()
{
    if (m_flags & ENTITY_HIDDEN)
        return;
    const RenderModel* model = GetModelData();
    if (model) {
        const float scale = ai_drawDebugScale.GetFloat();
        if (scale > 0.0f) {
            for (u32 i = 0; i < m_boneCount; ++i) {
                Matrix4 axes = GetBoneMatrix(int(i));
                for (u32 r = 0; r < 3; ++r)
                    axes.SetRow(r, axes.GetRow(r) * scale, 0.0f);
                rend::HelperDraw::Axes(axes);
                const int parent = GetBoneParent(i);
                if (parent >= 0)
                    rend::HelperDraw::Line(GetBoneMatrix(int(i)).GetTranslation(),
                                           GetBoneMatrix(parent).GetTranslation(), 0xFFFFFFFFu);
            }
        }
        if (ai_drawDebugJointsName.GetInt() != 0) {
            const ModelSkeleton& skeleton = model->GetSkeleton();
            for (u32 i = 0; i < m_boneCount && i < skeleton.bones.size(); ++i)
                LabelAt(GetBoneMatrix(int(i)).GetTranslation(), JOINT_LABEL_COLOUR,
                        Format("%d:%s", int(i), skeleton.bones[i].name), false);
        }
    }
    if (ai_drawDebugMass.GetInt() != 0) {
        PhysicsActor* actors[ENTITY_MAX_ACTORS];
        const int count = GetActors(actors, ENTITY_MAX_ACTORS);
        for (int i = 0; i < count && i < ENTITY_MAX_ACTORS; ++i)
            if (actors[i])
                LabelAt(actors[i]->pose.GetTranslation(), 0xFFFFFFFFu, Format("%.3f", double(actors[i]->GetMass())),
                        false);
    }
    const Vec3* box = GetBoundingBox();
    rend::HelperDraw::Box(box[0], box[1], GetWorldMatrix(), BOUNDS_COLOUR);
    if (model && m_pivotCount > 1) {
        const ModelSkeleton& skeleton = model->GetSkeleton();
        u32 k = 0;
        m_pivots.ForEach(m_boneCount, [&](u32 bone) {
            if (k < skeleton.boxes.size())
                rend::HelperDraw::Box(skeleton.boxes[k].min, skeleton.boxes[k].max, GetBoneMatrix(int(bone)),
                                      PIVOT_BOX_COLOUR);
            ++k;
        });
    }
}

namespace {

// The stamps read while the scene has no items.
const u32 UNSEEN = SCENE_ITEM_UNSEEN;

// Asks for the line of a draw place ahead of its use. The address only is formed;
// nothing is read.
inline void PrefetchPlace(const EntityDrawPlace* place)
{
#if defined(__GNUC__)
    __builtin_prefetch(place);
#else
    (void)place;
#endif
}

// BaseEntity::UpdateVisibility of an entity that is not always visible, whose scene item
// the frame saw, from its kept draw place: the same distance test, fade and draw.
inline void DrawFromPlace(const EntityDrawPlace& place, const Vec3& viewer)
{
    const float d2 = Vec3(place.position[0], place.position[1], place.position[2]).DistanceSquared(viewer);
    const float m2 = place.maxDistance2;
    if (!(d2 < m2))
        return;
    const float near2 = 0.64f * m2;
    const float fade = std::clamp((near2 - d2) / (m2 - near2), 0.0f, 1.0f);
    place.renderEntity->SetTransparency(place.opacity * fade);
    place.renderEntity->Draw(place.bones, place.boneCount, d2);
}

// Keeps the draw place of an entity the pass has just called when its UpdateVisibility is
// BaseEntity's drawing in the world: not hidden, removed, always visible or a user
// interface item, with a render entity, and nothing left to compute for its position and
// bones. Anything else is called every frame its item is seen, as before.
inline void KeepDrawPlace(BaseEntity* e, EntityDrawPlace& place, u32 slot)
{
    if ((e->m_flags & ENTITY_DRAW_FLAGS) || e->m_uiItem >= 0 || !e->m_renderEntity || e->m_dirtyBones.Any() ||
        (e->m_pivotCount > 1 && e->m_worldDirty))
        return;
    const Vec3 at = e->GetWorldMatrix().GetTranslation();
    place.position[0] = at.x;
    place.position[1] = at.y;
    place.position[2] = at.z;
    place.boneCount = e->m_boneCount;
    place.bones = e->m_boneMatrices;
    place.renderEntity = e->m_renderEntity;
    place.maxDistance2 = e->m_maxViewDistance * e->m_maxViewDistance;
    place.opacity = e->m_opacity;
    place.kept = 1;
    e->m_flags.KeepDrawPlace(slot);
}

} // namespace

void EntityContainer::UpdateVisibilities()
{
    // The draw list holds each entity's draw key (BaseEntity::GetDrawKey): an entity
    // whose key is a scene item that this frame did not see would return at once from its
    // UpdateVisibility, so it is passed over without touching it. The test is
    // BaseEntity::UpdateVisibility's: the scene's own item is always seen, and
    // SCENE_ITEM_UNSEEN is no frame.
    //
    // An entity whose key is a scene item of its own draws through BaseEntity's
    // UpdateVisibility. Once called, what that reads of it is copied into the list's draw
    // places; while the copy stays current (EntityDrawPlace) the pass draws the entity from
    // there without the call and without reading the entity.
    //
    // The list is read in batches: the entries to draw are gathered first, then drawn in
    // order, the draw place PLACE_AHEAD entries on and the render entity of the one
    // RENDER_AHEAD on asked for meanwhile (a few misses in flight at a time, not the whole
    // batch's). A call that changes a draw key or packs the list (the version moves) makes
    // the rest of the batch be gathered again, so every entity is judged as it stands when
    // its turn comes.
    if (m_main.GetDrawGaps() * 4 > m_main.GetDrawCount())
        m_main.PackDrawList();
    constexpr u32 BATCH = 64;
    constexpr u32 PLACE_AHEAD = 8;
    constexpr u32 RENDER_AHEAD = 4;
    u32 batch[BATCH];
    const i32* keys = m_main.GetDrawKeys();
    BaseEntity* const* objects = m_main.GetDrawObjects();
    EntityDrawPlace* places = m_main.GetDrawPlaces();
    const u32* slots = m_main.GetDrawSlots();
    const u32 frame = s_view.frame;
    const Vec3 viewer = s_view.viewer;
    u32& next = m_main.DrawCursor();
    next = 0;
    while (next < m_main.GetDrawCount()) {
        const Scene* scene = Scene::Get();
        // Without a scene every entity is called; with one, an entry is called when its
        // key is below the scene's item count and stamped with this frame, or is the
        // scene's own item, or asks for the call.
        const u32 capacity = scene ? scene->GetItemCapacity() : 0;
        const u32* stamps = capacity ? scene->GetItemStamps() : &UNSEEN;
        const u32 itemCount = frame != SCENE_ITEM_UNSEEN ? capacity : 0;
        const u32 own = static_cast<u32>(scene ? scene->GetOwnItem() : ENTITY_DRAW_ALWAYS);
        const u32 always = scene ? static_cast<u32>(ENTITY_DRAW_ALWAYS) : 0u;
        const u32 count = m_main.GetDrawCount();
        u32 found = 0;
        u32 i = next;
        for (; i < count && found < BATCH; ++i) {
            const u32 key = static_cast<u32>(keys[i]);
            const bool called = key < itemCount ? stamps[key] == frame || key == own
                                                : key == own || key == always || !scene;
            if (called)
                batch[found++] = i;
        }
        for (u32 k = 0; k < found && k < PLACE_AHEAD; ++k)
            PrefetchPlace(places + batch[k]);
        if (found == 0) {
            next = i;
            continue;
        }
        const u32 version = m_main.GetDrawVersion();
        bool judgeAgain = false;
        for (u32 k = 0; k < found && !judgeAgain; ++k) {
            if (k + PLACE_AHEAD < found)
                PrefetchPlace(places + batch[k + PLACE_AHEAD]);
            // The render entity of a nearer one, named by its draw place (asked for
            // PLACE_AHEAD - RENDER_AHEAD entries ago). A place that is not kept may name
            // another: the lines are only asked for.
            if (k + RENDER_AHEAD < found)
                if (const RenderEntity* re = places[batch[k + RENDER_AHEAD]].renderEntity)
                    re->PrefetchForDraw();
            const u32 entry = batch[k];
            next = entry + 1;
            // Its own scene item, seen this frame: BaseEntity's UpdateVisibility.
            const u32 key = static_cast<u32>(keys[entry]);
            const bool placed = key < itemCount && key != own;
            if (placed && places[entry].kept) {
                DrawFromPlace(places[entry], viewer);
                continue;
            }
            BaseEntity* e = objects[entry];
            if (!e)
                continue;
            if (!(e->m_flags & ENTITY_NOT_RENDERABLE))
                e->UpdateVisibility();
            // Judged again from the next entry on when a key changed, the list was packed
            // or the scene changed or grew its items (which may move the stamps).
            judgeAgain = m_main.GetDrawVersion() != version || Scene::Get() != scene ||
                         (scene && scene->GetItemCapacity() != capacity);
            if (placed && !judgeAgain && objects[entry] == e)
                KeepDrawPlace(e, places[entry], slots[entry]);
        }
        if (!judgeAgain)
            next = i;
    }
    next = EntityInnerContainer::DRAW_NO_CURSOR;
}

float EntityContainer::GetLabelAlpha(float d2, float nameDistance)
{
    const float names2 = nameDistance * nameDistance;
    const float fade2 = 0.5625f * names2; // (0.75 of the name distance) squared
    if (d2 <= fade2)
        return 1.0f;
    if (!(names2 > fade2))
        return 0.0f;
    return std::clamp(1.0f - (d2 - fade2) / (names2 - fade2), 0.0f, 1.0f);
}

void EntityContainer::DrawDebugOverlay(int mode)
{
    Vec3 eye = s_view.viewer;
    Vec3 look(0.0f, 0.0f, -1.0f);
    if (const rend::Camera* camera = rend::Camera::GetCurrent()) {
        eye = camera->GetPosition();
        look = camera->GetTarget() - eye;
        look.Normalize();
    }
    const float names = ai_debugDistanceForNames.GetFloat();
    const float draw = ai_debugDrawDistance.GetFloat();
    const float names2 = names * names;
    Scene* scene = Scene::Get();
    struct Label {
        BaseEntity* entity;
        float d2;
    };
    Label labels[OVERLAY_MAX_LABELS];
    u32 labelCount = 0;
    for (i32 i = m_main.GetHead(); i >= 0; i = m_main.GetNode(i).next) {
        BaseEntity* e = m_main.GetNode(i).object;
        if (!e || !ShownInMode(e, mode))
            continue;
        const bool shared = !scene || e->m_sceneItem == scene->GetOwnItem() || (e->m_flags & ENTITY_ALWAYS_VISIBLE);
        if (!shared && !scene->IsItemVisible(e->m_sceneItem, s_view.frame))
            continue;
        const Vec3 position = e->GetPosition();
        const float d2 = position.DistanceSquared(s_view.viewer);
        if (d2 > draw * draw)
            continue;
        e->DebugDraw();
        if (d2 <= names2 && look.Dot(position - eye) > 0.0f && labelCount < OVERLAY_MAX_LABELS)
            labels[labelCount++] = {e, d2};
    }
    rend::DebugText& dt = rend::DebugText::Get();
    const u32 saved = dt.textColour;
    dt.textColour = 0xFFFFFFFFu;
    dt.PrintfPlain(400, 20, "# total:                %d", m_main.GetCount());
    dt.PrintfPlain(400, 30, "# updating:             %d", m_update.GetCount());
    dt.PrintfPlain(400, 40, "# of GetEntityByName:   %d", m_nameLookups);
    dt.PrintfPlain(400, 50, "# of GetEntityById:     %d", GetIdLookups());
    dt.PrintfPlain(400, 60, "# of GetEntityIdByName: %d", m_nameMapLookups);
    dt.textColour = saved;
    for (u32 i = 0; i < labelCount; ++i) {
        BaseEntity* e = labels[i].entity;
        const u32 alpha = u32(GetLabelAlpha(labels[i].d2, names) * 255.0f);
        const char* name = e->GetName();
        LabelAt(e->GetBoundsCenter(), (alpha << 24) | 0x00FFFFFFu,
                Format("%d:%s", e->m_id.value, name ? name : "(null)"), true);
    }
}

} // namespace zel::ai
