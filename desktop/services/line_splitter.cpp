/*
 * Implements the splitter's byte loop, which keeps a partial line and a pending carriage return
 * between feeds, and a strict UTF-8 decoder for whole lines.
 */
#include "services/line_splitter.hpp"

#include <QStringDecoder>

namespace lirato::desktop {

QList<QByteArray> LineSplitter::feed(const QByteArray& bytes) {
  QList<QByteArray> lines;
  for (char c : bytes) {
    if (c == '\n' && afterCarriageReturn_) {
      afterCarriageReturn_ = false;  // second half of a CR LF pair: the line was already given
      continue;
    }
    // Set on every byte, so a CR followed by anything but LF loses its pair: "a\r" then "\nb" in
    // two feeds gives one line "a", with "b" kept partial.
    afterCarriageReturn_ = (c == '\r');
    if (c == '\n' || c == '\r') {
      lines.append(partial_);
      partial_.clear();
    } else {
      partial_.append(c);
    }
  }
  return lines;
}

QList<QByteArray> LineSplitter::finish() {
  QList<QByteArray> lines;
  // An empty partial gives nothing, so a stream ending in its line break adds no empty last line.
  if (!partial_.isEmpty()) lines.append(partial_);
  partial_.clear();
  afterCarriageReturn_ = false;
  return lines;
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
  // Stateless: nothing carries to a later call, so an invalid or cut sequence in this line sets
  // hasError.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace lirato::desktop
