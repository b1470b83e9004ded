// The application host's font and text step: creates and initialises the font manager
// with the files named by fnt_patternsFile and fnt_fontsFile, then the quad batch and the
// debug text; and takes them down again at shutdown. With a render device the quads are
// drawn through a DeviceQuadSink, uploaded and drawn once a frame by QuadBatch::Upload.
#pragma once

namespace zel::rend {

bool InitFontsAndText();
void ShutdownFontsAndText();

} // namespace zel::rend
