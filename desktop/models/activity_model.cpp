/*
 * Keeps a bounded log of activity messages, stored oldest first, while a list view sees at most
 * shownRows_ of them with the newest at row 0. Each entry's serial is firstSerial_ plus its
 * position, and it stays valid as old entries are trimmed, so callers can later fold repeats into
 * it. Trimmed or cleared serials no longer match.
 */
#include "models/activity_model.hpp"

#include <algorithm>

namespace lirato::desktop {

// Both bounds are at least 1, so a zero or negative argument still keeps one entry and one row.
ActivityModel::ActivityModel(qsizetype limit, int shownRows, QObject* parent)
    : QAbstractListModel(parent), limit_(std::max<qsizetype>(limit, 1)), shownRows_(std::max(shownRows, 1)) {}

qint64 ActivityModel::add(const QString& message, const QDateTime& at, bool fold) {
  // Folding counts a repeat on the newest entry instead of adding a row.
  if (fold && !entries_.isEmpty()) {
    const qint64 newest = firstSerial_ + entries_.size() - 1;
    foldInto(newest, at);
    return newest;
  }
  // The oldest row drawn makes room first, then the new one comes in at the top.
  if (rows_ == shownRows_) {
    beginRemoveRows({}, rows_ - 1, rows_ - 1);
    --rows_;
    endRemoveRows();
  }
  beginInsertRows({}, 0, 0);
  entries_.append(ActivityEntry{message, at, 1, at});
  ++rows_;
  endInsertRows();

  // Example: with limit 3 and five rows shown, a fourth entry gives excess 1. All four entries are
  // drawn, so row 3, the oldest, leaves and three rows remain.
  if (entries_.size() > limit_) {
    const int excess = static_cast<int>(entries_.size() - limit_);
    // The oldest entries are drawn only while every entry is.
    const bool drawn = rows_ == static_cast<int>(entries_.size());
    if (drawn) beginRemoveRows({}, rows_ - excess, rows_ - 1);
    entries_.remove(0, excess);
    firstSerial_ += excess;
    if (drawn) {
      rows_ -= excess;
      endRemoveRows();
    }
    dropped_ += excess;
  }
  emit countChanged();
  return firstSerial_ + entries_.size() - 1;
}

bool ActivityModel::foldInto(qint64 serial, const QDateTime& at) {
  const qint64 position = serial - firstSerial_;
  // A trimmed or cleared serial falls outside this range and is refused.
  if (position < 0 || position >= entries_.size()) return false;
  ActivityEntry& entry = entries_[position];
  entry.count += 1;
  entry.lastAt = at;
  // Row 0 is the newest entry; an entry beyond the rows drawn changes nothing a view shows.
  const int row = static_cast<int>(entries_.size() - 1 - position);
  if (row < rows_) {
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {EntryRole});
  }
  return true;
}

void ActivityModel::clear() {
  if (entries_.isEmpty() && dropped_ == 0) return;
  // Serials move past the cleared entries, so old serials never fold into new entries.
  firstSerial_ += entries_.size();
  if (rows_ > 0) {
    beginRemoveRows({}, 0, rows_ - 1);
    entries_.clear();
    rows_ = 0;
    endRemoveRows();
  }
  entries_.clear();
  dropped_ = 0;
  emit countChanged();
}

QVariantList ActivityModel::all() const {
  QVariantList list;
  list.reserve(entries_.size());
  for (const auto& entry : entries_) list.append(QVariant::fromValue(entry));
  return list;
}

int ActivityModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant ActivityModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || role != EntryRole) return {};
  // Row 0 is the newest entry.
  return QVariant::fromValue(entries_[entries_.size() - 1 - index.row()]);
}

QHash<int, QByteArray> ActivityModel::roleNames() const { return {{EntryRole, "entry"}}; }

}  // namespace lirato::desktop
