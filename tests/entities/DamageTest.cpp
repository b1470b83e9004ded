// Damage and death: which hits apply, ModifyDamage, the health floor, the client and
// server rules, Killed's event, fade-list hook and kill report up the attacker's
// hierarchy; friends and enemies by relationship group and hierarchy.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/RelationshipTable.h"
#include "net/BitStream.h"

namespace zel::ai::test {
namespace {

// Counts the damage operations done to it and by it.
class Target : public Probe {
public:
    using Probe::Probe;
    // Counts, then runs the base version, so that the event, the fade and the kill report which
    // the tests check still take place.
    void Killed(const DamageInfo& info) override
    {
        ++killed;
        BaseEntity::Killed(info);
    }
    void OnDamaged(const DamageInfo&) override { ++damaged; }
    // Called on the attacker with the value still open to change. A scale of 0 turns a hit of 10
    // into 0, which cancels it; without an attacker the count stays at 0.
    void ModifyDamage(BaseEntity*, const DamageInfo&, float* value) override
    {
        ++modified;
        *value *= scale;
    }
    // Records the victim and keeps the base handling, so overriding the method doesn't replace
    // what the entity normally does with a kill.
    void OnKilledOther(BaseEntity* victim, const DamageInfo& info) override
    {
        kills.push_back(victim);
        BaseEntity::OnKilledOther(victim, info);
    }
    int killed = 0;
    int damaged = 0;
    int modified = 0;
    float scale = 1.0f;
    std::vector<BaseEntity*> kills;
};

// The three lists grow together, so one index describes one fade request. The last message is kept
// as a copy, so a test can decode it after the send has returned.
struct FadeHooks : FakeHooks {
    void AddToAutoFade(BaseEntity* entity, float delay, float fadeTime) override
    {
        faded.push_back(entity);
        delays.push_back(delay);
        fades.push_back(fadeTime);
    }
    void SendToAllClients(const BitStream& message, int excludeSlot, int channel) override
    {
        // The base version keeps the sent counter that the server test compares.
        FakeHooks::SendToAllClients(message, excludeSlot, channel);
        last = message;
    }
    std::vector<BaseEntity*> faded;
    std::vector<float> delays, fades;
    BitStream last;
};

class Damage : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        // Installed after the base setup, so that fade is the set of hooks in place while the test
        // runs.
        SetGameHooks(&fade);
        // A new table for each test starts out neutral, so no test inherits relationships from
        // another.
        RelationshipTable::Create();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the table goes first, then what the base fixture built.
        RelationshipTable::Destroy();
        EntityTest::TearDown();
    }
    // Adds a target that has exactly the given flags. Without ENTITY_DAMAGEABLE it ignores hits,
    // and without ENTITY_DAMAGING it can't serve as an inflictor, though it can still be an
    // attacker.
    Target* Make(const char* name, u16 flags, float health = 100.0f)
    {
        Target* t = new Target(&journal, name);
        t->m_name.Assign(name);
        t->SetFlags(flags);
        t->m_health = health;
        EXPECT_NE(container->AddEntity(t), ENTITY_ID_NONE);
        return t;
    }
    FadeHooks fade;
};

TEST_F(Damage, WhichHitsApply)
{
    // These values index the inflictor and attacker arrays in the loop below, so the order here
    // and there must match. HARMLESS, for example, is 3 and picks the stone as inflictor.
    enum Who { NONE, VICTIM, DAMAGING, HARMLESS, SCALED_TO_ZERO };
    struct Case {
        const char* what;
        Who inflictor;
        Who attacker;
        u16 victimFlags;
        float health;
        float value;
        bool client;
        u32 type;
        float health2; // after the hit
        int damaged, killed, modified;
    };
    const u16 D = ENTITY_DAMAGEABLE;
    // A fatal hit calls Killed instead of OnDamaged: 10 - 10 = 0 already kills. A hit of 20000
    // would leave -19990 and is floored at -9999. A client's own hit reports OnDamaged but leaves
    // health alone, even when it would be fatal. With DMG_FROM_SERVER the client does apply it:
    // 100 - 10 = 90, and 10 - 50 = -40 kills.
    const Case cases[] = {
        {"attacker is the victim", NONE, VICTIM, D, 100, 10, false, 0, 100, 0, 0, 0},
        {"inflictor is the victim", VICTIM, DAMAGING, D, 100, 10, false, 0, 100, 0, 0, 0},
        {"harmless inflictor", HARMLESS, DAMAGING, D, 100, 10, false, 0, 100, 0, 0, 0},
        {"victim not damageable", DAMAGING, DAMAGING, 0, 100, 10, false, 0, 100, 0, 0, 0},
        {"no inflictor, an attacker", NONE, DAMAGING, D, 100, 10, false, 0, 90, 1, 0, 1},
        {"damaging inflictor, no attacker", DAMAGING, NONE, D, 100, 10, false, 0, 90, 1, 0, 0},
        {"ModifyDamage to 0", DAMAGING, SCALED_TO_ZERO, D, 100, 10, false, 0, 100, 0, 0, 1},
        {"non-positive value", DAMAGING, NONE, D, 100, -5, false, 0, 100, 0, 0, 0},
        {"health 10 hit by 10", NONE, DAMAGING, D, 10, 10, false, 0, 0, 0, 1, 1},
        {"a hit of 20000", NONE, NONE, D, 10, 20000, false, 0, -9999, 0, 1, 0},
        {"a client's own hit", NONE, DAMAGING, D, 100, 10, true, DMG_BULLET, 100, 1, 0, 1},
        {"a client's own fatal hit", NONE, NONE, D, 10, 50, true, DMG_BULLET, 10, 1, 0, 0},
        {"a replayed hit", NONE, NONE, D, 100, 10, true, DMG_FROM_SERVER, 90, 1, 0, 0},
        {"a replayed fatal hit", NONE, NONE, D, 10, 50, true, DMG_FROM_SERVER, -40, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fade.client = c.client;
        Target* victim = Make("victim", c.victimFlags, c.health);
        // Each row gets new entities, because health, flags and counters all carry over from a
        // hit.
        Target* attacker = Make("attacker", 0);
        Target* damaging = Make("shell", ENTITY_DAMAGING);
        Target* harmless = Make("stone", 0);
        attacker->scale = c.attacker == SCALED_TO_ZERO ? 0.0f : 1.0f;
        // Null in a slot means the row has no such entity, or that the value is used only for the
        // other role: SCALED_TO_ZERO is an attacker and never an inflictor.
        BaseEntity* const inflictors[] = {nullptr, victim, damaging, harmless, nullptr};
        BaseEntity* const attackers[] = {nullptr, victim, attacker, nullptr, attacker};
        DamageInfo info;
        info.Init(inflictors[c.inflictor], attackers[c.attacker], c.value, c.type);
        victim->TakeDamage(info);
        EXPECT_FLOAT_EQ(victim->m_health, c.health2);
        EXPECT_EQ(victim->damaged, c.damaged);
        EXPECT_EQ(victim->killed, c.killed);
        // Summed over all three, so a ModifyDamage call on the shell or the victim, or a second
        // one on the attacker, would show up as well.
        EXPECT_EQ(attacker->modified + damaging->modified + victim->modified, c.modified);
        EXPECT_EQ(victim->HasFlags(ENTITY_DEAD), c.killed != 0);
        // Empties the container for the next row; the four pointers above aren't used after this.
        container->Clear();
    }
}

TEST_F(Damage, KilledOncePostsItsEventAndReportsUpTheAttackersHierarchy)
{
    Probe* watcher = Add("watcher");
    Target* vehicle = Make("vehicle", 0);
    Target* gun = Make("gun", 0);
    // The gun is the attacker and hangs below the vehicle, so one kill has to be credited to both.
    vehicle->AddChild(gun);
    Target* victim = Make("victim", ENTITY_DAMAGEABLE, 10.0f);
    victim->Subscribe(EVENT_ENTITY_KILLED, watcher->m_id);

    DamageInfo info;
    info.Init(nullptr, gun, 15.0f, DMG_BULLET);
    // 10 - 15 leaves -5, so the first hit is fatal.
    victim->TakeDamage(info);
    EXPECT_EQ(victim->killed, 1);
    EXPECT_TRUE(victim->HasFlags(ENTITY_DEAD));
    ASSERT_EQ(gun->kills.size(), 1u);
    ASSERT_EQ(vehicle->kills.size(), 1u) << "the gun reports to its vehicle";
    EXPECT_EQ(vehicle->kills[0], victim);
    EXPECT_TRUE(fade.faded.empty()) << "only a server fades its dead";

    events->Update(0.0f);
    ASSERT_EQ(watcher->events.size(), 1u);
    const GameEvent& e = watcher->events[0];
    EXPECT_EQ(e.id, EVENT_ENTITY_KILLED);
    EXPECT_EQ(e.from, victim->m_id);
    EXPECT_EQ(e.arg1, -1);
    EXPECT_EQ(e.arg2, -1);

    // Being dead doesn't stop damage: -5 - 20000 is floored at -9999. Killed must not run again,
    // though, or the kill would be credited twice.
    info.Init(nullptr, gun, 20000.0f, DMG_BULLET);
    victim->TakeDamage(info);
    EXPECT_FLOAT_EQ(victim->m_health, -9999.0f);
    EXPECT_EQ(victim->killed, 1) << "a second fatal hit kills nothing";
    EXPECT_EQ(gun->kills.size(), 1u);
}

TEST_F(Damage, ServerSendsTheHitAndFadesItsDead)
{
    fade.server = true;
    Target* victim = Make("victim", ENTITY_DAMAGEABLE, 10.0f);
    Target* attacker = Make("attacker", 0);
    DamageInfo info;
    // Health goes from 10 to 6 here. The hit applies, but without a network id there is no way to
    // name the victim to clients.
    info.Init(nullptr, attacker, 4.0f, DMG_BULLET);
    victim->TakeDamage(info);
    EXPECT_EQ(fade.sent, 0) << "an entity without a network id is not synchronised";
    container->AddToNetwork(5, victim);
    container->AddToNetwork(8, attacker);
    Target* shell = Make("shell", ENTITY_DAMAGING);
    // Wider than the message's bone field on purpose: only the low 8 bits travel, so 0x1234
    // arrives as 0x34.
    shell->m_parentBone = 0x1234;
    info.Init(shell, attacker, 4.0f, DMG_BULLET);
    victim->TakeDamage(info);
    EXPECT_EQ(fade.sent, 1);
    {
        // The members stand in the order of the wire: 8 + 32 + 16 + 8 + 32 + 32 + 32 = 160 bits.
        // Reading them in any other order would misalign everything that follows.
        struct {
            u8 type = 0;
            i32 target = 0;
            u16 def = 0;
            u8 bone = 0;
            i32 attacker = 0;
            u32 bits = 0;
            float value = 0;
        } m;
        BitStream& in = fade.last;
        ASSERT_TRUE(in.ReadBits(&m.type, 8) && in.ReadBits(&m.target, 32) && in.ReadBits(&m.def, 16) &&
                    in.ReadBits(&m.bone, 8) && in.ReadBits(&m.attacker, 32) && in.ReadBits(&m.bits, 32) &&
                    in.ReadBits(&m.value, 32));
        // No bits may be left over, so a field added to the message fails here until the reader
        // knows it.
        EXPECT_EQ(in.GetBitsLeft(), 0);
        EXPECT_EQ(m.type, 6);
        // Target and attacker travel as the network ids 5 and 8 given above, not as container ids.
        EXPECT_EQ(m.target, 5);
        EXPECT_EQ(m.def, 0xFFFF) << "an inflictor without a definition";
        EXPECT_EQ(m.bone, 0x34);
        EXPECT_EQ(m.attacker, 8);
        // The server adds DMG_FROM_SERVER to the type. This is the bit that lets a client apply
        // the hit as a replay instead of treating it as its own.
        EXPECT_EQ(m.bits, u32(DMG_BULLET | DMG_FROM_SERVER));
        EXPECT_FLOAT_EQ(m.value, 4.0f);
    }
    // Health is 2 after two hits of 4. The cancelled hit leaves it there, and the next one, 2 - 4
    // = -2, is the fatal one.
    attacker->scale = 0.0f;
    victim->TakeDamage(info);
    EXPECT_EQ(fade.sent, 1) << "a cancelled hit sends nothing";
    attacker->scale = 1.0f;
    victim->TakeDamage(info);
    EXPECT_EQ(fade.sent, 2);
    ASSERT_EQ(fade.faded.size(), 1u);
    EXPECT_EQ(fade.faded[0], victim);
    // A dead entity is queued to fade with a delay of 5 and a fade time of -1.
    EXPECT_FLOAT_EQ(fade.delays[0], 5.0f);
    EXPECT_FLOAT_EQ(fade.fades[0], -1.0f);
    victim->TakeDamage(info);
    EXPECT_EQ(fade.sent, 2) << "the dead are not reported";
}

TEST_F(Damage, FriendsAndEnemies)
{
    RelationshipTable* table = RelationshipTable::Get();
    Target* a = Make("a", 0);
    Target* b = Make("b", 0);
    a->SetRelationshipGroup(3);
    b->SetRelationshipGroup(4);
    EXPECT_FALSE(BaseEntity::IsEnemyOf(a, b));
    EXPECT_FALSE(BaseEntity::IsFriendOf(a, b)) << "neutral after reset";
    // The table isn't symmetric. Set(3, 4) decides how b, in group 4, regards a, in group 3, and
    // says nothing of the other direction.
    table->Set(3, 4, RELATIONSHIP_HOSTILE);
    EXPECT_TRUE(BaseEntity::IsEnemyOf(b, a)) << "row b's group, column a's";
    EXPECT_FALSE(BaseEntity::IsEnemyOf(a, b));
    table->Set(4, 3, RELATIONSHIP_FRIENDLY);
    EXPECT_TRUE(BaseEntity::IsFriendOf(a, b));

    Target* child = Make("child", 0);
    a->AddChild(child);
    // Written after AddChild so that the child's group differs from its parent's. Groups 3 and 9
    // are then made hostile both ways, so only the shared hierarchy can make the pair friends.
    child->m_relationshipGroup = 9;
    table->Set(9, 3, RELATIONSHIP_HOSTILE);
    table->Set(3, 9, RELATIONSHIP_HOSTILE);
    for (auto [x, y] : {std::pair<BaseEntity*, BaseEntity*>{a, child}, {child, a}, {a, a}}) {
        EXPECT_TRUE(BaseEntity::IsFriendOf(x, y)) << "one hierarchy";
        EXPECT_FALSE(BaseEntity::IsEnemyOf(x, y)) << "one hierarchy";
    }
    // A missing entity is neither friend nor enemy, so a false from one test doesn't imply the
    // other.
    for (auto [x, y] : {std::pair<BaseEntity*, BaseEntity*>{nullptr, a}, {a, nullptr}, {nullptr, nullptr}}) {
        EXPECT_FALSE(BaseEntity::IsFriendOf(x, y));
        EXPECT_FALSE(BaseEntity::IsEnemyOf(x, y));
    }
    // The table still says a is friendly to b, and the server role overrules it. Only the shared
    // hierarchy still outranks that, as the last check shows.
    fade.server = true;
    EXPECT_TRUE(BaseEntity::IsEnemyOf(a, b)) << "multiplayer: all hostile";
    EXPECT_FALSE(BaseEntity::IsEnemyOf(a, child));
}

} // namespace
} // namespace zel::ai::test
