/*
 * Passes a source entity's world rotation to the renderer while an animated entity is drawn for
 * it. UpdateVisibility writes the quaternion into user floats 0 to 3, x to w, when both the source
 * and a render entity exist, then runs the base update with the UI object index read in Spawn
 * published in a renderer global.
 */
#include "game/entities/PhantomEntity.h"

#include <new>

#include "engine/RenderEntity.h"
#include "rendersystem/MeshRenderer.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

zelUnk* CreatePhantomEntity()
{
    return new (std::nothrow) PhantomEntity();
}

} // namespace

ClassDesc PhantomEntity::s_classDesc = {"PhantomEntity", sizeof(PhantomEntity), &CreatePhantomEntity,
                                        &zelUnk::Destroy, &AnimatedEntity::s_classDesc};

PhantomEntity::PhantomEntity()
{
    SetClassDesc(&s_classDesc);
    SetFlags(ENTITY_ALWAYS_VISIBLE);
}

void PhantomEntity::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    int index = 0;
    if (def.GetType("uiObjectIdx") != ScriptValueType::Null && def.GetInt("uiObjectIdx", index))
        m_uiObjectIdx = index;
}

void PhantomEntity::UpdateVisibility()
{
    if (BaseEntity* source = m_sourceEntity.GetEntity()) {
        if (m_renderEntity) {
            const Quaternion q = source->GetWorldMatrix().ToQuaternion();
            m_renderEntity->SetUserFloat(0, q.x);
            m_renderEntity->SetUserFloat(1, q.y);
            m_renderEntity->SetUserFloat(2, q.z);
            m_renderEntity->SetUserFloat(3, q.w);
        }
    }
    // The index is global, so it goes back to 0 after the base call; otherwise it would still be
    // set for entities updated later.
    rend::g_currentUiObject = m_uiObjectIdx;
    BaseEntity::UpdateVisibility();
    rend::g_currentUiObject = 0;
}

} // namespace zel::ai
