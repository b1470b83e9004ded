// The 2-D debug pass's animation text: only the animated entity anim_dbgAttachEntity
// names draws it.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"

namespace zel::ai::test {
namespace {

// Checks that a console variable holding an entity id picks which animated entity draws its debug
// text, by counting the calls on a subclass that overrides the drawing.
class CountingAnimated : public AnimatedEntity {
public:
    void DrawAnimDebugInfo() override { ++drawn; }
    int drawn = 0;
};

TEST_F(EntityTest, AttachedAnimDebugInfoDrawsOnlyTheNamedAnimatedEntity)
{
    CVar* attach = CVar::Find("anim_dbgAttachEntity");
    ASSERT_NE(attach, nullptr);
    auto* a = new CountingAnimated();
    auto* b = new CountingAnimated();
    ASSERT_NE(container->AddEntity(a), ENTITY_ID_NONE);
    ASSERT_NE(container->AddEntity(b), ENTITY_ID_NONE);
    Probe* plain = Add("plain");

    attach->SetInt(-1);
    AnimatedEntity::DrawAttachedAnimDebugInfo();
    attach->SetInt(i32(b->GetId()));
    AnimatedEntity::DrawAttachedAnimDebugInfo();
    EXPECT_EQ(a->drawn, 0);
    EXPECT_EQ(b->drawn, 1);
    attach->SetInt(i32(plain->GetId()));
    AnimatedEntity::DrawAttachedAnimDebugInfo(); // no animated entity: nothing
    // The id is taken before the removal, since b must not be read once the purge has run; the
    // variable then names an entity that is gone.
    const i32 stale = i32(b->GetId());
    b->Remove();
    container->PurgeRemoved();
    attach->SetInt(stale);
    AnimatedEntity::DrawAttachedAnimDebugInfo(); // gone: nothing
    EXPECT_EQ(a->drawn, 0);
    // The variable outlives the test, so it is set back to naming no entity.
    attach->SetInt(-1);
}

} // namespace
} // namespace zel::ai::test
