// The process bridge against real child processes: a scripted fake engine program that behaves
// well or badly on demand (see fake_engine.cpp).

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "services/engine_log_line.hpp"
#include "services/line_splitter.hpp"
#include "services/platform_engine_bridge_io.hpp"
#include "services/process_engine_bridge.hpp"
#include "test_support.hpp"

using namespace lirato::desktop;
using lirato::desktop::testing::finish;

namespace {

// Exact text the bridge gives when the engine program is absent; missingProgram expects it from
// start, inspect and configure alike.
const QString kMissing =
    QStringLiteral("No se encontró el motor junto a la aplicación. Instala el ejecutable de tu plataforma.");
// Text for engine output that is not the expected JSON shape: inspect returns it as an error (a
// JSON array), and the "lines" run carries it as the message of a "log" event for each bad
// standard-output line.
const QString kUnrecognised = QStringLiteral("Respuesta del motor no reconocida.");

// Points the bridge at the fake engine built with the tests. The one timeout bounds both requests
// and stopping, so a short value makes a hanging fake fail quickly on either path; the 15000 ms
// default leaves room for a slow process start.
ProcessEngineBridgeOptions fake(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
  ProcessEngineBridgeOptions o;
  o.enginePath = QStringLiteral(FAKE_ENGINE_PATH);
  o.requestTimeout = timeout;
  o.stopTimeout = timeout;
  return o;
}

// Reads the single argument of the i-th captured signal as a JSON object; the event signal carries
// the engine event as its first argument.
QJsonObject eventAt(const QSignalSpy& spy, qsizetype i) { return spy.at(i).at(0).toJsonObject(); }

// Reduces an event to "type:detail" so a sequence of events compares as a string list: the code
// when there is one (an exit with code 3 gives "exit:3"), otherwise the message ("log:uno").
QString describe(const QJsonObject& e) {
  return e.value("type").toString() + ":" +
         (e.contains("code") ? QString::number(e.value("code").toInt()) : e.value("message").toString());
}

}  // namespace

class BridgeTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function. The child process inherits the environment, so clearing these
  // keeps one test's mode, exit code or record file from reaching the engine started by the next
  // test.
  void init() {
    qunsetenv("FAKE_ENGINE_MODE");
    qunsetenv("FAKE_ENGINE_EXIT");
    qunsetenv("FAKE_ENGINE_RECORD");
  }

  void lineSplitting() {
    LineSplitter s;
    // The expected list shows that a CR ending one read and the LF opening the next count as a
    // single break ("uno" appears once, with no empty line after it), while a lone CR
    // ("tres\rcuatro") and the blank line between two LFs still each end a line.
    QList<QByteArray> lines = s.feed("uno\r");
    lines += s.feed("\ndos\n\ntres\rcuatro");  // the CR LF pair is cut between two reads
    // finish flushes "cuatro", which had no terminator when input ended.
    lines += s.finish();
    QCOMPARE(lines, QList<QByteArray>({"uno", "dos", "", "tres", "cuatro"}));
    // Well-formed UTF-8 decodes unchanged; value_or only supplies something to compare if decoding
    // were to fail.
    QCOMPARE(decodeUtf8Strict("canción").value_or(""), QStringLiteral("canción"));
    // A lone 0xF3 byte is not valid UTF-8, so strict decoding gives an empty optional instead of a
    // string.
    QVERIFY(!decodeUtf8Strict("canci\xf3n"));
    QVERIFY(!decodeUtf8Strict("\xe2\x82"));  // a sequence cut short
  }

  // Each row pairs a raw standard-error line with what engineLogMessage keeps, "-" meaning the
  // line is left out. A leading date and time is stripped, a bare "Error:" line passes as is, and
  // lines without a well-formed stamp are dropped.
  void engineLogLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("logged");  // "-": left out
    QTest::newRow("stamped") << "2026/01/05 10:00:00 Configuracion de audio rechazada (revision 3): x"
                             << "Configuracion de audio rechazada (revision 3): x";
    // Once the stamp is stripped nothing is left, so nothing is logged.
    QTest::newRow("stamp only") << "2026/01/05 10:00:00 "
                                << "-";
    QTest::newRow("final error") << "Error: no hay configuracion"
                                 << "Error: no hay configuracion";
    QTest::newRow("library noise") << "CRITICAL: SDL_TEST_DRIVER fallo"
                                   << "-";
    // The stamp must be all digits; one letter in the date makes the whole line unrecognised and
    // it is dropped.
    QTest::newRow("stamp-like but not digits") << "2026/01/0x 10:00:00 texto"
                                               << "-";
    QTest::newRow("time without date") << "10:00:00 texto"
                                       << "-";
    QTest::newRow("empty") << ""
                           << "-";
    // The engine's technical lines stay in its own log.
    QTest::newRow("asio activity") << "2026/01/05 10:00:00 ASIO activity: driver=\"X\" callback_calls=10"
                                   << "-";
    QTest::newRow("asio start-up") << "2026/01/05 10:00:00 Sample rate: 48000 Hz (input PCM 44100 Hz)"
                                   << "-";
    QTest::newRow("routing") << "2026/01/05 10:00:00 Zona \"salon\": mezcla compartida Oto"
                             << "-";
    QTest::newRow("retry narration") << "2026/01/05 10:00:00 No se pudo abrir sesión; se reintentará: x"
                                     << "-";
    // Unlike the other stamped ASIO lines, a stream failure reaches the app's log, stamp removed.
    QTest::newRow("asio failure") << "2026/01/05 10:00:00 ASIO stream failed: driver=\"X\" error=y"
                                  << "ASIO stream failed: driver=\"X\" error=y";
  }
  void engineLogLines() {
    QFETCH(QString, line);
    QFETCH(QString, logged);
    // A left-out line comes back as an empty optional, mapped to "-" to match the table.
    QCOMPARE(engineLogMessage(line).value_or(QStringLiteral("-")), logged);
  }

  void programBesideTheApp() {
    // enginePathBeside appends "/engine" to the given directory; a bridge built with default
    // options uses the application's own directory.
    QCOMPARE(enginePathBeside(QStringLiteral("/opt/lirato")), QStringLiteral("/opt/lirato/engine"));
    ProcessEngineBridge bridge;
    QCOMPARE(bridge.enginePath(), QCoreApplication::applicationDirPath() + QStringLiteral("/engine"));
  }

  // With a path that does not exist, each entry point fails with the same text, no process is left
  // running and no event is emitted.
  void missingProgram() {
    ProcessEngineBridgeOptions o;
    o.enginePath = QStringLiteral("/nonexistent/engine");
    ProcessEngineBridge bridge(o);
    QSignalSpy events(&bridge, &EngineBridge::event);
    auto started = bridge.start();
    auto inspected = bridge.inspect();
    auto configured = bridge.configure(EngineSettings{}, QStringLiteral("t"));
    QVERIFY(finish(started) && finish(inspected) && finish(configured));
    QCOMPARE(started.result().error(), kMissing);
    QCOMPARE(inspected.result().error(), kMissing);
    QCOMPARE(configured.result().error(), kMissing);
    QVERIFY(!bridge.isRunning());
    QCOMPARE(events.count(), 0);
  }

  // The mode column selects the fake's behaviour through FAKE_ENGINE_MODE. Only the "hang" row
  // gets 500 ms, so the timeout path ends quickly while the others keep 15000 ms and a slow start
  // cannot turn them into timeouts.
  void inspectFailures_data() {
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("timeoutMs");  // short only where the time limit is the point
    // A non-zero exit with an empty standard error gives a generic message carrying the code; with
    // "fail" the engine's own standard-error line becomes the error text instead.
    QTest::newRow("exit 3, nothing on stderr")
        << QByteArray("exit3") << QStringLiteral("El motor devolvió un error (3).") << 15000;
    QTest::newRow("engine's own error") << QByteArray("fail")
                                        << QStringLiteral("Error: la carpeta de datos no es accesible") << 15000;
    QTest::newRow("JSON array") << QByteArray("array") << kUnrecognised << 15000;
    QTest::newRow("never exits") << QByteArray("hang") << QStringLiteral("El motor no respondió a tiempo.") << 500;
  }
  void inspectFailures() {
    QFETCH(QByteArray, mode);
    QFETCH(QString, message);
    QFETCH(int, timeoutMs);
    // Set before the bridge starts the child, which inherits it when inspect launches the program.
    qputenv("FAKE_ENGINE_MODE", mode);
    ProcessEngineBridge bridge(fake(std::chrono::milliseconds(timeoutMs)));
    auto reply = bridge.inspect();
    QVERIFY(finish(reply));
    QVERIFY(!reply.result());
    QCOMPARE(reply.result().error(), message);
  }

  void inspectAndConfigure() {
    QTemporaryDir dir;
    const QString recordPath = dir.filePath("input");
    // FAKE_ENGINE_RECORD makes the fake write what it read on standard input to this file, so the
    // test can check the exact request the bridge sent.
    qputenv("FAKE_ENGINE_RECORD", recordPath.toUtf8());
    ProcessEngineBridge bridge(fake());
    auto info = bridge.inspect();
    QVERIFY(finish(info));
    QVERIFY(info.result());
    QCOMPARE(info.result()->value("protocol").toInt(), 1);
    QCOMPARE(info.result()->value("version").toString(), QStringLiteral("0.8.4"));

    EngineSettings s;
    // The spaces around the address show that configure trims the server before sending: the
    // recorded settings hold the bare address.
    s.server = QStringLiteral(" https://musica.example.com ");
    auto saved = bridge.configure(s, QStringLiteral("tok"));
    QVERIFY(finish(saved));
    QVERIFY(saved.result());
    QCOMPARE(saved.result()->value("saved").toBool(), true);
    // The engine read exactly one object with the two members.
    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QJsonObject input = QJsonDocument::fromJson(record.readAll()).object();
    // QJsonObject::keys is sorted, so this also proves no member beyond settings and token was
    // written.
    QCOMPARE(input.keys(), QStringList({"settings", "token"}));
    QCOMPARE(input.value("token").toString(), QStringLiteral("tok"));
    QCOMPARE(input.value("settings").toObject().value("server").toString(),
             QStringLiteral("https://musica.example.com"));
  }

  // Everything the engine wrote arrives in order, bad lines as one "log" each, and the process's
  // end as exactly one "exit" after all of it. Of standard error only the engine's own lines come
  // through, without the engine's date and time, and the final "Error:" line only once.
  void outputLinesThenOneExit() {
    // "lines" makes the fake write good and bad standard-output lines plus standard-error lines,
    // then exit with the code in FAKE_ENGINE_EXIT.
    qputenv("FAKE_ENGINE_MODE", "lines");
    qputenv("FAKE_ENGINE_EXIT", "3");
    ProcessEngineBridge bridge(fake());
    QSignalSpy events(&bridge, &EngineBridge::event);
    auto started = bridge.start();
    QVERIFY(finish(started));
    QVERIFY(started.result());
    // start settles once the process is up; the test then waits, up to 30 s, for the process to
    // end by itself.
    QVERIFY(QTest::qWaitFor([&] { return !bridge.isRunning(); }, 30000));

    QStringList stdoutEvents;
    QStringList stderrLines;
    for (qsizetype i = 0; i < events.count(); ++i) {
      const QJsonObject e = eventAt(events, i);
      const QString message = e.value("message").toString();
      // What the fake engine wrote on standard error, in whatever form it arrives.
      const bool fromStderr = message.contains("aviso") || message.contains("Error") || message.contains("CRITICAL") ||
                              message.startsWith("2026/");
      // Sorting by content is needed because the two pipes are read separately and their lines
      // interleave in no fixed order; only the order within each stream is asserted.
      if (fromStderr) {
        stderrLines << message;
      } else {
        stdoutEvents << describe(e);
      }
    }
    QCOMPARE(stderrLines, QStringList({"aviso del motor", "Error: el motor se detuvo"}));
    // The two bad lines become one log each, in place between the good ones, and the exit code 3
    // comes after every standard-output event.
    QCOMPARE(stdoutEvents,
             QStringList({"log:uno", "log:" + kUnrecognised, "log:" + kUnrecognised, "log:dos", "log:tres", "exit:3"}));
    // Checks the exit is last among all events, standard-error ones included, which the two split
    // lists cannot show.
    QCOMPARE(describe(eventAt(events, events.count() - 1)), QStringLiteral("exit:3"));

    // Nothing runs now: stop returns at once without an event, and requests are refused.
    auto stopped = bridge.stop();
    // With no process, stop's future is already finished and successful when it returns.
    QVERIFY(stopped.isFinished() && stopped.result());
    auto sent = bridge.sendPlayback(QJsonObject{{"request_id", "1"}});
    QCOMPARE(sent.result().error(), QStringLiteral("El motor no está iniciado."));
    // Every event was counted in one of the two lists, so neither the stop nor the refused send
    // emitted anything.
    QCOMPARE(events.count(), stdoutEvents.size() + stderrLines.size());
  }

  void requestsAndStop() {
    QTemporaryDir dir;
    const QString recordPath = dir.filePath("input");
    qputenv("FAKE_ENGINE_RECORD", recordPath.toUtf8());
    ProcessEngineBridge bridge(fake());
    QSignalSpy events(&bridge, &EngineBridge::event);
    QVERIFY(finish(bridge.start()));
    // A second start while the process runs is refused and launches nothing.
    auto again = bridge.start();
    QCOMPARE(again.result().error(), QStringLiteral("El motor ya está iniciado."));

    // Scans every event so far; an empty outcome matches any event of the given type. Reading
    // "outcome" through a non-object "result" gives an undefined value, so events without a result
    // never match a named outcome.
    const auto has = [&](const QString& type, const QString& outcome) {
      for (qsizetype i = 0; i < events.count(); ++i) {
        QJsonObject e = eventAt(events, i);
        if (e.value("type") == type && (outcome.isEmpty() || e.value("result")["outcome"] == outcome)) return true;
      }
      return false;
    };
    // Waits for the engine's first status report before sending, so the request reaches an engine
    // that is already reporting.
    QVERIFY(QTest::qWaitFor([&] { return has("status", {}); }, 30000));
    auto sent = bridge.sendPlayback(
        QJsonObject{{"request_id", "17-1"}, {"zone_id", "z1"}, {"config_revision", 7}, {"action", "play"}});
    QVERIFY(finish(sent) && sent.result());
    // The fake answers the request first with "pending" and then with "succeeded"; both must
    // appear among the events.
    QVERIFY(QTest::qWaitFor([&] { return has("command_result", "succeeded"); }, 30000));
    QVERIFY(has("command_result", "pending"));

    auto stopped = bridge.stop();
    QVERIFY(finish(stopped));
    QVERIFY(stopped.result());
    QVERIFY(!bridge.isRunning());
    // A stop the engine honours ends with exit code 0 as the last event.
    QCOMPARE(describe(eventAt(events, events.count() - 1)), QStringLiteral("exit:0"));
    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::ReadOnly));
    // The record holds one line per standard-input line: the playback request object, then "stop",
    // which shows stop is asked for by writing that line to the engine.
    const QList<QByteArray> lines = record.readAll().split('\n');
    QCOMPARE(QJsonDocument::fromJson(lines.value(0)).object().value("request_id").toString(), QStringLiteral("17-1"));
    QCOMPARE(lines.value(1), QByteArray("stop"));
  }

  void stopKillsAnEngineThatIgnoresIt() {
    qputenv("FAKE_ENGINE_MODE", "hang");
    // The "hang" fake ignores the stop line, so after the 300 ms stop timeout the bridge kills it;
    // stop then reports an error even though the process is gone.
    ProcessEngineBridge bridge(fake(std::chrono::milliseconds(300)));
    QSignalSpy events(&bridge, &EngineBridge::event);
    QVERIFY(finish(bridge.start()));
    auto stopped = bridge.stop();
    QVERIFY(finish(stopped));
    QCOMPARE(stopped.result().error(),
             QStringLiteral("El motor no respondió a la parada y fue cerrado. Revisa el registro."));
    QVERIFY(!bridge.isRunning());
    // The exit of the killed process is emitted before stop's future settles, which is why it is
    // already counted.
    QCOMPARE(events.count(), 1);  // the exit of the killed process, already emitted
    QCOMPARE(eventAt(events, 0).value("type").toString(), QStringLiteral("exit"));
    // A killed process does not report code 0.
    QVERIFY(eventAt(events, 0).value("code").toInt() != 0);
  }

  void noEventsAfterDispose() {
    qputenv("FAKE_ENGINE_MODE", "lines");
    ProcessEngineBridge bridge(fake());
    QSignalSpy events(&bridge, &EngineBridge::event);
    // After dispose, whatever a later start does with the "lines" fake, none of its output or its
    // exit reaches the event signal.
    auto disposed = bridge.dispose();
    QVERIFY(finish(disposed) && disposed.result());
    auto started = bridge.start();
    QVERIFY(finish(started));
    QVERIFY(QTest::qWaitFor([&] { return !bridge.isRunning(); }, 30000));
    QCOMPARE(events.count(), 0);
  }
};

// Console-only test main: the bridge needs Qt's event loop for process I/O, but no widgets.
QTEST_GUILESS_MAIN(BridgeTest)
#include "bridge_test.moc"
