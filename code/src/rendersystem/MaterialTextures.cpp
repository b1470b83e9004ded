#include "rendersystem/MaterialTextures.h"

namespace zel::rend {

namespace {
MaterialTextureOps s_ops;
}

void SetMaterialTextureOps(const MaterialTextureOps& ops)
{
    s_ops = ops;
}

const MaterialTextureOps& GetMaterialTextureOps()
{
    return s_ops;
}

} // namespace zel::rend
