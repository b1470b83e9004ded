// Named camera placements relative to a followed entity: where the camera sits (Dist)
// and the point it looks at (Focus), both in the entity's frame. Loaded once from an XML
// document:
//
//     <RelativeCameras>
//         <Camera Name="fps9" Dist="0 1.2 0.4" Focus="0 1.1 5"/>
//     </RelativeCameras>
//
// Names are compared byte for byte: "Fps9" and "fps9" are two presets.
#pragma once

#include <map>
#include <string>

#include "kernel/MathVec3.h"

namespace zel {

class XmlFileNode;

struct RelativeCamera {
    Vec3 dist;
    Vec3 focus; // (0, 0, 0) when the file names none: the entity's origin
};

class RelativeCameraContainer {
public:
    // Replaces the presets with the file's. A missing or unreadable file, or one without
    // "RelativeCameras", leaves the container empty. A "Camera" without "Name" or
    // without a full "Dist" vector, or with a "Focus" of fewer than three numbers, is
    // skipped with an ERROR; a repeated name is logged and the first one stays.
    void Load(const char* fileName);
    // The same from a document in memory; messageName names it in messages.
    void LoadFromMemory(const void* data, u32 size, const char* messageName);
    void Clear();
    // The preset of exactly that name, or null.
    const RelativeCamera* Find(const char* name) const;
    u32 GetCount() const { return static_cast<u32>(m_presets.size()); }

private:
    void LoadNode(const XmlFileNode& root, const char* messageName);

    std::map<std::string, RelativeCamera> m_presets;
};

} // namespace zel
