#pragma once
// Which of Qt Quick's renderers draws the window. Where the machine draws in software anyway (no
// GPU driver, a remote-desktop session, Windows' basic display mode, Mesa's llvmpipe), Qt's own
// software renderer costs a small part of an emulated GPU: it repaints only the rectangles that
// changed, where an emulated GPU redraws the whole window for every change (the player's clock
// alone, once a second, cost tens of milliseconds of CPU a frame at 1440x900), and it loads no
// shader compiler. It draws no shader effects, so the screens show their flat variant there.

#include <QString>

namespace lirato::desktop {

enum class SceneGraph { Default, Software };

struct GraphicsFacts {
  QString quickBackend;       // QT_QUICK_BACKEND as set: Qt follows it on its own
  QString rhiBackend;         // QSG_RHI_BACKEND as set: somebody chose a graphics API
  QString liratoGraphics;     // LIRATO_GRAPHICS: "software" or "hardware" decides outright
  bool softwareOnly = false;  // the platform has no graphics hardware to draw with
};

SceneGraph chooseSceneGraph(const GraphicsFacts& facts);

// The facts of this process: its environment and what the platform reports.
GraphicsFacts currentGraphicsFacts();

}  // namespace lirato::desktop
