// PhantomEntity: an animated model drawn inside a user-interface object instead of the
// world (the driver's face on the HUD derives from it). While its visibility is updated
// the renderer's current UI object is its definition's "uiObjectIdx", so that its meshes
// go to that object; a subclass that names a source entity hands that entity's world
// rotation to the material through the four custom values.
#pragma once

#include "game/entities/AnimatedEntity.h"

namespace zel::ai {

class PhantomEntity : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    PhantomEntity();
    void Spawn(const ScriptDict& def) override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }
    int GetUiObject() const { return m_uiObjectIdx; }

    EntityId m_sourceEntity;
    int m_uiObjectIdx = 0;
};

} // namespace zel::ai
