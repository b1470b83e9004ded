// The application host's font and text step: creates and initialises the font manager
// with the files named by fnt_patternsFile and fnt_fontsFile, then the quad batch and the
// debug text, each drawing with its own instance of the material "misc\UI"; and takes them
// down again at shutdown, before the renderer. With a render device the quads are
// recorded as mesh-renderer commands over the batch geometry (MeshQuadSink), uploaded
// once a frame by QuadBatch::Upload.
#pragma once

namespace zel::rend {

class MaterialInst;

bool InitFontsAndText();
void ShutdownFontsAndText();

// A new instance of the material pattern "misc\UI" with one reference; null without the
// material manager.
MaterialInst* CreateUiMaterialInst();

} // namespace zel::rend
