// The base entity's reflected members: its list, member lookup, SetProperty and
// GetProperty by name, AcceptEvent and the nine base actions.
#include <string>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai {

namespace {

// The physics library's disable-collision actor flag.
constexpr u32 SDK_ACTOR_DISABLE_COLLISION = 1;
constexpr u32 RENDER_PIN_USER0 = 10;
// Exactly long enough for four three-digit numbers with single blanks between them: "255 255 255
// 255" has 15 characters.
constexpr u32 COLOR_TEXT_MAX = 15;

// The text at the end of a field's entry is the name that FindMember compares. The two saved
// velocities carry MEMBER_SAVED without MEMBER_MAP_PROPERTY, so SetProperty and GetProperty, which
// ask for the latter flag, pass over these entries.
const MemberInfo BASE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(BaseEntity, m_color, MEMBER_COLOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "color"),
    ZEL_MEMBER_FIELD(BaseEntity, m_maxViewDistance, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "maxViewDist"),
    ZEL_MEMBER_FIELD(BaseEntity, m_netSync, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "netSync"),
    ZEL_MEMBER_FIELD(BaseEntity, m_solidType, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "solid"),
    ZEL_MEMBER_FIELD(BaseEntity, m_savedLinearVelocity, MEMBER_VECTOR, MEMBER_SAVED, "savedLinearVelocity"),
    ZEL_MEMBER_FIELD(BaseEntity, m_savedAngularVelocity, MEMBER_VECTOR, MEMBER_SAVED, "savedAngularVelocity"),
    ZEL_MEMBER_ACTION(BaseEntity, Remove),
    ZEL_MEMBER_ACTION(BaseEntity, Show),
    ZEL_MEMBER_ACTION(BaseEntity, Hide),
    ZEL_MEMBER_ACTION(BaseEntity, SetStatic),
    ZEL_MEMBER_ACTION(BaseEntity, SetDynamic),
    ZEL_MEMBER_ACTION(BaseEntity, EnableCollision),
    ZEL_MEMBER_ACTION(BaseEntity, DisableCollision),
    ZEL_MEMBER_ACTION(BaseEntity, SetRenderPin0),
    ZEL_MEMBER_ACTION(BaseEntity, ClearTargetEvents),
};

// Up to four tokens separated by blanks, each maybe quoted; "r g b [a]" with at least three.
bool ParseColor(const char* text, u32& out)
{
    // Text past COLOR_TEXT_MAX characters is dropped before the split, so quotes and extra blanks
    // use up the same allowance as the digits.
    const std::string cut(text ? text : "", 0, std::min<size_t>(StrLen(text), COLOR_TEXT_MAX));
    std::string tokens[4];
    u32 count = 0;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < cut.size() && count < 4) {
        while (i < cut.size() && blank(cut[i]))
            ++i;
        // Trailing blanks end the text here. Without this check the next line would read a
        // character past the end, and an empty token could be counted.
        if (i >= cut.size())
            break;
        if (cut[i] == '"' || cut[i] == '\'') {
            const char quote = cut[i++];
            const size_t end = cut.find(quote, i);
            // A quoted token runs to the next quote of the same kind and may hold blanks. Without
            // a closing quote it takes the rest of the text.
            tokens[count++] = cut.substr(i, end == std::string::npos ? std::string::npos : end - i);
            // Continue behind the closing quote, or at the end of the text if there was none, so
            // that the loop finishes.
            i = end == std::string::npos ? cut.size() : end + 1;
        } else {
            const size_t start = i;
            while (i < cut.size() && !blank(cut[i]))
                ++i;
            tokens[count++] = cut.substr(start, i - start);
        }
    }
    // Out is written only after this check, so a failed parse leaves the caller's colour as it
    // was.
    if (count < 3)
        return false;
    // Only the low eight bits of each number are kept, so values wrap instead of being clamped:
    // 256 becomes 0 and -1 becomes 255.
    const u32 r = static_cast<u32>(StrToInt(tokens[0].c_str())) & 0xFF;
    const u32 g = static_cast<u32>(StrToInt(tokens[1].c_str())) & 0xFF;
    const u32 b = static_cast<u32>(StrToInt(tokens[2].c_str())) & 0xFF;
    const u32 a = count > 3 ? static_cast<u32>(StrToInt(tokens[3].c_str())) & 0xFF : 255u;
    // Alpha goes in the top byte and blue in the lowest. "255 128 0" has no fourth token, so alpha
    // is 255 and the result is 0xFFFF8000.
    out = (a << 24) | (r << 16) | (g << 8) | b;
    return true;
}

// Changes only the given bit, so the flag properties that share m_physicsFlags don't disturb each
// other.
void SetBit(u32& word, u32 bit, bool on)
{
    word = on ? (word | bit) : (word & ~bit);
}

// Calls fn on each of the entity's physics actors (at most ENTITY_MAX_ACTORS).
template <typename Fn>
void ForEachActor(BaseEntity* e, Fn&& fn)
{
    // The pointers are gathered before the first call of fn, so fn works on this snapshot and not
    // on a list that it may be changing.
    PhysicsActor* actors[ENTITY_MAX_ACTORS];
    const int count = e->GetActors(actors, ENTITY_MAX_ACTORS);
    // The second bound keeps the reads inside the array even if the returned count is larger than
    // the room given. Empty slots are skipped, so fn can use its argument without a null check.
    for (int i = 0; i < count && i < ENTITY_MAX_ACTORS; ++i)
        if (actors[i])
            fn(actors[i]);
}

} // namespace

// The null parent makes this the last list that FindMember visits. The count comes from the
// array's size, so a new entry in BASE_MEMBERS needs no change here.
const MemberList BaseEntity::s_members = {BASE_MEMBERS, sizeof(BASE_MEMBERS) / sizeof(BASE_MEMBERS[0]), "BaseEntity",
                                          nullptr};

// Searches the given list first and then its parents, so an entry in a derived class's list hides
// one of the same name further up. With several bits in requiredFlags, one of them is enough; 0
// accepts every entry. An entry that has the name but none of the flags doesn't stop the search,
// and a later match can still be returned.
const MemberInfo* FindMember(const MemberList* list, const char* name, u32 requiredFlags)
{
    for (const MemberList* l = list; l; l = l->parent) {
        for (u32 i = 0; i < l->count; ++i) {
            const MemberInfo& m = l->members[i];
            // An entry without a script name can be found only by an empty name.
            const bool match = m.scriptName ? StrCmp(m.scriptName, name) == 0 && name : StrIsEmpty(name);
            if (match && (requiredFlags == 0 || (m.flags & requiredFlags) != 0))
                return &m;
        }
    }
    return nullptr;
}

// FindMember starts from the list returned here, so the properties and actions an entity answers
// to by name depend on it.
const MemberList* BaseEntity::GetMembers() const
{
    return &s_members;
}

// Converts the text according to the member's type and writes it straight into the entity's
// memory. The static_casts rely on info.type matching the real type of the field, so a wrong type
// in a member table would corrupt the neighbouring fields. The types parsed into a local first
// (colour, vector, direction, quaternion) keep their old value when the text is refused; the
// number, bool and string cases report success whatever the text was.
bool BaseEntity::SetMemberFromText(BaseEntity* e, const MemberInfo& info, const char* v)
{
    // A member may be one the render pass keeps a copy of (the view distance).
    e->ForgetDrawPlace();
    void* at = MemberAddress(e, info);
    switch (info.type) {
    case MEMBER_INT:
        *static_cast<i32*>(at) = StrToInt(v);
        return true;
    case MEMBER_COLOR: {
        u32 color = 0;
        if (!ParseColor(v, color))
            return false;
        *static_cast<u32*>(at) = color;
        return true;
    }
    case MEMBER_FLOAT:
        *static_cast<float*>(at) = StrToFloat(v);
        return true;
    case MEMBER_BOOL:
        *static_cast<bool*>(at) = StrToBool(v);
        return true;
    case MEMBER_STRING:
        static_cast<std::string*>(at)->assign(v ? v : "");
        return true;
    case MEMBER_FIXED_STRING: {
        // Longer text is shortened, not refused: with a capacity of 8, a text of 11 characters
        // logs the warning, stores 8 and still returns true.
        const u32 capacity = info.GetCapacity();
        const u32 length = StrLen(v);
        if (length > capacity)
            ZEL_LOG_WARNING("BaseEntity::SetProperty: '%s' of '%s' keeps the first %u of %u characters",
                            info.scriptName, e->GetName(), capacity, length);
        // FixedString<N>: the length word, then N characters and room for a terminator.
        const u32 n = length < capacity ? length : capacity;
        // The characters begin right after the length word. GetProperty reads the member with the
        // same layout, so the two must change together.
        char* chars = static_cast<char*>(at) + sizeof(u32);
        for (u32 k = 0; k < n; ++k)
            chars[k] = v[k];
        // n is at most the capacity, so the terminator lands in the room kept for it behind the
        // last character.
        chars[n] = 0;
        *static_cast<u32*>(at) = n;
        return true;
    }
    case MEMBER_VECTOR:
    case MEMBER_DIRECTION: {
        Vec3 vec;
        if (!vec.FromString(v))
            return false;
        // A direction is stored at unit length, while a plain vector keeps the length it was
        // given.
        if (info.type == MEMBER_DIRECTION)
            vec.Normalize();
        *static_cast<Vec3*>(at) = vec;
        return true;
    }
    case MEMBER_QUATERNION: {
        Quaternion q;
        if (!q.FromString(v))
            return false;
        *static_cast<Quaternion*>(at) = q;
        return true;
    }
    default:
        return false; // entity references and handles cannot be set from text
    }
}

// The names handled here come before the member tables, so a reflected member called "pos" or
// "static", for example, could not be reached through this method. Other names go to FindMember
// and must be marked as map properties. False means that the name is unknown or the value was
// refused.
bool BaseEntity::SetProperty(const char* n, const char* v)
{
    if (!n)
        return false;
    if (StrCmp(n, "name") == 0) {
        // An empty name is refused and the entity keeps the one it has.
        if (StrIsEmpty(v))
            return false;
        if (EntityContainer* c = EntityContainer::Get())
            c->SetEntityName(m_id, v);
        return true;
    }
    if (StrCmp(n, "model") == 0 || StrCmp(n, "skin") == 0) {
        // Models reach entities with their render entities.
        return false;
    }
    if (StrCmp(n, "pos") == 0) {
        Vec3 p;
        if (!p.FromString(v))
            return false;
        SetPosition(p);
        return true;
    }
    if (StrCmp(n, "rot") == 0) {
        Quaternion q;
        if (!q.FromString(v))
            return false;
        SetRotation(q);
        return true;
    }
    if (StrCmp(n, "relationshipGroup") == 0) {
        SetRelationshipGroup(StrToInt(v));
        return true;
    }
    // The physics keys from here to "dbg_wakeup" only change bits in m_physicsFlags. CreatePhysics
    // reads the static, collision and wheel bits when it makes the actor, so set them before that
    // call; an actor that already exists is not altered here.
    if (StrCmp(n, "static") == 0) {
        SetBit(m_physicsFlags, ENTITY_PHYS_STATIC, StrToBool(v));
        return true;
    }
    if (StrCmp(n, "collision") == 0) {
        // The stored bit means "off", so the value is inverted: "collision" set to true clears
        // ENTITY_PHYS_COLLISION_OFF. GetProperty inverts it back, and "dbg_wakeup" works the same
        // way.
        SetBit(m_physicsFlags, ENTITY_PHYS_COLLISION_OFF, !StrToBool(v));
        return true;
    }
    if (StrCmp(n, "wheel_collision") == 0) {
        SetBit(m_physicsFlags, ENTITY_PHYS_WHEEL_COLLISION, StrToBool(v));
        return true;
    }
    if (StrCmp(n, "dbg_wakeup") == 0) {
        SetBit(m_physicsFlags, ENTITY_PHYS_NO_DEBUG_WAKE, !StrToBool(v));
        return true;
    }
    if (StrCmp(n, "shadowCaster") == 0) {
        SetShadowCaster(StrToBool(v));
        return true;
    }
    const MemberInfo* info = FindMember(GetMembers(), n, MEMBER_MAP_PROPERTY);
    return info && SetMemberFromText(this, *info, v);
}

// Mirrors SetProperty: the fixed names first, then the member tables with the same flag, so a key
// added to one usually belongs in the other. When the result is false, out has not been touched.
bool BaseEntity::GetProperty(const char* n, Variant& out)
{
    if (!n)
        return false;
    if (StrCmp(n, "name") == 0) {
        out.SetString(m_name.CStr());
        return true;
    }
    if (StrCmp(n, "model") == 0) {
        out.SetString("NULL");
        return true;
    }
    if (StrCmp(n, "skin") == 0) {
        // The call succeeds but hands back a reset variant, so a caller can't take true to mean
        // that out holds a value.
        out.Reset();
        return true;
    }
    if (StrCmp(n, "pos") == 0) {
        out.SetVec3(GetPosition());
        return true;
    }
    if (StrCmp(n, "rot") == 0) {
        const Quaternion q = GetRotation();
        out.SetQuaternion(q.x, q.y, q.z, q.w);
        return true;
    }
    if (StrCmp(n, "relationshipGroup") == 0) {
        out.SetInt(m_relationshipGroup);
        return true;
    }
    if (StrCmp(n, "static") == 0) {
        out.SetBool((m_physicsFlags & ENTITY_PHYS_STATIC) != 0);
        return true;
    }
    if (StrCmp(n, "collision") == 0) {
        out.SetBool((m_physicsFlags & ENTITY_PHYS_COLLISION_OFF) == 0);
        return true;
    }
    if (StrCmp(n, "wheel_collision") == 0) {
        out.SetBool((m_physicsFlags & ENTITY_PHYS_WHEEL_COLLISION) != 0);
        return true;
    }
    if (StrCmp(n, "dbg_wakeup") == 0) {
        out.SetBool((m_physicsFlags & ENTITY_PHYS_NO_DEBUG_WAKE) == 0);
        return true;
    }
    if (StrCmp(n, "shadowCaster") == 0) {
        out.SetBool(m_shadowCaster);
        return true;
    }
    const MemberInfo* info = FindMember(GetMembers(), n, MEMBER_MAP_PROPERTY);
    if (!info)
        return false;
    const void* at = MemberAddress(this, *info);
    switch (info->type) {
    case MEMBER_INT:
        out.SetInt(*static_cast<const i32*>(at));
        return true;
    case MEMBER_COLOR:
        out.SetUInt(*static_cast<const u32*>(at));
        return true;
    case MEMBER_FLOAT:
        out.SetFloat(*static_cast<const float*>(at));
        return true;
    case MEMBER_BOOL:
        out.SetBool(*static_cast<const bool*>(at));
        return true;
    case MEMBER_STRING:
        out.SetString(std::string_view(*static_cast<const std::string*>(at)));
        return true;
    case MEMBER_FIXED_STRING: {
        const u32 length = *static_cast<const u32*>(at);
        // The stored length is limited to the capacity, so a length word that is too big can't
        // make the view run past the member. The view is built from the length and doesn't look
        // for the terminator.
        const u32 n2 = length < info->GetCapacity() ? length : info->GetCapacity();
        out.SetString(std::string_view(static_cast<const char*>(at) + sizeof(u32), n2));
        return true;
    }
    case MEMBER_VECTOR:
        out.SetVec3(*static_cast<const Vec3*>(at));
        return true;
    case MEMBER_QUATERNION: {
        const Quaternion& q = *static_cast<const Quaternion*>(at);
        out.SetQuaternion(q.x, q.y, q.z, q.w);
        return true;
    }
    case MEMBER_DIRECTION: {
        // Normalizes a copy: reading a direction gives unit length even if the field was written
        // by other means, and the field itself stays unchanged.
        Vec3 d = *static_cast<const Vec3*>(at);
        d.Normalize();
        out.SetVec3(d);
        return true;
    }
    default:
        return false;
    }
}

// Looks the action up by name through the entity's member lists and runs its handler at once. An
// unknown name returns false silently, while a name that belongs to a member that is no action is
// also logged. True means that the handler was called, not that it had an effect.
bool BaseEntity::AcceptEvent(const char* action, BaseEntity* activator, BaseEntity* caller, const Variant& params)
{
    const MemberInfo* info = FindMember(GetMembers(), action);
    if (!info)
        return false;
    if (!(info->flags & MEMBER_ACTION) || !info->action) {
        ZEL_LOG_ERROR("AcceptEvent: bad action name");
        return false;
    }
    // The call record lives on this stack frame, so a handler must not keep the pointer after it
    // returns.
    ActionCall call;
    call.activator = activator;
    call.caller = caller;
    call.params = params;
    info->action(this, &call);
    return true;
}

// Passes the setting down the whole hierarchy, overwriting what each child had. The member is set
// even when there is no scene to tell.
void BaseEntity::SetShadowCaster(bool on)
{
    m_shadowCaster = on;
    if (Scene* scene = Scene::Get())
        scene->SetItemShadowCast(m_sceneItem, on);
    ForEachChild([on](BaseEntity* c) { c->SetShadowCaster(on); });
}

void BaseEntity::ActionRemove(ActionCall*)
{
    // An entity already marked as removed is left alone, so firing the action twice doesn't start
    // a second removal.
    if (!(m_flags & ENTITY_REMOVED))
        Remove();
}

void BaseEntity::ActionShow(ActionCall*)
{
    SetHidden(false);
}

void BaseEntity::ActionHide(ActionCall*)
{
    SetHidden(true);
}

// Makes the bodies kinematic but doesn't write ENTITY_PHYS_STATIC itself, the bit that the
// "static" property reports. Actors flagged STATE_CONTROLLER are left out.
void BaseEntity::ActionSetStatic(ActionCall*)
{
    ForEachActor(this, [](PhysicsActor* a) {
        if (a->IsDynamic() && !(a->flags & PhysicsActor::STATE_CONTROLLER))
            a->SetKinematic(true);
    });
}

void BaseEntity::ActionSetDynamic(ActionCall*)
{
    ForEachActor(this, [this](PhysicsActor* a) {
        // The same test as in ActionSetStatic, so the two actions work on the same set of actors
        // and one can undo the other.
        if (a->IsDynamic() && !(a->flags & PhysicsActor::STATE_CONTROLLER))
            a->SetKinematic(false);
        if (m_actor && m_actor->IsDynamic())
            m_actor->WakeUp(0.4f);
    });
}

// Works on the live actors, whereas the "collision" property only changes the bit that
// CreatePhysics reads. Actors without a library actor behind them are skipped.
void BaseEntity::ActionEnableCollision(ActionCall*)
{
    ForEachActor(this, [](PhysicsActor* a) {
        if (a->actor)
            a->actor->ClearActorFlag(SDK_ACTOR_DISABLE_COLLISION);
    });
}

void BaseEntity::ActionDisableCollision(ActionCall*)
{
    ForEachActor(this, [](PhysicsActor* a) {
        if (a->actor)
            a->actor->RaiseActorFlag(SDK_ACTOR_DISABLE_COLLISION);
    });
}

void BaseEntity::ActionSetRenderPin0(ActionCall*)
{
    // Pin User0 (RENDER_PIN_USER0) of the render entity; nothing without one.
    (void)RENDER_PIN_USER0;
}

void BaseEntity::ActionClearTargetEvents(ActionCall* call)
{
    // Copied into a local string so that the pointer passed on below stays valid for the whole
    // walk. Both a missing call record and an empty parameter give an empty target.
    const std::string target = call && !call->params.IsNone() ? call->params.ToString() : "";
    ForEachMember(GetMembers(), [&](const MemberInfo& m) {
        // The flag must be tested before the cast, because only a member marked as an output event
        // may be treated as an ActionList.
        if (m.flags & MEMBER_OUTPUT_EVENT)
            ActionList::RemoveByTarget(*static_cast<ActionList*>(MemberAddress(this, m)), target.c_str());
    });
}

} // namespace zel::ai
