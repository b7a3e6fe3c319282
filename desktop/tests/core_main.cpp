// Runs every test class of the desktop core in one program.

#include <QGuiApplication>
#include <QTest>

// Each runner gets the same argc and argv, so any QTest options on the command line reach every
// test class.
int runModelsTests(int argc, char** argv);
int runControllerTests(int argc, char** argv);
int runViewStateTests(int argc, char** argv);
int runAppearanceTests(int argc, char** argv);
int runUnattendedTests(int argc, char** argv);
int runTypefaceTests(int argc, char** argv);

int main(int argc, char** argv) {
  // The application object is created before any runner and lives until main returns, so every
  // test class runs under it.
  QGuiApplication app(argc, argv);
  int failed = 0;
  failed += runModelsTests(argc, argv);
  failed += runControllerTests(argc, argv);
  failed += runViewStateTests(argc, argv);
  failed += runAppearanceTests(argc, argv);
  failed += runUnattendedTests(argc, argv);
  failed += runTypefaceTests(argc, argv);
  // Exits with 0 only when the runners' results add up to zero, and with 1 otherwise.
  return failed == 0 ? 0 : 1;
}
