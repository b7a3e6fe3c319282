#pragma once
// The screenshot hook of the program (--screenshots <folder>): once the engine reports live zones
// (or after 40 s without them) it shows Inicio, Biblioteca, Dispositivos and Ajustes in the light
// and the dark theme at 1440x900 and 800x1000, saves each frame as
// <section>-<theme>-<width>x<height>.png, and then closes the app the usual way (engine first).

#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

class QQuickWindow;

namespace lirato::desktop {

class MainApp;
class EngineController;

class ScreenshotRunner : public QObject {
  Q_OBJECT

 public:
  ScreenshotRunner(QQuickWindow* window, MainApp* app, EngineController* controller, QString folder);
  void begin();

 private:
  struct Shot {
    int section;
    QString sectionName;
    bool dark;
    int width;
    int height;
  };
  void checkReady();
  void next();
  void capture();

  QQuickWindow* window_;
  MainApp* app_;
  EngineController* controller_;
  QString folder_;
  std::vector<Shot> shots_;
  size_t index_ = 0;
  bool started_ = false;
  QTimer deadline_;
  QMetaObject::Connection readyConnection_;
};

}  // namespace lirato::desktop
