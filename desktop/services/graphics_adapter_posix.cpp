#include <QDir>
#include <QtGlobal>

#include "services/graphics_adapter.hpp"

namespace lirato::desktop {

// Mesa draws through a GPU only by a render node of the kernel's DRM; without one (a server, a
// container, a virtual display) every frame is rasterised by the processor. Mesa's own switch to
// software counts the same.
bool onlySoftwareGraphics() {
  if (qEnvironmentVariableIntValue("LIBGL_ALWAYS_SOFTWARE") != 0) return true;
  const QDir dri(QStringLiteral("/dev/dri"));
  return dri.entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}

}  // namespace lirato::desktop
