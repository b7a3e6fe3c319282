// Settings validation and JSON, the request catalogue and request lines, zone statuses and the
// activity log's rows.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "integrations/engine_api/engine_api_request.hpp"
#include "models/activity_model.hpp"
#include "models/engine_settings.hpp"
#include "models/engine_status.hpp"
#include "models/engine_wording.hpp"
#include "models/output_failure.hpp"
#include "test_support.hpp"

using namespace lirato::desktop;
using lirato::desktop::testing::json;

class ModelsTest : public QObject {
  Q_OBJECT

 private slots:
  void settingsValidation_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("buffer");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("message");
    const QString url = QStringLiteral("Ingresa una dirección HTTPS sin credenciales ni parámetros.");
    const QString ok;
    const QString https = QStringLiteral("https://musica.example.com");
    QTest::newRow("plain http") << "http://musica.example.com"
                                << "oto"
                                << "" << 0 << 0 << 0 << url;
    QTest::newRow("user info") << "https://ana:clave@musica.example.com"
                               << "oto"
                               << "" << 0 << 0 << 0 << url;
    QTest::newRow("query") << "https://musica.example.com/?a=1"
                           << "oto"
                           << "" << 0 << 0 << 0 << url;
    QTest::newRow("fragment") << "https://musica.example.com/#x"
                              << "oto"
                              << "" << 0 << 0 << 0 << url;
    QTest::newRow("empty server") << ""
                                  << "oto"
                                  << "" << 0 << 0 << 0 << url;
    QTest::newRow("no host") << "https://"
                             << "oto"
                             << "" << 0 << 0 << 0 << url;
    QTest::newRow("oto ignores asio values") << "  https://musica.example.com/base  "
                                             << "oto"
                                             << "" << 0 << 0 << -5 << ok;
    QTest::newRow("bad backend") << https << "wasapi"
                                 << "" << 0 << 0 << 0 << "Selecciona una salida y un modo válidos.";
    QTest::newRow("blank driver") << https << "asio"
                                  << "   " << 1 << 0 << 99 << "Selecciona un driver ASIO.";
    QTest::newRow("rate low") << https << "asio"
                              << "X" << 7999 << 256 << 0 << "La frecuencia debe estar entre 8000 y 384000 Hz.";
    QTest::newRow("rate high") << https << "asio"
                               << "X" << 384001 << 256 << 0 << "La frecuencia debe estar entre 8000 y 384000 Hz.";
    QTest::newRow("limits pass") << https << "asio"
                                 << "X" << 8000 << 65536 << 64 << ok;
    QTest::newRow("rate top") << https << "asio"
                              << "X" << 384000 << 1 << 0 << ok;
    QTest::newRow("buffer high") << https << "asio"
                                 << "X" << 48000 << 65537 << 0
                                 << "El buffer debe estar entre 1 y 65536 frames, o 0 para el del driver.";
    QTest::newRow("buffer -1") << https << "asio"
                               << "X" << 48000 << -1 << 0
                               << "El buffer debe estar entre 1 y 65536 frames, o 0 para el del driver.";
    QTest::newRow("the driver's buffer") << https << "asio"
                                         << "X" << 48000 << 0 << 0 << ok;
    QTest::newRow("channels 65") << https << "asio"
                                 << "X" << 48000 << 256 << 65 << "Usa entre 1 y 64 canales, o 0 para automático.";
    QTest::newRow("channels -1") << https << "asio"
                                 << "X" << 48000 << 256 << -1 << "Usa entre 1 y 64 canales, o 0 para automático.";
  }
  void settingsValidation() {
    QFETCH(QString, server);
    QFETCH(QString, backend);
    QFETCH(QString, driver);
    QFETCH(int, rate);
    QFETCH(int, buffer);
    QFETCH(int, channels);
    QFETCH(QString, message);
    EngineSettings s;
    s.server = server;
    s.backend = backend;
    s.asioDriver = driver;
    s.sampleRate = rate;
    s.bufferSize = buffer;
    s.channels = channels;
    QCOMPARE(s.validate().value_or(QString()), message);
  }

  void settingsJson() {
    auto defaults = EngineSettings::fromJson(json(R"({"sample_rate":0,"buffer_size":-4})"));
    QVERIFY(defaults);
    QCOMPARE(defaults->backend, QStringLiteral("asio"));  // the engine always names one; absent means ASIO
    QCOMPARE(defaults->mode, QStringLiteral("stereo"));
    QCOMPARE(defaults->sampleRate, 48000);
    QCOMPARE(defaults->bufferSize, 256);
    QCOMPARE(defaults->channels, 0);
    // 0 is the driver's own buffer for ASIO, and nothing at all for the shared output.
    auto automatic = EngineSettings::fromJson(json(R"({"backend":"asio","buffer_size":0})"));
    QVERIFY(automatic);
    QCOMPARE(automatic->bufferSize, 0);
    QCOMPARE(automatic->toJson().value("buffer_size").toInt(-1), 0);
    auto shared = EngineSettings::fromJson(json(R"({"backend":"oto","buffer_size":0})"));
    QVERIFY(shared);
    QCOMPARE(shared->bufferSize, 256);

    QVERIFY(!EngineSettings::fromJson(json(R"({"server":5})")));
    QVERIFY(!EngineSettings::fromJson(json(R"({"channels":"2"})")));
    QVERIFY(!EngineSettings::fromJson(json(R"({"sample_rate":44100.5})")));

    EngineSettings s;
    s.server = QStringLiteral("  https://musica.example.com ");
    s.asioDriver = QStringLiteral(" Focusrite ");
    QCOMPARE(s.toJson(), json(R"({"server":"https://musica.example.com","backend":"oto","mode":"stereo",)"
                              R"("asio_driver":"Focusrite","sample_rate":48000,"buffer_size":256,"channels":0})"));
    auto back = EngineSettings::fromJson(s.toJson());
    QVERIFY(back);
    QCOMPARE(back->asioDriver, QStringLiteral("Focusrite"));
  }

  void requestValidation_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QVariant>("song");
    QTest::addColumn<QVariant>("volume");
    QTest::addColumn<QString>("message");
    const QString song = QStringLiteral("Solo reproducir admite una canción asignada.");
    const QString range = QStringLiteral("El volumen debe estar entre 0 y 100.");
    QTest::newRow("no zone") << "play"
                             << "" << QVariant() << QVariant() << "Selecciona una zona.";
    QTest::newRow("blank zone is a zone") << "play"
                                          << " " << QVariant() << QVariant() << "";
    QTest::newRow("pause with song") << "pause"
                                     << "z1" << QVariant("s1") << QVariant() << song;
    QTest::newRow("play empty song") << "play"
                                     << "z1" << QVariant("") << QVariant() << song;
    QTest::newRow("play with song") << "play"
                                    << "z1" << QVariant("s1") << QVariant() << "";
    QTest::newRow("volume 100") << "volume"
                                << "z1" << QVariant() << QVariant(100) << "";
    QTest::newRow("volume missing") << "volume"
                                    << "z1" << QVariant() << QVariant() << range;
    QTest::newRow("volume 101") << "volume"
                                << "z1" << QVariant() << QVariant(101) << range;
    QTest::newRow("volume -1") << "volume"
                               << "z1" << QVariant() << QVariant(-1) << range;
    QTest::newRow("stop with volume") << "stop"
                                      << "z1" << QVariant() << QVariant(5) << "Esta operación no admite volumen.";
  }
  void requestValidation() {
    QFETCH(QString, action);
    QFETCH(QString, zone);
    QFETCH(QVariant, song);
    QFETCH(QVariant, volume);
    QFETCH(QString, message);
    auto op = operationFromWire(action);
    QVERIFY(op);
    EngineApiRequest r{*op, zone, song.isValid() ? std::optional(song.toString()) : std::nullopt,
                       volume.isValid() ? std::optional(volume.toInt()) : std::nullopt};
    QCOMPARE(r.validate().value_or(QString()), message);
    auto line = r.toJson(QStringLiteral("1-1"), 3);
    QCOMPARE(line.has_value(), message.isEmpty());
    if (!line) QCOMPARE(line.error(), message);
  }

  void requestLineAndCatalogue() {
    auto plain = EngineApiRequest{EngineOperation::play, QStringLiteral("z1"), std::nullopt, std::nullopt}.toJson(
        QStringLiteral("1767607200000000-1"), 7);
    QVERIFY(plain);
    QCOMPARE(*plain, json(R"({"request_id":"1767607200000000-1","zone_id":"z1","config_revision":7,"action":"play"})"));
    auto volume = EngineApiRequest{EngineOperation::volume, QStringLiteral("z1"), std::nullopt, 55}.toJson("a", 0);
    QCOMPARE(volume->value("volume").toInt(), 55);
    QVERIFY(!volume->contains("song_id"));

    QStringList wires;
    for (const auto& info : engineOperations()) wires << info.wireName;
    QCOMPARE(wires, QStringList({"play", "pause", "resume", "stop", "next", "previous", "volume"}));
    QCOMPARE(describe(EngineOperation::stop).label, QStringLiteral("Detener zona"));
    QVERIFY(!operationFromWire(QStringLiteral("PLAY")));
    QVERIFY(!operationFromWire(kPlaylistReadCapability));
  }

  // Engine texts meant for a console, as the app shows them; anything else is left as it was.
  void desktopWordingOfEngineTexts() {
    const QList<QPair<QString, QString>> cases = {
        {"unsupported_format: requiere MP3 44100 Hz", "Formato de audio no admitido: requiere MP3 44100 Hz"},
        {"configuracion rechazada: unsupported_output: channel_mode debe ser mono o stereo",
         "Configuracion rechazada: salida no admitida: channel_mode debe ser mono o stereo"},
        {"Sincronización pendiente: engine API: HTTP 503 (shutting_down)",
         "Sincronización pendiente: el servidor respondió con un error (HTTP 503, shutting_down)"},
        {"engine API: HTTP 503 ()", "El servidor respondió con un error (HTTP 503)"},
        {"engine API: fallo de conexión: Connection refused",
         "No se pudo conectar con el servidor: Connection refused"},
        {"engine API: POST /sessions sin respuesta (sin conexión con el servidor: Failed to connect to localhost port "
         "8443 after 0 ms: Couldn't connect to server)",
         "Sin respuesta del servidor (POST /sessions): sin conexión con el servidor: Failed to connect to localhost "
         "port 8443 after 0 ms: Couldn't connect to server"},
        {"ASIO: driver seleccionado y canales fisicos segun hardware; sin fallback. Para cambiar de backend cierre el "
         "proceso con Ctrl+C y reinicie.",
         "ASIO: driver seleccionado y canales fisicos segun hardware; sin fallback. Para cambiar de salida, detén el "
         "motor y elige otra en Ajustes."},
        {"salida Oto cerrada; reinicie el proceso", "Salida Oto cerrada; reinicia el motor"},
        {"command_expired: Orden vencida", "Orden vencida"},
        {"Failed to find valid MPEG data within limit on resync. (code 28)",
         "El archivo de audio no se pudo decodificar"},
        {"audio_download_failed: decodificar MP3: Failed to find valid MPEG data within limit on resync. (code 28)",
         "No se pudo descargar el audio: el archivo de audio no se pudo decodificar"},
        {"decodificar MP3: frecuencia invalida", "No se pudo decodificar el audio: frecuencia invalida"},
        {"Motor iniciado. Esperando conexión con el servidor.", "Motor iniciado. Esperando conexión con el servidor."},
        {"", ""},
    };
    for (const auto& [engine, shown] : cases) QCOMPARE(desktopWording(engine), shown);
  }

  void zoneStatus() {
    auto z = ZoneStatus::fromJson(json(R"({"zone_id":"z9","song_id":12,"position_ms":1500.9,"volume":30})"),
                                  json(R"({"songs":["a",3,"b"],"duration_ms":2000.7})"));
    QVERIFY(z);
    QCOMPARE(z->name, QStringLiteral("Zona z9"));
    QCOMPARE(z->state, QStringLiteral("unknown"));
    QCOMPARE(z->songId.value_or(""), QStringLiteral("12"));
    QCOMPARE(z->positionMs.value_or(-1), 1500);
    QCOMPARE(z->durationMs.value_or(-1), 2000);
    QCOMPARE(z->songs, QStringList({"a", "b"}));
    // The details' position wins over the report's.
    QCOMPARE(ZoneStatus::fromJson(json(R"({"zone_id":"z","position_ms":5})"), json(R"({"position_ms":9})"))->positionMs,
             std::optional<qint64>(9));

    QVERIFY(!ZoneStatus::fromJson(json(R"({"zone_id":1})"), {}));
    QVERIFY(!ZoneStatus::fromJson(json(R"({"zone_id":"z","output":"x"})"), {}));
    QVERIFY(!ZoneStatus::fromJson(json(R"({"zone_id":"z","error":{"code":"x"}})"), {}));
    QCOMPARE(ZoneStatus::fromJson(json(R"({"zone_id":"z","error":{"message":"m"},"output":{}})"), {})->errorMessage,
             std::optional<QString>(QStringLiteral("m")));
    QVERIFY(!z->errorMessage);

    // The signal level of the zone summary: a number, clamped to the scale shown; left out means none.
    const struct {
      const char* details;
      bool accepted;
      std::optional<double> level;
    } levels[] = {
        {R"({})", true, std::nullopt},
        {R"({"level_dbfs":null})", true, std::nullopt},
        {R"({"level_dbfs":-12.5})", true, -12.5},
        {R"({"level_dbfs":0})", true, 0.0},
        {R"({"level_dbfs":3})", true, 0.0},
        {R"({"level_dbfs":-400})", true, -120.0},
        {R"({"level_dbfs":"-3"})", false, std::nullopt},
    };
    for (const auto& c : levels) {
      auto parsed = ZoneStatus::fromJson(json(R"({"zone_id":"z"})"), json(c.details));
      QCOMPARE(parsed.has_value(), c.accepted);
      if (parsed) QCOMPARE(parsed->levelDbfs, c.level);
    }

    const QList<QPair<QString, QString>> labels = {
        {"playing", "Reproduciendo"}, {"paused", "En pausa"}, {"loading", "Cargando"},   {"recovering", "Recuperando"},
        {"stopped", "Detenida"},      {"error", "Error"},     {"PLAYING", "Sin estado"}, {"", "Sin estado"}};
    for (const auto& [state, label] : labels) {
      ZoneStatus s;
      s.state = state;
      QCOMPARE(s.label(), label);
    }
  }

  // The zone's code alone says whether its output failed: the same failure worded two ways reads
  // the same, and an output's phrases under another code are just an error. What the zone shows
  // instead of a bare "Error" follows.
  void outputFailures() {
    struct Case {
      const char* code;
      const char* text;
      bool lost;
      const char* reason;
    };
    const Case cases[] = {
        {"output_failed", "el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida", true,
         "La salida de audio falló: el driver ASIO solicito reinicializacion; reinicia el motor para recuperar la "
         "salida"},
        {"output_failed", "el controlador ASIO pidió reiniciarse", true,
         "La salida de audio falló: el controlador ASIO pidió reiniciarse"},
        {"output_failed",
         "buffer ASIO 256 no admitido por \"WineASIO\" (min=512 max=512 preferido=512 granularidad=0)\n", true,
         "La salida de audio falló: buffer ASIO 256 no admitido por \"WineASIO\" (min=512 max=512 preferido=512 "
         "granularidad=0)"},
        {"output_failed", "salida Oto cerrada; reinicie el proceso", true,
         "La salida de audio falló: salida Oto cerrada; reinicia el motor"},
        // An output's phrases under another code, or no code at all: not a lost output.
        {"audio_download_failed",
         "el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida", false,
         "El driver ASIO solicito reinicializacion; reinicia el motor para recuperar la salida"},
        {"audio_download_failed", "descarga de audio: HTTP 404", false, "descarga de audio: HTTP 404"},
        {"", "salida Oto cerrada; reinicie el proceso", false, "Salida Oto cerrada; reinicia el motor"},
    };
    for (const auto& c : cases) {
      const QString text = QString::fromUtf8(c.text);
      QJsonObject error{{"message", text}};
      if (*c.code) error["code"] = QString::fromUtf8(c.code);
      auto z = ZoneStatus::fromJson(QJsonObject{{"zone_id", "z"}, {"state", "error"}, {"error", error}}, {});
      QVERIFY(z);
      QCOMPARE(z->errorMessage.value_or("-"), text);
      QCOMPARE(z->outputFailure().has_value(), c.lost);
      QCOMPARE(z->label(), c.lost ? QStringLiteral("Sin salida de audio") : QStringLiteral("Error"));
      QCOMPARE(z->errorReason(), QString::fromUtf8(c.reason));
      // The same error left over on a zone that plays again is history, not a lost output.
      z->state = "playing";
      QVERIFY(!z->outputFailure());
    }
    // Beside the app's own advice to restart, the cause leaves the engine's advice out, however
    // the engine put it.
    const QPair<QString, QString> causes[] = {
        {"el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida",
         "el driver ASIO solicito reinicializacion"},
        {"salida Oto cerrada; reinicie el proceso", "salida Oto cerrada"},
        {"el controlador ASIO pidió reiniciarse", "el controlador ASIO pidió reiniciarse"},
        {"Salida perdida. Reinicia el motor para recuperar la salida de audio.", "salida perdida"},
    };
    for (const auto& [text, cause] : causes) {
      QCOMPARE(outputFailureCause(text), cause);
      QCOMPARE(outputFailureReason(text), QStringLiteral("La salida de audio falló: ") + cause);
    }
    // A code that is not text comes from an engine this app does not understand.
    QVERIFY(!ZoneStatus::fromJson(
        QJsonObject{{"zone_id", "z"}, {"state", "error"}, {"error", QJsonObject{{"code", 7}, {"message", "x"}}}}, {}));
  }

  // The log's rows, newest first: each line is one row inserted at the top; past the log's limit
  // (or the rows a view is offered) the row at the bottom is removed; a repeat changes the top row
  // only. The model is never reset, and the tester checks every step for consistency.
  void activityRows() {
    struct Case {
      const char* name;
      qsizetype limit;
      int shownRows;
      int lines;
      int rows;     // offered at the end
      int removed;  // rows removed at the bottom along the way
      int dropped;  // entries let go of
    };
    const Case cases[] = {
        {"under every limit", 5, 10, 3, 3, 0, 0},
        {"past the log's limit", 3, 10, 5, 3, 2, 2},
        {"past the rows offered", 10, 2, 5, 2, 3, 0},
        {"past both", 4, 2, 7, 2, 5, 3},
    };
    for (const Case& c : cases) {
      ActivityModel model(c.limit, c.shownRows);
      QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
      QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
      // Rows go at the bottom only: once removed, what they were is past the last row.
      int removedRows = 0;
      bool atBottom = true;
      connect(&model, &QAbstractItemModel::rowsRemoved, &model, [&](const QModelIndex&, int first, int last) {
        removedRows += last - first + 1;
        atBottom = atBottom && first == model.rowCount();
      });
      QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
      const QDateTime at = QDateTime::fromSecsSinceEpoch(1'760'000'000);
      for (int i = 0; i < c.lines; ++i) model.add(QString::number(i), at.addSecs(i), false);
      QVERIFY2(model.rowCount() == c.rows, c.name);
      QVERIFY2(inserted.count() == c.lines, c.name);
      for (const auto& args : inserted) QVERIFY2(args.at(1).toInt() == 0 && args.at(2).toInt() == 0, c.name);
      QVERIFY2(atBottom, c.name);
      QVERIFY2(removedRows == c.removed, c.name);
      QVERIFY2(model.dropped() == c.dropped, c.name);
      QVERIFY2(model.count() == c.lines - c.dropped, c.name);
      QVERIFY2(reset.isEmpty(), c.name);
      // Row 0 is the newest line, and the entries stay in logging order.
      const auto top = model.data(model.index(0), ActivityModel::EntryRole).value<ActivityEntry>();
      QVERIFY2(top.message == QString::number(c.lines - 1), c.name);
      QVERIFY2(model.entries().first().message == QString::number(c.dropped), c.name);
    }

    ActivityModel model(3, 10);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'760'000'000);
    const qint64 uno = model.add(QStringLiteral("uno"), at, false);
    model.add(QStringLiteral("dos"), at, false);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.add(QStringLiteral("dos"), at.addSecs(60), true);
    QVERIFY(inserted.isEmpty());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 0);
    const auto folded = model.data(model.index(0), ActivityModel::EntryRole).value<ActivityEntry>();
    QCOMPARE(folded.count, 2);
    QCOMPARE(folded.lastAt, at.addSecs(60));

    // Counting into an older entry changes its row only; once the entry has been let go of (here
    // past the limit of 3), it can no longer be counted into.
    changed.clear();
    QVERIFY(model.foldInto(uno, at.addSecs(90)));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(model.entries().first().count, 2);
    model.add(QStringLiteral("tres"), at, false);
    model.add(QStringLiteral("cuatro"), at, false);
    QVERIFY(!model.foldInto(uno, at.addSecs(120)));
    QCOMPARE(model.entries().first().message, QStringLiteral("dos"));

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(2).toInt(), 2);
  }
};

int runModelsTests(int argc, char** argv) {
  ModelsTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "models_test.moc"
