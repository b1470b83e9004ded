// SlashTail: the fading ribbon a blade leaves behind it during a swing. It follows two
// bones of another entity (edge A the root bone, edge B the blade's tip), keeps a ring
// of 96 sample pairs, fills fast moves with spline samples and every frame rebuilds one
// triangle strip of at most 256 vertices from the finished slashes (at most 16 marks,
// the oldest going first) and the running one. The followed entity is held by id, so a
// removed blade leaves the tail idle.
//
//     tail->AttachToWeapon(blade, blade->m_tailBone);
//     tail->Start();   // the swing begins
//     tail->Stop();    // it ends (or 3 s after Start by itself)
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::rend {
class Geometry;
class Material;
class MaterialInst;
class Texture;
} // namespace zel::rend

namespace zel::ai {

constexpr u32 SLASH_TAIL_RING = 96;
constexpr u32 SLASH_TAIL_MAX_MARKS = 16;
constexpr u32 SLASH_TAIL_VERTICES = 2 * SLASH_TAIL_RING + 4 * SLASH_TAIL_MAX_MARKS;
// A tip that moved more than this (squared metres) since the last stored sample gets
// spline samples in between.
constexpr float SLASH_TAIL_SAMPLE_SQ = 0.07f;
// At most this many spline samples a frame, so a blade that jumps far costs no more.
constexpr u32 SLASH_TAIL_MAX_INSERTS = SLASH_TAIL_RING / 2;
constexpr float SLASH_TAIL_MAX_SLASH = 3.0f;

// Where a finished slash ends in the ring.
struct SlashTailMark {
    float time = 0.0f;
    i32 index = 0;
};

// One vertex of the strip: position and texture coordinates (u the age, v the edge).
struct SlashTailVertex {
    Vec3 position;
    float u = 0.0f;
    float v = 0.0f;
};

class SlashTail : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    SlashTail();
    ~SlashTail() override;
    const MemberList* GetMembers() const override;
    void Update() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }

    void AttachToWeapon(BaseEntity* entity, i32 bone);
    void Start();
    void Stop();

    // Writes the strip of the recorded slashes into out, at most capacity vertices, and
    // answers how many it wrote.
    u32 BuildStrip(SlashTailVertex* out, u32 capacity) const;
    u32 GetMarkCount() const { return m_markCount; }
    const SlashTailMark& GetMark(u32 i) const { return m_marks[i]; }
    // The vertices of the last drawn strip.
    u32 GetDrawnVertexCount() const { return m_drawnVertices; }
    const Vec3& GetEdgeA(u32 i) const { return m_edgeA[i % SLASH_TAIL_RING]; }
    const Vec3& GetEdgeB(u32 i) const { return m_edgeB[i % SLASH_TAIL_RING]; }

    bool m_active = false;
    float m_activeStopTime = 0.0f;
    float m_lengthTime = 1.0f;
    float m_falloffTime = 0.3f;
    i32 m_currOffs = 0;
    i32 m_prevOffs = 0;
    i32 m_prevStabOffs = 0;
    EntityId m_entity;
    i32 m_entityBone1 = 0;
    i32 m_entityBone2 = 0;

private:
    void CreateDrawResources();
    void ReleaseDrawResources();
    void TrimMarks(i32 from, i32 to);
    void AppendMark(float time, i32 index);
    static Vec3 FollowedBonePosition(BaseEntity* e, i32 bone);

    Vec3 m_edgeA[SLASH_TAIL_RING];
    Vec3 m_edgeB[SLASH_TAIL_RING];
    float m_times[SLASH_TAIL_RING] = {};
    SlashTailMark m_marks[SLASH_TAIL_MAX_MARKS];
    u32 m_markCount = 0;
    u32 m_drawnVertices = 0;
    SlashTailVertex m_strip[SLASH_TAIL_VERTICES];
    rend::Geometry* m_geometry = nullptr;
    rend::Material* m_material = nullptr;
    rend::MaterialInst* m_materialInst = nullptr;
    rend::Texture* m_textures[2] = {};
};

} // namespace zel::ai
