// Appearance: theme persistence (the preferences folder, reading and writing appearance.json, the
// order of writes when the toggle is clicked quickly) and the choice of Qt Quick's renderer.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "test_support.hpp"
#include "views/design/appearance_storage_io.hpp"
#include "views/design/scene_graph_choice.hpp"
#include "views/design/ui_appearance.hpp"

using namespace lirato::desktop;
using lirato::desktop::testing::finish;

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is kept only when the variable was set, even if empty. A variable that was
  // absent before is therefore unset again at the end, not left as an empty string. A nullopt
  // value unsets the variable for the scope.
  ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    value ? qputenv(name, *value) : qunsetenv(name);
  }
  // Restores exactly the state found at construction: the old text when there was one, otherwise
  // no variable at all.
  ~ScopedEnv() { old_ ? qputenv(name_, *old_) : qunsetenv(name_); }

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

// Creates the parent folders first, so a path such as "<tmp>/Lirato/appearance.json" works in an
// empty temporary directory. A failed open fails the test but returns only from this helper.
void writeText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// A file that cannot be opened reads as an empty array, so it compares unequal to any expected
// content.
QByteArray readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A store whose writes finish only when the test says so, to see the order in which they start.
class HeldStore final : public AppearanceStore {
 public:
  // Each value passed to write, in call order; its index matches the completer in writes.
  QStringList started;
  QList<std::shared_ptr<Completer<Status>>> writes;

  // Reports no stored theme, so initialize keeps its default mode, which is dark.
  QFuture<Outcome<std::optional<QString>>> read() override {
    return ready(Outcome<std::optional<QString>>(std::nullopt));
  }
  // The returned future stays pending until the test completes writes[i], which lets the test see
  // whether a later write starts before an earlier one ends.
  QFuture<Status> write(const QString& value) override {
    started << value;
    writes << std::make_shared<Completer<Status>>();
    return writes.last()->future();
  }
};

}  // namespace

class AppearanceTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt's software renderer where the machine draws in software anyway; an explicit choice in the
  // environment always wins over what the platform reports.
  void sceneGraphFollowsTheGraphicsAtHand() {
    struct Case {
      const char* name;
      GraphicsFacts facts;
      SceneGraph expected;
    };
    // The facts are given by position. The first field names Qt's renderer, the second a graphics
    // API, the third a forced word, and the last says whether the machine draws in software. "
    // Hardware " still wins over software drawing, so the word is trimmed and its case ignored.
    // "fast" is ignored, so the software flag decides.
    const Case cases[] = {
        {"graphics hardware", {{}, {}, {}, false}, SceneGraph::Default},
        {"software only", {{}, {}, {}, true}, SceneGraph::Software},
        {"forced software over hardware", {{}, {}, QStringLiteral("software"), false}, SceneGraph::Software},
        {"forced hardware over software", {{}, {}, QStringLiteral(" Hardware "), true}, SceneGraph::Default},
        {"a graphics API was chosen", {{}, QStringLiteral("opengl"), {}, true}, SceneGraph::Default},
        {"Qt's renderer was chosen", {QStringLiteral("software"), {}, {}, true}, SceneGraph::Default},
        {"an unknown word decides nothing", {{}, {}, QStringLiteral("fast"), true}, SceneGraph::Software},
    };
    // The case name is the failure message, so a failing row is named.
    for (const Case& c : cases) QVERIFY2(chooseSceneGraph(c.facts) == c.expected, c.name);
  }

  // XDG_CONFIG_HOME plus "/Lirato" comes first, then HOME plus "/.config/Lirato". When neither
  // gives a folder, the result is an error with the Spanish text below.
  void preferencesFolderFromEnvironment() {
    const QString failed = QStringLiteral("No se encuentra la carpeta de preferencias del usuario.");
    {
      ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray("/srv/conf"));
      ScopedEnv home("HOME", QByteArray("/home/ana"));
      QCOMPARE(preferencesFolder().value_or(""), QStringLiteral("/srv/conf/Lirato"));
    }
    {
      ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
      ScopedEnv home("HOME", QByteArray("/home/ana"));
      QCOMPARE(preferencesFolder().value_or(""), QStringLiteral("/home/ana/.config/Lirato"));
    }
    {
      // Set but empty is not looked past, even with the fallback available.
      ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray(""));
      ScopedEnv home("HOME", QByteArray("/home/ana"));
      QCOMPARE(preferencesFolder().error(), failed);
      UiAppearance appearance;
      // initialize surfaces the same error as preferencesFolder instead of falling back to HOME.
      auto started = appearance.initialize();
      QVERIFY(finish(started));
      QCOMPARE(started.result().error(), failed);
    }
    {
      ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
      ScopedEnv home("HOME", std::nullopt);
      QCOMPARE(preferencesFolder().error(), failed);
    }
  }

  // Only the exact text "light" turns the theme light. Capitals, an array, text that is not JSON
  // and a misspelled member all fall back to dark.
  void storedThemeAtStart_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("dark");
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("light") << QByteArray(R"({"theme":"light"})") << false;
    QTest::newRow("dark") << QByteArray(R"({"theme":"dark"})") << true;
    QTest::newRow("capitals") << QByteArray(R"({"theme":"LIGHT"})") << true;
    QTest::newRow("array") << QByteArray(R"(["light"])") << true;
    QTest::newRow("not JSON") << QByteArray("light") << true;
    QTest::newRow("no member") << QByteArray(R"({"tema":"light"})") << true;
  }
  void storedThemeAtStart() {
    QFETCH(QByteArray, file);
    QFETCH(bool, dark);
    QTemporaryDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().toUtf8());
    // The "no file" row carries a null array, unlike an empty one, so nothing is written for it.
    if (!file.isNull()) writeText(dir.filePath("Lirato/appearance.json"), file);
    UiAppearance appearance;
    auto started = appearance.initialize();
    QVERIFY(finish(started));
    // Even a damaged file lets initialize succeed; only the mode falls back.
    QVERIFY(started.result());
    QCOMPARE(appearance.dark(), dark);
  }

  void toggleWritesTheFile() {
    QTemporaryDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.filePath("deep/er").toUtf8());  // parents are created
    UiAppearance appearance;
    QVERIFY(finish(appearance.initialize()));
    QSignalSpy changed(&appearance, &UiAppearance::modeChanged);
    // Starting from dark, the three toggles give light, dark and light. The file must end as
    // "light" once the third write has finished.
    auto first = appearance.toggle();
    QCOMPARE(changed.count(), 1);  // the mode switches before the write is done
    QVERIFY(!appearance.dark());
    appearance.toggle();
    auto third = appearance.toggle();
    QVERIFY(finish(first) && finish(third));
    QVERIFY(third.result());
    const QString file = dir.filePath("deep/er/Lirato/appearance.json");
    QCOMPARE(QJsonDocument::fromJson(readText(file)).object().value("theme").toString(), QStringLiteral("light"));
    // The temporary file used for the replace must be gone after a successful write.
    QVERIFY(!QFile::exists(file + ".tmp"));

    // A fresh instance reading the same folder proves the value persisted.
    UiAppearance next;
    QVERIFY(finish(next.initialize()));
    QVERIFY(!next.dark());
  }

  // Quick clicks write one at a time in click order, and a failed write does not block the next.
  void writesAreSerialised() {
    auto store = std::make_shared<HeldStore>();
    UiAppearance appearance;
    QVERIFY(finish(appearance.initialize(store)));
    auto a = appearance.toggle();
    auto b = appearance.toggle();
    auto c = appearance.toggle();
    // While the first write is pending, the second and third have not started.
    QCOMPARE(store->started, QStringList({"light"}));
    store->writes[0]->complete(failure(QStringLiteral("disco lleno")));
    QVERIFY(finish(a));
    QCOMPARE(a.result().error(), QStringLiteral("disco lleno"));
    // The next write starts only after the previous one completes, and not in the same call, so
    // the test waits for it.
    QVERIFY(QTest::qWaitFor([&] { return store->started.size() == 2; }, 30000));
    QCOMPARE(store->started, QStringList({"light", "dark"}));
    store->writes[1]->complete({});
    QVERIFY(QTest::qWaitFor([&] { return store->started.size() == 3; }, 30000));
    QCOMPARE(store->started, QStringList({"light", "dark", "light"}));
    store->writes[2]->complete({});
    QVERIFY(finish(b) && finish(c) && b.result() && c.result());
    QVERIFY(!appearance.dark());
  }

  void toggleBeforeInitializeWritesNothing() {
    UiAppearance appearance;
    auto done = appearance.toggle();
    // Without a store the toggle finishes at once with success; the mode still switches to light.
    QVERIFY(done.isFinished() && done.result());
    QVERIFY(!appearance.dark());
  }

  void failedWriteKeepsTheNewMode() {
    QTemporaryDir dir;
    // A plain file where the folder should be makes the write fail, but the mode stays light.
    writeText(dir.filePath("Lirato"), "a file where the folder should be");
    auto store = std::make_shared<AppearanceStorage>(dir.filePath("Lirato"));
    UiAppearance appearance;
    QVERIFY(finish(appearance.initialize(store)));
    auto written = appearance.toggle();
    QVERIFY(finish(written));
    QVERIFY(!written.result());
    QVERIFY(!appearance.dark());
  }

  // A crash after the temporary file was written and before it was moved into place leaves the
  // previous file as it was; the next write replaces the leftover.
  void interruptedWriteKeepsTheOldFile() {
    QTemporaryDir dir;
    AppearanceStorage storage(dir.filePath("Lirato"));
    auto first = storage.write(QStringLiteral("light"));
    QVERIFY(finish(first) && first.result());
    writeText(storage.filePath() + ".tmp", "{\"theme\":\"da");  // what the crash left behind
    auto stored = storage.read();
    QVERIFY(finish(stored));
    // Two value_or calls unwrap the read's outcome and then the optional; any failure compares as
    // "".
    QCOMPARE(stored.result().value_or(std::nullopt).value_or(""), QStringLiteral("light"));
    auto second = storage.write(QStringLiteral("dark"));
    QVERIFY(finish(second) && second.result());
    QCOMPARE(readText(storage.filePath()), QByteArray(R"({"theme":"dark"})"));
    QVERIFY(!QFile::exists(storage.filePath() + ".tmp"));
  }
};

// Runs every slot of AppearanceTest with the given command line and returns QTest::qExec's result,
// zero when all pass.
int runAppearanceTests(int argc, char** argv) {
  AppearanceTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "appearance_test.moc"
