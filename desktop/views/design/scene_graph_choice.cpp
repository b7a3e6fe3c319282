#include "views/design/scene_graph_choice.hpp"

#include <QtGlobal>

#include "services/graphics_adapter.hpp"

namespace lirato::desktop {

SceneGraph chooseSceneGraph(const GraphicsFacts& facts) {
  const QString forced = facts.liratoGraphics.trimmed().toLower();
  if (forced == QStringLiteral("software")) return SceneGraph::Software;
  if (forced == QStringLiteral("hardware")) return SceneGraph::Default;
  // An explicit choice of renderer or graphics API is somebody's decision; Qt follows it.
  if (!facts.quickBackend.trimmed().isEmpty() || !facts.rhiBackend.trimmed().isEmpty()) return SceneGraph::Default;
  return facts.softwareOnly ? SceneGraph::Software : SceneGraph::Default;
}

GraphicsFacts currentGraphicsFacts() {
  GraphicsFacts f;
  f.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
  f.rhiBackend = qEnvironmentVariable("QSG_RHI_BACKEND");
  f.liratoGraphics = qEnvironmentVariable("LIRATO_GRAPHICS");
  // The probe is only asked when the environment leaves the choice open.
  if (f.quickBackend.isEmpty() && f.rhiBackend.isEmpty() && f.liratoGraphics.isEmpty()) {
    f.softwareOnly = onlySoftwareGraphics();
  }
  return f;
}

}  // namespace lirato::desktop
