// The slash tail on the null device: samples filled in behind a fast tip, a tail with
// nothing to follow, the 3 s limit, the bounds of marks and strip over many slashes, a
// followed blade that goes away, and the saved state read back or refused.
#include <string>
#include <vector>

#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/entities/SaveGame.h"
#include "kernel/FileServer.h"
#include "rendersystem/MeshRenderer.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

class SlashTailTest : public HandWeaponsTest {
protected:
    void SetUp() override
    {
        HandWeaponsTest::SetUp();
        blade = SpawnAs<MeleeWeaponBase>("Blade");
        ASSERT_NE(blade, nullptr);
        HandWeapon::AttachToOwner(blade, playerCharacter);
        tail = SpawnAs<SlashTail>("SlashTail");
        ASSERT_NE(tail, nullptr);
        ASSERT_TRUE(tail->IsA(&SlashTail::s_classDesc));
    }
    // The blade's tip in the world.
    Vec3 Tip() { return blade->GetBoneMatrix(blade->m_tailBone).GetTranslation(); }
    // Moves the blade by the offset, then one frame of the tail.
    void Move(const Vec3& by)
    {
        blade->SetPosition(blade->GetPosition() + by);
        Step(tail, 1, OND_DT);
    }
    i32 Advance(i32 from) const { return (tail->m_currOffs - from + i32(SLASH_TAIL_RING)) % i32(SLASH_TAIL_RING); }

    MeleeWeaponBase* blade = nullptr;
    SlashTail* tail = nullptr;
};

TEST_F(SlashTailTest, AFastTipGetsSplineSamplesASlowOneOnlyMovesTheHead)
{
    struct Case {
        float move;
        i32 inserted;
    };
    for (const Case c : {Case{0.5f, 3}, Case{0.2f, 0}, Case{0.3f, 1}}) {
        SCOPED_TRACE(c.move);
        tail->AttachToWeapon(blade, blade->m_tailBone);
        tail->Start();
        ASSERT_TRUE(tail->m_active);
        const i32 head = tail->m_currOffs;
        const Vec3 from = Tip();
        Move(Vec3(c.move, 0.0f, 0.0f));
        EXPECT_EQ(Advance(head), c.inserted);
        // The head is the live tip, the inserted samples lie between the old and new tip.
        EXPECT_NEAR(tail->GetEdgeB(u32(tail->m_currOffs)).x, Tip().x, 1e-4f);
        for (i32 k = 0; k < c.inserted; ++k) {
            const float x = tail->GetEdgeB(u32(head + k)).x;
            EXPECT_GT(x, from.x - 0.05f);
            EXPECT_LE(x, Tip().x + 1e-4f);
        }
        tail->Stop();
    }
}

TEST_F(SlashTailTest, ATailNeverAttachedDrawsAndRecordsNothing)
{
    const u32 queued = rend::MeshRenderer::GetQueuedItemCount();
    tail->Start();
    EXPECT_FALSE(tail->m_active);
    Step(tail, 5, OND_DT);
    tail->UpdateVisibility();
    EXPECT_EQ(tail->GetMarkCount(), 0u);
    EXPECT_EQ(tail->GetDrawnVertexCount(), 0u);
    EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount(), queued);
    // Attached, the recorded slash shows: one strip queued with the tail's pattern.
    tail->AttachToWeapon(blade, blade->m_tailBone);
    tail->Start();
    for (int i = 0; i < 4; ++i)
        Move(Vec3(0.4f, 0.0f, 0.0f));
    tail->Stop();
    tail->UpdateVisibility();
    EXPECT_GT(tail->GetDrawnVertexCount(), 8u);
    EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount(), queued + 1);
    rend::MeshRenderer::DrawPasses();
}

TEST_F(SlashTailTest, ASlashHeldOverThreeSecondsEndsByItself)
{
    tail->AttachToWeapon(blade, blade->m_tailBone);
    tail->Start();
    Step(tail, 170, OND_DT);
    EXPECT_TRUE(tail->m_active);
    Step(tail, 15, OND_DT);
    EXPECT_FALSE(tail->m_active);
    EXPECT_EQ(tail->GetMarkCount(), 2u);
    // A frame of no time changes nothing.
    const i32 head = tail->m_currOffs;
    tail->Start();
    Step(tail, 1, 0.0f);
    EXPECT_EQ(tail->m_currOffs, (head + 2) % i32(SLASH_TAIL_RING));
}

TEST_F(SlashTailTest, ManySlashesKeepSixteenMarksAndTheStripInItsBuffer)
{
    std::vector<SlashTailVertex> wide(4 * SLASH_TAIL_VERTICES);
    // Bare start and stop cycles (three ring slots each, so 40 of them fill more marks than
    // are kept), then swings of one to five frames that lap the ring several times.
    for (const bool swinging : {false, true}) {
        SCOPED_TRACE(swinging);
        tail->AttachToWeapon(blade, blade->m_tailBone);
        for (int cycle = 0; cycle < 40; ++cycle) {
            tail->Start();
            for (int f = 0; swinging && f < 1 + cycle % 5; ++f)
                Move(Vec3(cycle % 2 ? 0.6f : -0.6f, 0.0f, 0.0f));
            tail->Stop();
            EXPECT_LE(tail->GetMarkCount(), SLASH_TAIL_MAX_MARKS);
            EXPECT_LE(tail->BuildStrip(wide.data(), u32(wide.size())), SLASH_TAIL_VERTICES) << "cycle " << cycle;
            tail->UpdateVisibility();
            EXPECT_LE(tail->GetDrawnVertexCount(), SLASH_TAIL_VERTICES);
        }
        if (!swinging)
            EXPECT_EQ(tail->GetMarkCount(), SLASH_TAIL_MAX_MARKS);
        // The marks stay in the order the slashes ended.
        for (u32 i = 1; i < tail->GetMarkCount(); ++i)
            EXPECT_LE(tail->GetMark(i - 1).time, tail->GetMark(i).time);
    }
}

TEST_F(SlashTailTest, AFollowedBladeRemovedEndsTheSlash)
{
    tail->AttachToWeapon(blade, blade->m_tailBone);
    tail->Start();
    Move(Vec3(0.5f, 0.0f, 0.0f));
    blade->Remove();
    container->PurgeRemoved();
    blade = nullptr;
    Step(tail, 3, OND_DT);
    EXPECT_FALSE(tail->m_active);
    tail->UpdateVisibility();
    EXPECT_GT(tail->GetDrawnVertexCount(), 0u) << "the recorded slash still fades out";
    tail->Start();
    EXPECT_FALSE(tail->m_active);
}

// Saved state, written and read back, and files that name more marks or ring indices
// than the tail holds.
TEST_F(SlashTailTest, SavedStateRoundTripsAndOutOfRangeRecordsAreRefused)
{
    tail->AttachToWeapon(blade, blade->m_tailBone);
    for (int i = 0; i < 3; ++i) {
        tail->Start();
        Move(Vec3(0.5f, 0.0f, 0.0f));
        tail->Stop();
    }
    zel::test::TempDir dir;
    const std::string path = dir.Path() + "/tail.bin";
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(tail->SaveBinary(out));
    }
    auto* copy = SpawnAs<SlashTail>("SlashTail");
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(copy->LoadBinary(in));
    }
    EXPECT_EQ(copy->GetMarkCount(), tail->GetMarkCount());
    EXPECT_EQ(copy->m_currOffs, tail->m_currOffs);
    for (u32 i = 0; i < SLASH_TAIL_RING; ++i)
        EXPECT_EQ(copy->GetEdgeB(i).x, tail->GetEdgeB(i).x);
    for (u32 i = 0; i < copy->GetMarkCount(); ++i)
        EXPECT_EQ(copy->GetMark(i).index, tail->GetMark(i).index);

    // The mark count sits after the two edges' 2 × 96 × 12 bytes; rewrite it and the
    // first mark's index.
    const std::string saved = zel::test::ReadFile(path);
    const std::vector<char> bytes(saved.begin(), saved.end());
    const size_t countAt = bytes.size() - 4 - 8 * tail->GetMarkCount();
    struct Case {
        u32 count;
        u32 firstIndex;
        bool loads;
    };
    for (const Case c : {Case{17, 0, false}, Case{1, 96, false}, Case{1, 0xFFFFFFFFu, false}, Case{1, 95, true}}) {
        SCOPED_TRACE(c.count);
        std::vector<char> patched(bytes.begin(), bytes.begin() + std::ptrdiff_t(countAt));
        const u32 words[3] = {c.count, 0u, c.firstIndex};
        patched.insert(patched.end(), reinterpret_cast<const char*>(words), reinterpret_cast<const char*>(words) + 12);
        for (u32 k = 1; k < c.count && k < 40; ++k)
            patched.insert(patched.end(), 8, 0);
        zel::test::WriteFile(path, std::string(patched.begin(), patched.end()));
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        EXPECT_EQ(copy->LoadBinary(in), c.loads);
        EXPECT_LE(copy->GetMarkCount(), SLASH_TAIL_MAX_MARKS);
        copy->UpdateVisibility();
        EXPECT_LE(copy->GetDrawnVertexCount(), SLASH_TAIL_VERTICES);
    }
}

} // namespace
} // namespace zel::ai::test
