// The physics layer's root object: the memory and message hooks, the parameter table and
// the scenes. Create one World, create a Scene in it per level, release the scene when
// the level ends and the world at exit.
//
// All memory of the layer and of the library behind it comes from the allocator given to
// Create (process-wide: one World at a time). The allocator must hand out memory even past
// its budget (the library cannot take a refusal); it reports that itself.
#pragma once

#include "platform/physics/SdkController.h"
#include "platform/physics/SdkScene.h"

namespace zel::sdk {

class IAllocator {
public:
    virtual ~IAllocator() = default;
    virtual void* Malloc(size_t size) = 0;
    virtual void Free(void* p) = 0;
};

class IOutputStream {
public:
    virtual ~IOutputStream() = default;
    virtual void ReportError(int code, const char* message, const char* file, int line) = 0;
    virtual int ReportAssertViolation(const char* message, const char* file, int line) = 0;
    virtual void Print(const char* message) = 0;
};

enum Parameter : u32 {
    PARAM_CONTINUOUS_CD = 8,
    PARAM_VISUALIZATION_SCALE = 9,
    PARAM_VISUALIZE_WORLD_AXES = 10,
    PARAM_VISUALIZE_BODY_AXES = 11,
    PARAM_VISUALIZE_BODY_LIN_VELOCITY = 13,
    PARAM_VISUALIZE_JOINT_WORLD_AXES = 28,
    PARAM_VISUALIZE_JOINT_LIMITS = 29,
    PARAM_VISUALIZE_CONTACT_POINT = 33,
    PARAM_VISUALIZE_CONTACT_NORMAL = 34,
    PARAM_VISUALIZE_ACTOR_AXES = 37,
    PARAM_VISUALIZE_COLLISION_AABBS = 38,
    PARAM_VISUALIZE_COLLISION_SHAPES = 39,
    PARAM_ADAPTIVE_FORCE = 68,
    PARAM_COUNT = 96,
};

constexpr u32 SDK_VERSION = 0x02070300;

class World {
public:
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // Null when the version is not this layer's or another World exists.
    static World* Create(u32 version, IAllocator* allocator, IOutputStream* output);
    static void Release(World* world);
    // Allocation through the world's allocator (the system's when no world exists).
    static void* Alloc(size_t size);
    static void Free(void* p);

    bool SetParameter(u32 param, float value);
    float GetParameter(u32 param) const;

    Scene* CreateScene(const SceneDesc& desc);
    void ReleaseScene(Scene& scene);
    u32 GetSceneCount() const { return m_scene ? 1u : 0u; }
    Scene* GetScene() const { return m_scene; }

    // Separating-axis test of two oriented boxes; without the full test only the six face
    // axes are tried (boxes crossing edge to edge may then count as overlapping).
    static bool BoxesIntersect(const Box& a, const Box& b, bool fullTest);

    // Made with the world, so controllers can always be created.
    ControllerManager& GetControllerManager() { return m_controllers; }

    IOutputStream* GetOutput() const { return m_output; }
    // Reports a refusal of the layer through the output stream.
    void ReportError(int code, const char* message);

private:
    World() = default;
    ~World() = default;

    IAllocator* m_allocator = nullptr;
    IOutputStream* m_output = nullptr;
    Scene* m_scene = nullptr;
    ControllerManager m_controllers;
    float m_params[PARAM_COUNT] = {};
};

} // namespace zel::sdk
