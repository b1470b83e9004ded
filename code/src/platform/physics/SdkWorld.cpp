// The physics layer's root: memory hooks, parameters, scenes and the box-box test.
#include <cstdlib>
#include <cstring>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

// Set from Create to Release. While it is set, Create returns null, and Release ignores a pointer
// that differs from it.
World* s_world = nullptr;
IAllocator* s_allocator = nullptr;

void* LibraryAlloc(size_t size)
{
    return World::Alloc(size);
}

void LibraryFree(void* p)
{
    World::Free(p);
}

} // namespace

void* World::Alloc(size_t size)
{
    // Free picks its heap by the same test, so s_allocator must not change while a block is still
    // live.
    return s_allocator ? s_allocator->Malloc(size) : std::malloc(size);
}

void World::Free(void* p)
{
    if (!p)
        return;
    if (s_allocator)
        s_allocator->Free(p);
    else
        std::free(p);
}

// The layer's own objects live beside the library's, through the library's aligned entry
// (the allocator never refuses, see SdkWorld.h).
#define ZEL_SDK_CLASS_ALLOC(Class)                                   \
    void* Class::operator new(size_t size)                          \
    {                                                                \
        return btAlignedAlloc(size, 16);                             \
    }                                                                \
    void Class::operator delete(void* p)                             \
    {                                                                \
        btAlignedFree(p);                                            \
    }

ZEL_SDK_CLASS_ALLOC(World)
ZEL_SDK_CLASS_ALLOC(Scene)
ZEL_SDK_CLASS_ALLOC(Actor)
ZEL_SDK_CLASS_ALLOC(Shape)
ZEL_SDK_CLASS_ALLOC(Joint)
ZEL_SDK_CLASS_ALLOC(Wheel)
ZEL_SDK_CLASS_ALLOC(Controller)
ZEL_SDK_CLASS_ALLOC(ForceField)

World* World::Create(u32 version, IAllocator* allocator, IOutputStream* output)
{
    if (version != SDK_VERSION || s_world)
        return nullptr;
    // Every library block from now on comes from the caller's allocator; the hooks stay
    // until the world is released, after the last library object is gone.
    s_allocator = allocator;
    btAlignedAllocSetCustom(LibraryAlloc, LibraryFree);
    // World's operator new already goes through btAlignedAlloc, so the allocator and the hooks
    // have to be in place before this line.
    World* world = new World;
    world->m_allocator = allocator;
    world->m_output = output;
    world->m_params[PARAM_VISUALIZATION_SCALE] = 0.0f;
    s_world = world;
    InstallFilterCallbacks();
    return world;
}

void World::Release(World* world)
{
    if (!world || world != s_world)
        return;
    if (world->m_scene)
        world->ReleaseScene(*world->m_scene);
    delete world;
    s_world = nullptr;
    // Cleared only after both deletes: their blocks come back through World::Free, which would
    // pass the allocator's memory to std::free if this were already null.
    s_allocator = nullptr;
    btAlignedAllocSetCustom(std::malloc, std::free);
}

bool World::SetParameter(u32 param, float value)
{
    if (param >= PARAM_COUNT)
        return false;
    m_params[param] = value;
    return true;
}

float World::GetParameter(u32 param) const
{
    // An unknown parameter reads as 0, which a caller can't tell from a stored 0.
    return param < PARAM_COUNT ? m_params[param] : 0.0f;
}

float SceneParameter(const Scene& scene, u32 param)
{
    return scene.GetWorld().GetParameter(param);
}

Scene* World::CreateScene(const SceneDesc& desc)
{
    if (m_scene) {
        ReportError(1, "World::CreateScene: one scene at a time");
        return nullptr;
    }
    Scene* scene = new Scene;
    if (!scene->Build(*this, desc)) {
        delete scene;
        return nullptr;
    }
    // Stored only once Build has succeeded, so after a failure m_scene is still null and
    // CreateScene can be called again.
    m_scene = scene;
    return scene;
}

void World::ReleaseScene(Scene& scene)
{
    if (&scene != m_scene)
        return;
    delete m_scene;
    m_scene = nullptr;
}

void World::ReportError(int code, const char* message)
{
    // Without an output stream the message is dropped. The file and line passed on are those of
    // this call, not of the code that reported the error.
    if (m_output)
        m_output->ReportError(code, message, __FILE__, __LINE__);
}

// Separating axis test: the boxes are apart if their projections on some axis don't overlap.
// Without fullTest only the six face normals are tried, so false is still certain, but true may be
// returned for boxes that only an edge-edge axis separates.
bool World::BoxesIntersect(const Box& a, const Box& b, bool fullTest)
{
    // Axes of a and b as columns of their rotations.
    Vec3 ax[3], bx[3];
    for (int i = 0; i < 3; ++i) {
        ax[i] = Vec3(a.rot.m[0][i], a.rot.m[1][i], a.rot.m[2][i]);
        bx[i] = Vec3(b.rot.m[0][i], b.rot.m[1][i], b.rot.m[2][i]);
    }
    const float ea[3] = {a.extents.x, a.extents.y, a.extents.z};
    const float eb[3] = {b.extents.x, b.extents.y, b.extents.z};
    const Vec3 d = b.center - a.center;
    auto separated = [&](const Vec3& axis) {
        const float len2 = axis.Dot(axis);
        if (len2 < 1e-12f)
            return false; // parallel edges give no axis
        float ra = 0.0f, rb = 0.0f;
        for (int i = 0; i < 3; ++i) {
            ra += ea[i] * std::fabs(ax[i].Dot(axis));
            rb += eb[i] * std::fabs(bx[i].Dot(axis));
        }
        // Both sides scale with the axis length, so the axis needs no normalising. The extents
        // count as half sizes: with aligned boxes of extent 1 and centres 2 apart along x, 2 > 1 +
        // 1 fails and touching boxes intersect; at 2.5 apart they are separated.
        return std::fabs(d.Dot(axis)) > ra + rb;
    };
    for (int i = 0; i < 3; ++i)
        if (separated(ax[i]) || separated(bx[i]))
            return false;
    // The cross products of the edge directions add nine axes, tried last since a face normal may
    // already have settled the answer.
    if (fullTest)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (separated(ax[i].Cross(bx[j])))
                    return false;
    return true;
}

} // namespace zel::sdk
