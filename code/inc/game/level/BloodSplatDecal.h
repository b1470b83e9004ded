// A one-shot blood splat: traces 10 units along its own Z axis, asks the entity it hits
// for one of the decals "man_blood_01" to "_03" with a random size (half to all of
// "max_size") and a random turn about the surface normal, then removes itself. With
// "project_on_start" false it waits for the action "ProjectDecal".
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr float BLOOD_TRACE_LENGTH = 10.0f;

class BloodSplatDecal : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    BloodSplatDecal();
    const MemberList* GetMembers() const override;
    void Update() override;
    bool PostSpawn() override;
    void ActionProjectDecal(ActionCall* call);

    // The decal for a hit from the three random draws (0..32767 each).
    static void MakeDecal(const Vec3& point, const Vec3& normal, float maxSize, int turn, int size, int kind,
                          DecalArgs& out);
    // Traces and projects; true when a decal was asked for.
    bool Project();

    float m_maxSize = 2.0f;
    bool m_projectOnStart = true;
};

} // namespace zel::ai
