#pragma once
// The activity log as the screens list it: newest entry first, so a new line is one row inserted
// at the top and a line that falls off the end (the log's limit, or the rows a view draws) one row
// removed at the bottom; a repeat folded into the newest entry changes that row only. Nothing is
// ever rebuilt, so a view keeps every delegate it already made.
//
// The entries themselves stay in logging order (`entries()`), which is what a copy of the log
// shows.

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QVariantList>

#include "models/engine_status.hpp"

namespace lirato::desktop {

class ActivityModel final : public QAbstractListModel {
  Q_OBJECT
  // Entries kept (rows drawn may be fewer, see `shownRows`).
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  // How many of the oldest entries were let go of to keep the log within its limit.
  Q_PROPERTY(int dropped READ dropped NOTIFY countChanged)
  // The most rows offered to a view: every row is a selectable text item, and a full log of them
  // would cost far more than anyone reads.
  Q_PROPERTY(int shownRows READ shownRows CONSTANT)

 public:
  enum Role { EntryRole = Qt::UserRole + 1 };

  explicit ActivityModel(qsizetype limit = 2000, int shownRows = 300, QObject* parent = nullptr);

  const QList<ActivityEntry>& entries() const { return entries_; }
  int count() const { return static_cast<int>(entries_.size()); }
  int dropped() const { return dropped_; }
  int shownRows() const { return shownRows_; }
  qsizetype limit() const { return limit_; }

  // Logs one line at `at`. `fold`: the line repeats the newest entry and is counted into it.
  // Returns the serial number of the entry that holds the line.
  qint64 add(const QString& message, const QDateTime& at, bool fold);
  // Counts one more occurrence at `at` into the entry with that serial number, wherever it now
  // stands; false when that entry is no longer kept.
  bool foldInto(qint64 serial, const QDateTime& at);
  void clear();

  // The whole log, oldest first, as values a script reads (message, at, count, lastAt).
  Q_INVOKABLE QVariantList all() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  qsizetype limit_;
  int shownRows_;
  QList<ActivityEntry> entries_;
  // Rows offered to views right now; kept apart from the entries so that every insertion and
  // removal is announced while the rows it names are still what a view last saw.
  int rows_ = 0;
  int dropped_ = 0;
  // Serial number of `entries_.first()`; entries are numbered in logging order and never reuse a
  // number, not even after a clear.
  qint64 firstSerial_ = 0;
};

}  // namespace lirato::desktop
