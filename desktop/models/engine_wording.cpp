#include "models/engine_wording.hpp"

#include <QRegularExpression>

namespace lirato::desktop {
namespace {

struct Replacement {
  const char* pattern;
  const char* replacement;
};

// Order matters: whole sentences before the phrases they contain.
constexpr Replacement kReplacements[] = {
    {R"(Para cambiar de backend cierre el proceso con Ctrl\+C y reinicie\.?)",
     "Para cambiar de salida, detén el motor y elige otra en Ajustes."},
    {R"(cierre el proceso con Ctrl\+C y reinicie)", "detén el motor y vuelve a iniciarlo"},
    {R"(reinicie el proceso)", "reinicia el motor"},
    {R"(reinicia el Engine)", "reinicia el motor"},
    {R"(engine API: HTTP (\d+) \(\))", "el servidor respondió con un error (HTTP \\1)"},
    {R"(engine API: HTTP (\d+) \(([^)]*)\))", "el servidor respondió con un error (HTTP \\1, \\2)"},
    {R"(engine API: fallo de conexión)", "no se pudo conectar con el servidor"},
    // Why an exchange got no reply, in the network library's own (English) words.
    {R"(engine API: ([A-Z]+) (\S+) sin respuesta \((.*)\)$)", "sin respuesta del servidor (\\1 \\2): \\3"},
    // The MP3 decoder's own message is English and names its internal code: the engine's log
    // keeps it, the app says what it means for the zone.
    {R"((?:decodificar MP3: )?[A-Z][^:]*\(code -?\d+\)\.?$)", "el archivo de audio no se pudo decodificar"},
    {R"(\bdecodificar MP3: )", "no se pudo decodificar el audio: "},
    {R"(\bunsupported_format: )", "formato de audio no admitido: "},
    {R"(\bunsupported_output: )", "salida no admitida: "},
    {R"(\bunsupported_configuration: )", "configuración no admitida: "},
    {R"(\baudio_download_failed: )", "no se pudo descargar el audio: "},
    {R"(\boutput_failed: )", "la salida de audio falló: "},
    // Any other code in front of its message says nothing to a person: the message stays.
    {R"(\b[a-z]+(?:_[a-z]+)+: )", ""},
};

const QList<QPair<QRegularExpression, QString>>& replacements() {
  static const QList<QPair<QRegularExpression, QString>> compiled = [] {
    QList<QPair<QRegularExpression, QString>> list;
    for (const auto& r : kReplacements) {
      list.append({QRegularExpression(QString::fromUtf8(r.pattern)), QString::fromUtf8(r.replacement)});
    }
    return list;
  }();
  return compiled;
}

}  // namespace

QString desktopWording(const QString& text) {
  QString out = text;
  for (const auto& [pattern, replacement] : replacements()) out.replace(pattern, replacement);
  // A reworded text may now start with what was in the middle of a sentence.
  if (out != text && !out.isEmpty()) out[0] = out[0].toUpper();
  return out;
}

}  // namespace lirato::desktop
