/*
 * Creates a throwaway OpenGL context to read the driver's renderer name, and switches Qt Quick to
 * its software backend when the name points to a CPU rasteriser or no context can be had.
 */
#include "shell/software_scene.hpp"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

namespace quillmoor::shell {
namespace {

bool opengl_is_emulated() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return true;
  // The driver owns this string, so it is copied before the context is released; a null result
  // becomes an empty name, which counts as emulated.
  const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
  context.doneCurrent();
  return name.isEmpty() || name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast") ||
         name.contains("software");
}

}  // namespace

void draw_in_software_without_gpu() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
  if (opengl_is_emulated()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace quillmoor::shell
