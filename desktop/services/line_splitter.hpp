#pragma once
// Splits a child's output bytes into lines: a line ends at a line feed, a carriage return, or
// both together, even when the pair is cut between two reads. A last line without an ending is
// given when the stream ends. Bytes are split before decoding, which is safe for UTF-8 because
// neither byte can occur inside a multi-byte sequence.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace lirato::desktop {

class LineSplitter {
 public:
  QList<QByteArray> feed(const QByteArray& bytes);
  QList<QByteArray> finish();

 private:
  QByteArray partial_;
  bool afterCarriageReturn_ = false;
};

// The line as text, or none when it is not valid UTF-8.
std::optional<QString> decodeUtf8Strict(const QByteArray& bytes);

}  // namespace lirato::desktop
