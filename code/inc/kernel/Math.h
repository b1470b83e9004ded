// The shared math of the engine: scalar helpers, Vec3, Quaternion, Matrix4, Aabb and
// Plane, packed colours. Include this header, or one of the Math*.h parts it gathers.
#pragma once

#include "kernel/MathAabb.h"
#include "kernel/MathColor.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "kernel/MathScalar.h"
#include "kernel/MathVec3.h"
