// The collector of a scene's debug geometry: the library draws lines, triangles and
// contact points into the scene's record arrays.
#pragma once

#include <algorithm>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

// Turns the library's debug-draw callbacks into plain records with packed colours. The collector
// holds only a reference to the scene's native part and appends to its arrays, so that object must
// outlive it. Nothing is emptied here, so whoever starts a new drawing pass has to clear the
// arrays first.
inline u32 ToArgb(const btVector3& c)
{
    // Clamping keeps each channel within a byte, so it cannot spill into its neighbour; adding 0.5
    // rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    auto channel = [](float v) { return u32(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f); };
    return 0xFF000000u | channel(c.x()) << 16 | channel(c.y()) << 8 | channel(c.z());
}

class DebugCollector : public btIDebugDraw {
public:
    explicit DebugCollector(SceneNative& n) : m_n(n) {}
    void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override
    {
        m_n.debugLines.push_back({FromBt(from), FromBt(to), ToArgb(color)});
    }
    void drawTriangle(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& color,
                      btScalar) override
    {
        m_n.debugTriangles.push_back({FromBt(a), FromBt(b), FromBt(c), ToArgb(color)});
    }
    void drawContactPoint(const btVector3& p, const btVector3&, btScalar, int, const btVector3& color) override
    {
        m_n.debugPoints.push_back({FromBt(p), ToArgb(color)});
    }
    void reportErrorWarning(const char*) override {}
    void draw3dText(const btVector3&, const char*) override {}
    void setDebugMode(int mode) override { m_mode = mode; }
    int getDebugMode() const override { return m_mode; }

private:
    SceneNative& m_n;
    int m_mode = 0;
};

} // namespace zel::sdk
