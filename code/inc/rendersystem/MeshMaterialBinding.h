// The material system's table for the mesh renderer (MeshRendererOps.h): instances
// choose their pattern's techniques by their pins and send their parameters to the
// technique's shader registers. The material manager installs it while it lives.
#pragma once

namespace zel::rend {

void InstallMeshMaterialOps();
// Back to the renderer's stand-in technique.
void UninstallMeshMaterialOps();

} // namespace zel::rend
