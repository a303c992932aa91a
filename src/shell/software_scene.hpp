#pragma once
// How the window is drawn on a machine without a graphics card.

namespace quillmoor::shell {

// Where OpenGL is only emulated on the CPU (llvmpipe and the like, as under Xvfb), every frame
// of the page costs tens of milliseconds of emulated compositing; the software scene graph
// paints the same frames for a fraction of that. Chooses it then, unless QT_QUICK_BACKEND
// says otherwise. Call after the QApplication is created and before the first window.
void draw_in_software_without_gpu();

}  // namespace quillmoor::shell
