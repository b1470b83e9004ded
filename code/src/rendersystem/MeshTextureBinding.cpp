/*
 * Fills the mesh renderer's texture table with small forwarding lambdas, so the renderer reaches
 * textures and render targets only through that table. SetMeshTextureOps copies it, so the local
 * may go; uninstalling stores an empty table.
 */
#include "rendersystem/MeshTextureBinding.h"

#include "rendersystem/MeshRendererOps.h"
#include "rendersystem/RenderTarget.h"
#include "rendersystem/Texture.h"

namespace zel::rend {

void InstallMeshTextureOps()
{
    MeshTextureOps ops;
    ops.addRef = [](Texture* texture) { texture->AddRef(); };
    ops.release = [](Texture* texture) { texture->Release(); };
    ops.copyBackBuffer = [](Texture* texture) { texture->CopyFromBackBuffer(); };
    ops.renderToTexStart = [](Texture* texture, bool withDepth, bool keepDepth) {
        RenderToTexStart(texture, withDepth, keepDepth);
    };
    ops.renderToTexFinish = [] { RenderToTexFinish(); };
    ops.unbindAllTextures = [] { UnbindAllTextures(); };
    SetMeshTextureOps(ops);
}

void UninstallMeshTextureOps()
{
    SetMeshTextureOps(MeshTextureOps{});
}

} // namespace zel::rend
