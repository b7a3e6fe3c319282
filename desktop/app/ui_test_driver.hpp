#pragma once
// A test hook, off unless the environment variable LIRATO_UI_TEST_DRIVER is "1": the running app
// then reads one command per line on standard input and answers each with one JSON line on
// standard output. Commands find items by objectName and deliver real mouse and key events to the
// window, so everything from the control to the engine runs as it does for a user.
//
//   ping                          -> {"ok":true}
//   get <objectName> <property>   -> {"ok":true,"value":...}  (visible items only)
//   controller <property>         -> {"ok":true,"value":...}
//   click <objectName>            -> press and release at the item's centre
//   key <name> [count]            -> Up, Down, Left, Right, Return, Tab to the focused item
//   type <text>                   -> the text as key presses to the focused item
//   close                         -> asks the window to close, as its close button does

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace lirato::desktop {

class UiTestDriver : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("installed by the app when its environment asks for it")

 public:
  using QObject::QObject;
  // Starts reading commands when the environment enables the driver.
  static void installIfRequested();

 public slots:
  void handle(const QString& line);
};

}  // namespace lirato::desktop
