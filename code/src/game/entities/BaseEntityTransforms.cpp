// The base entity's hierarchy walks, bone-matrix cache, world transform and bounds.
//
// Bone i's cached world matrix (m_boneMatrices[i]) is recomputed lazily: m_dirtyBones
// marks the stale ones. A pose (m_boneLocalMatrices[i]) is relative to the parent bone,
// except for pivot bones, whose pose is world-space. Physics writes world matrices
// directly (m_setBones); such a bone is turned back into a pose when it is next used, so
// it keeps its world placement when animation moves its parent meanwhile.
#include "engine/RenderModel.h"
#include "game/entities/BaseEntity.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

// Returned by reference for bone indices out of range, so it has to be an object that outlives the
// call rather than a temporary.
const Matrix4 IDENTITY = Matrix4::Identity();
// The largest finite float. A box starting with this as its minimum and its negative as its
// maximum is empty, and the first point added replaces both.
constexpr float BOUND_EXTREME = 3.4028235e38f;

// Walks never take more steps than there can be entities, whatever the links say.
constexpr u32 MAX_WALK = ENTITY_MAX_OBJECTS;

// Grows the output box by the eight transformed corners of a box. The bits of k choose the corner:
// k = 5 (binary 101) takes hi.x, lo.y and hi.z. All eight are needed because after a rotation any
// of them can be the outermost. The output is extended, not reset, so the caller must initialise
// it.
void ExtendByCorners(const Vec3& lo, const Vec3& hi, const Matrix4& m, Vec3& outMin, Vec3& outMax)
{
    for (int k = 0; k < 8; ++k) {
        const Vec3 corner((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
        const Vec3 p = m.TransformPoint(corner);
        outMin.x = p.x < outMin.x ? p.x : outMin.x;
        outMin.y = p.y < outMin.y ? p.y : outMin.y;
        outMin.z = p.z < outMin.z ? p.z : outMin.z;
        outMax.x = p.x > outMax.x ? p.x : outMax.x;
        outMax.y = p.y > outMax.y ? p.y : outMax.y;
        outMax.z = p.z > outMax.z ? p.z : outMax.z;
    }
}

} // namespace

// The relation works both ways: true when one entity is the other or an ancestor of it. Two
// children of the same parent are not related in this sense, and a null on either side gives
// false.
bool BaseEntity::IsInHierarchyOf(const BaseEntity* a, const BaseEntity* b)
{
    if (!a || !b)
        return a != nullptr && a == b;
    if (a == b)
        return true;
    u32 steps = 0;
    for (const BaseEntity* p = b->GetParent(); p && steps < MAX_WALK; p = p->GetParent(), ++steps)
        if (p == a)
            return true;
    steps = 0;
    for (const BaseEntity* p = a->GetParent(); p && steps < MAX_WALK; p = p->GetParent(), ++steps)
        if (p == b)
            return true;
    return false;
}

// Makes child a child of parent and moves it onto the bone's world matrix, dropping its own former
// placement. AddChild reports no result here, so a refusal is recognised by the child's parent id
// not being this parent's.
void BaseEntity::BindChildToBone(BaseEntity* parent, BaseEntity* child, int bone)
{
    if (!parent || !child)
        return;
    if (bone < 0 || static_cast<u32>(bone) >= parent->m_boneCount) {
        ZEL_LOG_ERROR("%s: Child '%s' bind on invalid bone", parent->GetName(), child->GetName());
        // Bone 0 is there even without a model: SetBoneModel keeps at least one bone.
        bone = 0;
    }
    child->m_parentBone = bone;
    parent->AddChild(child);
    if (child->m_parent.value != parent->m_id.value)
        return; // refused
    const Matrix4 m = parent->GetBoneMatrix(bone);
    child->SetWorldMatrix(m);
}

int BaseEntity::FindBone(const char* name) const
{
    return m_boneModel ? m_boneModel->GetBoneIndex(name) : -1;
}

// The range is checked before anything changes, so the children, which get the same number, pass
// the check too. The call recurses through the whole subtree.
bool BaseEntity::SetRelationshipGroup(int group)
{
    if (group < 0 || group > 31) {
        ZEL_LOG_ERROR("Cannot set relationshipGroup to entity %s! Group index %d is invalid!", GetName(), group);
        return false;
    }
    m_relationshipGroup = group;
    ForEachChild([group](BaseEntity* c) { c->SetRelationshipGroup(group); });
    return true;
}

// The state is passed to the whole subtree, so showing a parent also shows a child that had been
// hidden by itself.
void BaseEntity::SetHidden(bool hidden)
{
    if (hidden)
        m_flags |= ENTITY_HIDDEN;
    else
        m_flags &= static_cast<u16>(~ENTITY_HIDDEN);
    ForEachChild([hidden](BaseEntity* c) { c->SetHidden(hidden); });
}

// ---------------------------------------------------------------------------------------
// Bones

int BaseEntity::GetBoneParent(u32 bone) const
{
    // -1 also means "no parent" for a root bone, so callers treat an unknown bone as a root.
    if (!m_boneModel || bone >= m_boneCount)
        return -1;
    return m_boneModel->GetSkeleton().bones[bone].parent;
}

// Callers that need the bone itself in the set add it themselves, as SetBoneMatrix and
// MoveBoundChildren do.
Bitset256 BaseEntity::GetBoneDescendants(u32 bone) const
{
    if (!m_boneModel || bone >= m_boneCount)
        return Bitset256();
    return Bitset256::FromWords(m_boneModel->GetSkeleton().bones[bone].descendants);
}

// Brings one bone up to date from its pose. Vectors are rows, so the pose stands left of the
// parent: a pose offset of (1, 0, 0) under an unrotated parent at (5, 0, 0) ends at (6, 0, 0).
void BaseEntity::ComputeBone(u32 bone)
{
    if (m_pivots.Test(bone)) {
        m_boneMatrices[bone] = GetBoneLocalMatrix(static_cast<int>(bone));
    } else {
        const int parent = GetBoneParent(bone);
        // Fetched before the parent's matrix is used: for a bone that physics set, this call first
        // turns the old world matrix into a pose, and that must happen before the cache entry is
        // overwritten.
        const Matrix4& pose = GetBoneLocalMatrix(static_cast<int>(bone));
        // GetBoneMatrix computed the parent first; a parent not before its child is not
        // followed again.
        const Matrix4& up = parent >= 0 && static_cast<u32>(parent) < m_boneCount ? m_boneMatrices[parent] : IDENTITY;
        m_boneMatrices[bone] = parent < 0 ? pose : pose * up;
    }
    m_dirtyBones.Clear(bone);
}

// Returns the bone's world matrix, computing just the stale part of its chain. With bones 0, 1 and
// 2 in a line and all dirty, asking for 2 collects 2, 1, 0 and computes them in the order 0, 1, 2.
// The reference points into the bone arrays, which SetBoneModel replaces, so it must not be kept
// across a model change.
const Matrix4& BaseEntity::GetBoneMatrix(int bone)
{
    if (bone < 0 || static_cast<u32>(bone) >= m_boneCount)
        return IDENTITY;
    const u32 i = static_cast<u32>(bone);
    if (m_dirtyBones.Test(i)) {
        // The dirty bones from this one up its parent chain, brought up to date from the
        // top down without recursion. Skeletons put a parent before its child, so the
        // chain has at most one entry per bone; the bound keeps any other data finite.
        u32 chain[MODEL_MAX_BONES];
        u32 length = 0;
        for (int b = bone; b >= 0 && static_cast<u32>(b) < m_boneCount && length < MODEL_MAX_BONES;
             b = GetBoneParent(static_cast<u32>(b))) {
            // A clean bone's matrix can be used as it is, so nothing above it needs to be visited.
            if (!m_dirtyBones.Test(static_cast<u32>(b)))
                break;
            chain[length++] = static_cast<u32>(b);
        }
        while (length > 0) {
            const u32 b = chain[--length];
            // A parent that is dirty still (a chain cut by the bound) counts as it stands.
            if (m_dirtyBones.Test(b))
                ComputeBone(b);
        }
    }
    return m_boneMatrices[i];
}

// Returns the pose, first deriving it when physics wrote the world matrix. This undoes
// ComputeBone: world times the inverse of the parent's world, so (6, 0, 0) under an unrotated
// parent at (5, 0, 0) gives back (1, 0, 0).
const Matrix4& BaseEntity::GetBoneLocalMatrix(int bone)
{
    if (bone < 0 || static_cast<u32>(bone) >= m_boneCount)
        return IDENTITY;
    const u32 i = static_cast<u32>(bone);
    if (m_setBones.Test(i)) {
        m_setBones.Clear(i);
        // A pivot's pose is its world matrix already.
        const int parent = GetBoneParent(i);
        // With a single bone, both array pointers lead to the same matrix, and there is nothing to
        // convert.
        if (parent >= 0 && !m_pivots.Test(i) && m_boneCount > 1)
            m_boneLocalMatrices[i] = m_boneMatrices[i] * GetBoneMatrix(parent).InverseAffine();
    }
    return m_boneLocalMatrices[i];
}

// Sets a pose from animation; the world matrices follow when they are next asked for.
void BaseEntity::SetBoneMatrix(int bone, const Matrix4& pose)
{
    if (bone < 0 || static_cast<u32>(bone) >= m_boneCount)
        return;
    const u32 i = static_cast<u32>(bone);
    m_boneLocalMatrices[i] = pose;
    // The new pose replaces what physics wrote. With the mark left on, the next read would derive
    // the pose from the old world matrix and lose this one.
    m_setBones.Clear(i);
    ForgetDrawPlace();
    m_dirtyBones.Set(i);
    m_dirtyBones |= GetBoneDescendants(i);
    m_worldDirty = true;
}

// Sets a world matrix directly, as physics does. The bone is then clean, its pose is derived
// later, and the bones below it become stale.
void BaseEntity::SetBodyBoneMatrix(int bone, const Matrix4& world)
{
    if (bone < 0 || static_cast<u32>(bone) >= m_boneCount)
        return;
    const u32 i = static_cast<u32>(bone);
    ForgetDrawPlace();
    if (m_boneCount > 1) {
        const Bitset256 below = GetBoneDescendants(i);
        // Descendants that physics set earlier are turned into poses now, while this bone still
        // has its old matrix. They then keep their offset and move along with it; after the
        // assignment below, the offset would be computed against the wrong parent.
        Bitset256 set = below;
        set &= m_setBones;
        if (set.Any())
            LocalizeSetBones(set);
        m_dirtyBones |= below;
    }
    m_boneMatrices[i] = world;
    // A pivot's pose is world-space: keep it equal to what physics set.
    if (m_pivots.Test(i))
        m_boneLocalMatrices[i] = world;
    // Clean and set belong together: the world matrix is valid, while the pose waits for
    // GetBoneLocalMatrix or LocalizeSetBones.
    m_dirtyBones.Clear(i);
    m_setBones.Set(i);
    m_worldDirty = true;
}

// Turns the physics-written bones among the given ones into poses relative to their parents.
// Pivots are left out because their pose is world-space anyway. The work is done on a copy, since
// the loop clears bits in m_setBones.
void BaseEntity::LocalizeSetBones(const Bitset256& bones)
{
    Bitset256 t = bones;
    t &= m_setBones;
    t.Subtract(m_pivots);
    t.ForEach(m_boneCount, [this](u32 i) {
        const int parent = GetBoneParent(i);
        const Matrix4 world = GetBoneMatrix(static_cast<int>(i));
        if (parent >= 0)
            m_boneLocalMatrices[i] = world * GetBoneMatrix(parent).InverseAffine();
        else
            m_boneLocalMatrices[i] = world;
        m_setBones.Clear(i);
    });
}

// Updates all stale bones in one pass, cheaper than following a parent chain for each.
// Physics-written bones are localized first, because the loop reads the pose array directly and
// does not convert them.
void BaseEntity::UpdateAnimatedBones()
{
    if (!m_dirtyBones.Any())
        return;
    LocalizeSetBones(m_dirtyBones);
    const ModelBone* bones = m_boneModel ? m_boneModel->GetSkeleton().bones.data() : nullptr;
    m_dirtyBones.ForEach(m_boneCount, [this, bones](u32 i) {
        if (m_pivots.Test(i)) {
            m_boneMatrices[i] = m_boneLocalMatrices[i];
            return;
        }
        const int parent = bones ? bones[i].parent : -1;
        // Parents have smaller indices and were brought up to date first.
        if (parent < 0)
            m_boneMatrices[i] = m_boneLocalMatrices[i];
        else
            m_boneMatrices[i] = Matrix4::Multiply(m_boneLocalMatrices[i], m_boneMatrices[parent]);
    });
    m_dirtyBones.Reset();
}

// Puts children bound to a changed bone onto its new matrix. A negative m_parentBone means the
// child is not bound to a bone. With skipOwnPhysics, children that have physics of their own are
// left where they are.
void BaseEntity::MoveBoundChildren(const Bitset256& changed, bool skipOwnPhysics)
{
    ForEachChild([&](BaseEntity* c) {
        if (c->m_parentBone < 0 || !changed.Test(static_cast<u32>(c->m_parentBone)))
            return;
        if (skipOwnPhysics && c->m_ownPhysics)
            return;
        const Matrix4 m = GetBoneMatrix(c->m_parentBone);
        c->MoveWorldMatrix(m);
    });
}

// The bone is written before the children are moved, since they read its new matrix.
// SetBoneMatrixAndUpdate keeps the same order for a pose.
void BaseEntity::SetBodyPose(int bone, const Matrix4& world)
{
    if (bone < 0 || static_cast<u32>(bone) >= m_boneCount)
        return;
    SetBodyBoneMatrix(bone, world);
    MoveBoundChildren(bone);
}

void BaseEntity::SetBoneMatrixAndUpdate(int bone, const Matrix4& pose)
{
    if (bone < 0 || static_cast<u32>(bone) >= m_boneCount)
        return;
    SetBoneMatrix(bone, pose);
    MoveBoundChildren(bone);
}

// Moving a bone moves those below it, so children bound to any of them are included. The index is
// not checked here; both callers check it first.
void BaseEntity::MoveBoundChildren(int bone)
{
    Bitset256 changed = GetBoneDescendants(static_cast<u32>(bone));
    changed.Set(static_cast<u32>(bone));
    MoveBoundChildren(changed, true);
}

void BaseEntity::UpdateChildTransforms(const Bitset256& changed)
{
    MoveBoundChildren(changed, true);
    // The set is const here, so MovePhysicsPoseIf is given the words of a copy.
    Bitset256 copy = changed;
    MovePhysicsPoseIf(copy.words);
}

// Rebuilds the bone arrays for a new model, or for none, and puts the entity back where it stood.
// Without a model there is one bone, a pivot, stored in m_worldMatrix itself.
void BaseEntity::SetBoneModel(RenderModel* model)
{
    // Taken by value before the old arrays are deleted; a reference could point into them.
    const Matrix4 placement = GetWorldMatrix();
    // The new reference is taken before the old one is given up: when both are the same model,
    // releasing first could destroy it.
    if (model)
        model->AddRef();
    if (m_boneModel)
        m_boneModel->Release();
    m_boneModel = model;
    // The bone arrays are made again: the render pass's copy of them is no longer current.
    ForgetDrawPlace();
    // The arrays are on the heap only for models with more than one bone; otherwise the pointer
    // leads to the member matrix, which must not be deleted.
    if (m_boneMatrices != &m_worldMatrix)
        delete[] m_boneMatrices;
    m_boneMatrices = m_boneLocalMatrices = &m_worldMatrix;
    m_boneCount = 1;
    m_dirtyBones.Reset();
    m_setBones.Reset();
    m_pivots.Reset();
    m_pivots.Set(0);
    m_pivotCount = 1;
    m_worldDirty = false;
    m_localBounds[0] = Vec3(-1.0f, -1.0f, -1.0f);
    m_localBounds[1] = Vec3(1.0f, 1.0f, 1.0f);
    const u32 n = model ? model->GetSkeleton().boneCount : 0;
    if (model) {
        const Vec3& lo = model->GetBoundsMin();
        const Vec3& hi = model->GetBoundsMax();
        // A model whose bounds are inverted on an axis, say from 1 to -1, keeps the default unit
        // box.
        if (lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z) {
            m_localBounds[0] = lo;
            m_localBounds[1] = hi;
        }
    }
    if (n > 1) {
        MemoryTagScope tag("AI/Entities/BoneMatrices");
        // One allocation holds both arrays: for 3 bones, 6 matrices, with the poses starting at
        // index 3. That is why m_boneMatrices alone is deleted.
        m_boneMatrices = new Matrix4[2 * n];
        m_boneLocalMatrices = m_boneMatrices + n;
        m_boneCount = n;
    }
    if (n > 0) {
        const ModelSkeleton& skeleton = model->GetSkeleton();
        Bitset256 pivots = Bitset256::FromWords(skeleton.boxMask);
        // Limits the mask to bones that exist, so that the pivot count matches the bones the loops
        // visit.
        Bitset256 below;
        for (u32 i = 0; i < n; ++i)
            below.Set(i);
        pivots &= below;
        // A skeleton that marks no pivot is carried by its first bone.
        if (!pivots.Any())
            pivots.Set(0);
        m_pivots = pivots;
        m_pivotCount = pivots.Count();
        for (u32 i = 0; i < m_boneCount; ++i) {
            if (m_pivots.Test(i))
                m_boneLocalMatrices[i] = skeleton.bones[i].bind;
        }
        // The bind matrices are written as if physics had set them, and the localizing step below
        // turns them into parent-relative poses for the bones that are not pivots.
        for (u32 i = 0; i < m_boneCount; ++i)
            SetBodyBoneMatrix(static_cast<int>(i), skeleton.bones[i].bind);
        Bitset256 all = below;
        LocalizeSetBones(all);
        // With several pivots, the bones now stand at their bind placement, which corresponds to
        // an identity world matrix.
        m_worldMatrix = m_pivotCount > 1 ? Matrix4::Identity() : m_boneMatrices[0];
    }
    SetPivotMatrices(placement);
}

// ---------------------------------------------------------------------------------------
// World transform

const Matrix4& BaseEntity::GetWorldMatrix()
{
    if (m_pivotCount <= 1)
        return GetBoneMatrix(0);
    if (m_worldDirty) {
        Vec3 sum(0.0f, 0.0f, 0.0f);
        m_pivots.ForEach(m_boneCount, [&](u32 i) { sum += GetBoneMatrix(static_cast<int>(i)).GetTranslation(); });
        const float inv = 1.0f / static_cast<float>(m_pivotCount);
        m_worldMatrix.SetTranslation(Vec3(sum.x * inv, sum.y * inv, sum.z * inv));
        m_worldDirty = false;
    }
    return m_worldMatrix;
}

// Places the whole entity: each pivot goes to its bind matrix times the new world matrix, which
// keeps the pivots' arrangement, and the remaining bones follow as stale descendants.
void BaseEntity::SetPivotMatrices(const Matrix4& world)
{
    if (m_pivotCount <= 1) {
        SetBodyBoneMatrix(0, world);
        return;
    }
    const ModelBone* bones = m_boneModel ? m_boneModel->GetSkeleton().bones.data() : nullptr;
    m_pivots.ForEach(m_boneCount, [&](u32 i) {
        SetBodyBoneMatrix(static_cast<int>(i), bones ? bones[i].bind * world : world);
    });
    // Must come after the loop, because SetBodyBoneMatrix marks the world matrix dirty. Left
    // dirty, the next read would replace the given position with the mean of the pivots.
    m_worldMatrix = world;
    m_worldDirty = false;
    ForgetDrawPlace();
}

void BaseEntity::SetPosition(const Vec3& position)
{
    Matrix4 m = GetWorldMatrix();
    m.SetTranslation(position);
    SetWorldMatrix(m);
}

void BaseEntity::SetRotation(const Quaternion& rotation)
{
    const Vec3 position = GetPosition();
    // Normalized because a quaternion of another length would not give a pure rotation. The matrix
    // is new, so any scale in the old one is gone.
    Matrix4 m = rotation.GetNormalized().ToMatrix();
    m.SetTranslation(position);
    SetWorldMatrix(m);
}

void BaseEntity::SetPositionRotation(const Vec3& position, const Quaternion& rotation)
{
    Matrix4 m = rotation.GetNormalized().ToMatrix();
    m.SetTranslation(position);
    SetWorldMatrix(m);
}

void BaseEntity::SetPositionDirection(const Vec3& position, const Vec3& direction)
{
    Matrix4 m = Matrix4::FromDirection(direction);
    m.SetTranslation(position);
    SetWorldMatrix(m);
}

// ---------------------------------------------------------------------------------------
// Bounds

const Vec3* BaseEntity::GetBoundingBox()
{
    if (m_pivotCount <= 1 || !m_boneModel)
        return m_localBounds;
    const ModelSkeleton& skeleton = m_boneModel->GetSkeleton();
    const BoneSet boxed = [&] {
        BoneSet b;
        b.Assign(skeleton.boxMask);
        return b;
    }();
    // Each box goes from its bone to the world and then into entity space, so the result does not
    // depend on where the entity stands.
    const Matrix4 toLocal = GetWorldMatrix().InverseAffine();
    Vec3 lo(BOUND_EXTREME, BOUND_EXTREME, BOUND_EXTREME);
    Vec3 hi(-BOUND_EXTREME, -BOUND_EXTREME, -BOUND_EXTREME);
    m_pivots.ForEach(m_boneCount, [&](u32 i) {
        // The boxes belong to the marked bones in bone order; a bone without one has the
        // unit box.
        ModelBox box{Vec3(-1.0f, -1.0f, -1.0f), Vec3(1.0f, 1.0f, 1.0f)};
        // If bones 1 and 4 are marked, bone 4 uses boxes[1]. The size check covers a mask with
        // more bones than there are boxes.
        if (boxed.Has(i) && boxed.Rank(i) < skeleton.boxes.size())
            box = skeleton.boxes[boxed.Rank(i)];
        ExtendByCorners(box.min, box.max, GetBoneMatrix(static_cast<int>(i)) * toLocal, lo, hi);
    });
    m_localBounds[0] = lo;
    m_localBounds[1] = hi;
    return m_localBounds;
}

// Lasts for entities with at most one pivot; with several pivots and a model, GetBoundingBox
// writes its own result over it.
void BaseEntity::SetLocalBounds(const Vec3& min, const Vec3& max)
{
    m_localBounds[0] = min;
    m_localBounds[1] = max;
}

// The result is aligned to the world axes and so can be larger than the entity: a box from -1 to 1
// turned 45 degrees about Z reaches about 1.414 in x and y.
void BaseEntity::GetWorldBounds(Vec3& min, Vec3& max)
{
    const Vec3* box = GetBoundingBox();
    const Vec3 lo = box[0];
    const Vec3 hi = box[1];
    min = Vec3(BOUND_EXTREME, BOUND_EXTREME, BOUND_EXTREME);
    max = Vec3(-BOUND_EXTREME, -BOUND_EXTREME, -BOUND_EXTREME);
    ExtendByCorners(lo, hi, GetWorldMatrix(), min, max);
}

// The middle of the local box is moved into the world as a point, which takes one transform
// instead of the eight of GetWorldBounds.
Vec3 BaseEntity::GetBoundsCenter()
{
    const Vec3* box = GetBoundingBox();
    const Vec3 centre((box[0].x + box[1].x) * 0.5f, (box[0].y + box[1].y) * 0.5f, (box[0].z + box[1].z) * 0.5f);
    return GetWorldMatrix().TransformPoint(centre);
}

} // namespace zel::ai
