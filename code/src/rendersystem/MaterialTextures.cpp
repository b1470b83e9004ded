/*
 * Holds two global hooks, the material texture operations and the loading progress function; a
 * null progress function is replaced by a no-op, so reporting needs no check.
 */
#include "rendersystem/MaterialTextures.h"

namespace zel::rend {

namespace {

MaterialTextureOps s_ops;

void NoProgress(u32) {}

LoadingProgressFunction s_progress = NoProgress;

} // namespace

void SetMaterialTextureOps(const MaterialTextureOps& ops)
{
    s_ops = ops;
}

const MaterialTextureOps& GetMaterialTextureOps()
{
    return s_ops;
}

void SetLoadingProgressCallback(LoadingProgressFunction fn)
{
    s_progress = fn ? fn : NoProgress;
}

void ReportLoadingProgress(u32 amount)
{
    s_progress(amount);
}

} // namespace zel::rend
