#pragma once
// The screenshot hook of the program (--screenshots <folder>): once the engine reports live zones
// (or after 40 s without them) it shows Inicio, Biblioteca, Dispositivos and Ajustes in the light
// and the dark theme at 1440x900 and 800x1000, saves each frame as
// <section>-<theme>-<width>x<height>.png. Then it asks for a server outage by creating the file
// <folder>/outage.request (whoever runs the server stops one zone and makes the server refuse
// the engine; scripts/demo does), waits until the engine reports the outage with a zone playing
// and one stopped (or 90 s), and saves Inicio in both themes at 1440x900 as
// sin-conexion-<theme>-1440x900.png. Last it closes the app the usual way (engine first).

#include <QList>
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
    // Taken only once the engine reports a server outage.
    bool outage = false;
  };
  void checkReady();
  void next();
  void capture();
  void stageOutage();
  void checkOutage();

  QQuickWindow* window_;
  MainApp* app_;
  EngineController* controller_;
  QString folder_;
  std::vector<Shot> shots_;
  size_t index_ = 0;
  bool started_ = false;
  bool outageStaged_ = false;
  QTimer deadline_;
  QTimer outageDeadline_;
  // Each waits on two areas of the controller: its connection and its zones.
  QList<QMetaObject::Connection> readyConnection_;
  QList<QMetaObject::Connection> outageConnection_;
};

}  // namespace lirato::desktop
