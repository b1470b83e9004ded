// Immediate-mode drawing of debug and helper shapes for the whole program: lines, line
// strips, points, triangles, arrows, circles, wire and solid spheres, boxes, cylinders,
// view frusta, axes and screen rectangles. A call made while a frame is built draws
// nothing: it records one render command of type 20 (a subtype 0..31 and three words)
// in the mesh renderer's list, with its data in the helper's parameter slots or line
// store. When the frame is drawn the command comes back to Execute, which draws it with
// a prebuilt unit mesh, the frame's uploaded line store or the caller's arrays copied
// into a scratch geometry, through the instances of "misc\common3d" (world shapes),
// "misc\common2d" (screen lines) and "misc\rect2d" (screen rectangles):
//
//     HelperDraw::Create();                              // after the device
//     HelperDraw::Line(a, b, 0xFFFF0000);                // any time while recording
//     MeshRenderer::SubmitFrame();                       // uploads the store, then draws
//
// The line store holds 4096 entries a frame; a shape that does not fit is dropped (or
// recorded as a command that does nothing). Reference forms (LineStripRef, LinesRef,
// PointsRef, Triangles) keep the caller's pointers: the arrays must stay valid and
// unchanged until the frame has been drawn. Recording runs on the main thread, Execute
// on the thread that draws.
#pragma once

#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"

namespace zel::rend {

class Geometry;
class MaterialInst;
class Texture;
struct RenderCommand;

constexpr u32 HELPER_STORE_SIZE = 4096;
constexpr u32 HELPER_SCRATCH_VERTICES = 16384;
constexpr u32 HELPER_SUBTYPE_COUNT = 32;
constexpr u32 HELPER_NO_PARAMS = 0xFFFFFFFFu;

// One line-store entry: the layout of vertex format "XC".
struct HelperVertex {
    float x, y, z;
    u32 colour; // A8R8G8B8
};

enum HelperMesh : u32 {
    HELPER_MESH_RING_SPHERE = 0,
    HELPER_MESH_THREE_CIRCLES,
    HELPER_MESH_WIRE_BOX,
    HELPER_MESH_WIRE_CYLINDER,
    HELPER_MESH_CIRCLE,
    HELPER_MESH_ARROW,
    HELPER_MESH_ARROW_BUNDLE,
    HELPER_MESH_AXES,
    HELPER_MESH_QUAD,
    HELPER_MESH_SOLID_SPHERE,
    HELPER_MESH_SOLID_BOX,
    HELPER_MESH_COUNT,
};

enum HelperInstance : u32 {
    HELPER_COMMON3D = 0,
    HELPER_COMMON2D = 1,
    HELPER_RECT2D = 2,
    HELPER_INSTANCE_COUNT = 3,
};

// What every executor hands to the draw: tests replace it to see what would be drawn.
using HelperDrawFunction = void (*)(Geometry* geometry, MaterialInst* inst, u32 first, u32 count, u32 type);

class HelperDraw {
public:
    // Made after the device (a second call does nothing); false when the geometries
    // could not be made. The instances are made once the material manager has loaded
    // its patterns (at the latest by the first Upload after that); a helper pattern that
    // is missing leaves its instance out: its shapes are not drawn.
    static bool Create();
    static void Destroy();
    static HelperDraw* Get();

    // Once per frame before the lists swap: the store into its geometry, the recorded
    // parameter slots handed to the executor.
    static void Upload();
    // One command of type 20.
    static void Execute(const RenderCommand& command);
    // The unit quad with the caller's instance, drawn at once.
    static void Quad(MaterialInst* inst);
    // The unit quad (XT1, positions 0..1) for callers that record their own draw
    // commands; null before Create.
    static Geometry* GetQuadGeometry();

    // Parameter slots (four 32-bit words each) for records of other subsystems.
    static u32 AllocParams(u32 n);
    static float* GetParams(u32 index);

    // World space.
    static void Line(const Vec3& from, const Vec3& to, u32 colour);
    // points: 3 floats each, stride bytes apart.
    static void LineStrip(const float* points, u32 count, u32 stride, u32 colour);
    static void LineStripRef(const float* points, u32 count, u32 stride, u32 colour);
    // positions: one record per line, positionStride bytes apart, its second point 12
    // bytes after the first (the physics world's line records); colours: one per line
    // (null: white).
    static void Lines(const float* positions, const u32* colours, u32 count, u32 positionStride, u32 colourStride,
                      const Matrix4& transform);
    static void LinesRef(const float* positions, const u32* colours, u32 count, u32 positionStride,
                         u32 colourStride, const Matrix4& transform);
    static void Points(const float* positions, const u32* colours, u32 count, float pointSize, u32 positionStride,
                       u32 colourStride, const Matrix4& transform);
    static void PointsRef(const float* positions, const u32* colours, u32 count, float pointSize,
                          u32 positionStride, u32 colourStride, const Matrix4& transform);
    // triangles: count records of 40 bytes (three points); colours read 40 bytes apart.
    static void Triangles(const void* triangles, const void* colours, u32 count, const Matrix4& transform);
    static void Arrow(const Vec3& from, const Vec3& to, u32 colour);
    static void ArrowBundle(const Vec3& from, const Vec3& to, u32 colour);
    static void Circle(const Vec3& centre, const Vec3& axis, float radius, u32 colour);
    static void Sphere(const Vec3& centre, float radius, u32 colour);
    static void SphereTransformed(const Matrix4& transform, u32 colour);
    static void SphereCircles(const Vec3& centre, float radius, u32 colour);
    static void Cylinder(float radius, float height, const Matrix4& transform);
    static void Box(const Vec3& min, const Vec3& max, const Matrix4& transform, u32 colour);
    static void OrientedBox(const Vec3& min, const Vec3& max, const Vec3& position, const Quaternion& rotation,
                            u32 colour);
    // Corners 0-3 on the near plane, 4-7 the same corners on the far plane.
    static void Frustum(const Vec3* corners, u32 colour);
    // fov: vertical, radians; square frustum along the transform's +Z axis.
    static void FrustumFromParams(const Matrix4& transform, const Vec3& position, float fov, float nearPlane,
                                  float farPlane, u32 colour);
    static void Axes(const Matrix4& matrix);
    static void AxesAt(const Quaternion& rotation, const Vec3& position);
    static void SolidSphere(const Vec3& centre, float radius, u32 colour);
    static void SolidBox(const Vec3& min, const Vec3& max, const Matrix4& transform, u32 colour, float alpha);
    static void TexturedBox(const Vec3& min, const Vec3& max, const Matrix4& transform, Texture* texture,
                            float alpha, float repeat);

    // Screen space (pixels).
    static void Line2D(float x0, float y0, float x1, float y1, u32 colour, bool pixels);
    // points: x, y pairs.
    static void Lines2D(const float* points, u32 count, u32 colour);
    static void TexturedRect2D(float left, float top, float right, float bottom, Texture* texture, float alpha);
    static void Rect2D(float left, float top, float right, float bottom, u32 colour, bool pixels, float alpha);
    static void GradientRect2D(float left, float top, float right, float bottom);

    // The matrix of an arrow from `from` to `to` (the meshes are 100 long along +Y).
    static Matrix4 ArrowMatrix(const Vec3& from, const Vec3& to);

    // Inspection.
    u32 GetStoreCount() const { return m_storeCount; }
    const HelperVertex* GetStore() const { return m_store; }
    Geometry* GetMesh(u32 mesh) const { return mesh < HELPER_MESH_COUNT ? m_meshes[mesh] : nullptr; }
    Geometry* GetStoreGeometry() const { return m_storeGeometry; }
    Geometry* GetScratchGeometry() const { return m_scratch; }
    MaterialInst* GetInstance(u32 which) const { return which < HELPER_INSTANCE_COUNT ? m_instances[which] : nullptr; }
    // Null puts the mesh renderer's draw back.
    static void SetDrawFunction(HelperDrawFunction draw);

    HelperDraw(const HelperDraw&) = delete;
    HelperDraw& operator=(const HelperDraw&) = delete;

private:
    HelperDraw() = default;
    ~HelperDraw();
    bool Init();
    // The three instances, once the material manager has loaded its patterns.
    void MakeInstances();
    HelperVertex* ReserveStore(u32 n, u32 limit);
    // A reference on a recorded command's texture, held with the recording side until
    // that side is recorded again (its list was drawn or dropped) or the helper ends;
    // false when there is no room (nothing is held then).
    bool HoldTexture(Texture* texture);
    void ReleaseHeldTextures(u32 side);
    void ExecuteCommand(const RenderCommand& c);
    const float* Slots(u32 first, u32 n) const;

    HelperVertex* m_store = nullptr;
    u32 m_storeCount = 0;
    Geometry* m_storeGeometry = nullptr;
    Geometry* m_scratch = nullptr;
    Geometry* m_meshes[HELPER_MESH_COUNT] = {};
    MaterialInst* m_instances[HELPER_INSTANCE_COUNT] = {};
    bool m_instancesTried = false;
    // Per instance, the common parameters already reported missing.
    u64 m_missingLogged[HELPER_INSTANCE_COUNT] = {};
    // Recording and executing parameter slots, exchanged by Upload.
    float* m_params[2] = {};
    u32 m_paramCount[2] = {};
    u32 m_paramCapacity[2] = {};
    u32 m_recording = 0;
    Texture** m_held[2] = {};
    u32 m_heldCount[2] = {};
    u32 m_heldCapacity[2] = {};
    Matrix4 m_matrix; // the matrix an executor built for the draw
    float m_rows[4][4] = {};

    friend struct HelperExec;
};

} // namespace zel::rend
