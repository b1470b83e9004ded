// The texture system's table for the mesh renderer (MeshRendererOps.h): references of
// recorded texture bindings, back-buffer copies, render to texture and unbinding. The
// device installs it with the texture pools and removes it after the textures are gone.
#pragma once

namespace zel::rend {

void InstallMeshTextureOps();
void UninstallMeshTextureOps();

} // namespace zel::rend
