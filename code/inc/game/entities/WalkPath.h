// A line of points that something walks or drives along, as the libraries that do not
// link the vehicles see a level's path: its point count and their positions. The path
// class implements it next to its entity base, and walkers find it with dynamic_cast:
//
//     if (auto* path = dynamic_cast<IWalkPath*>(container->FindEntityByName("patrol")))
//         for (int i = 0; i < path->GetNumPoints(); ++i)
//             Visit(path->GetPointPos(i));
#pragma once

#include "kernel/MathVec3.h"

namespace zel::ai {

class IWalkPath {
public:
    virtual ~IWalkPath() = default;
    virtual int GetNumPoints() const = 0;
    // The zero vector for an index outside [0, GetNumPoints()).
    virtual Vec3 GetPointPos(int index) const = 0;
};

} // namespace zel::ai
