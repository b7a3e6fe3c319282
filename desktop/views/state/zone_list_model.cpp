/*
 * Brings the rows to a new report in three passes: ids no longer reported are removed, then each
 * row of the report is updated in place, moved up from later, or inserted, and finally any surplus
 * is cut. Each change is wrapped in its begin/end calls, so rows that did not change keep their
 * delegates.
 */
#include "views/state/zone_list_model.hpp"

#include <QSet>

namespace lirato::desktop {

void ZoneListModel::apply(const QList<ZoneViewData>& next) {
  const qsizetype before = zones_.size();
  QSet<QString> wanted;
  for (const auto& zone : next) wanted.insert(zone.id);
  // Gone zones first, from the bottom so that the rows still to be removed keep their numbers.
  for (qsizetype row = zones_.size() - 1; row >= 0; --row) {
    if (wanted.contains(zones_[row].id)) continue;
    beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
    zones_.removeAt(row);
    endRemoveRows();
  }
  for (qsizetype row = 0; row < next.size(); ++row) {
    const ZoneViewData& zone = next[row];
    // The row already holds this id, so dataChanged fires only when its values differ.
    if (row < zones_.size() && zones_[row].id == zone.id) {
      if (!(zones_[row] == zone)) {
        zones_[row] = zone;
        const QModelIndex at = index(static_cast<int>(row));
        emit dataChanged(at, at, {ZoneRole});
      }
      continue;
    }
    // Rows before `row` are already in place, so only later rows are searched: current [A,B,C] and
    // next [C,A,B] moves C from 2 to 0 and leaves [C,A,B].
    qsizetype found = -1;
    for (qsizetype later = row + 1; later < zones_.size(); ++later) {
      if (zones_[later].id == zone.id) {
        found = later;
        break;
      }
    }
    if (found >= 0) {
      beginMoveRows({}, static_cast<int>(found), static_cast<int>(found), {}, static_cast<int>(row));
      zones_.move(found, row);
      endMoveRows();
      if (!(zones_[row] == zone)) {
        zones_[row] = zone;
        const QModelIndex at = index(static_cast<int>(row));
        emit dataChanged(at, at, {ZoneRole});
      }
    } else {
      // The id is absent after `row`: a new zone, or a second copy of an id already placed higher
      // up.
      beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
      zones_.insert(row, zone);
      endInsertRows();
    }
  }
  // Only a report that names a zone twice leaves rows over.
  if (zones_.size() > next.size()) {
    beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(zones_.size() - 1));
    zones_.resize(next.size());
    endRemoveRows();
  }
  // Rows removed and inserted in equal numbers leave the count unchanged and raise no signal.
  if (zones_.size() != before) emit countChanged();
}

int ZoneListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(zones_.size());
}

QVariant ZoneListModel::data(const QModelIndex& index, int role) const {
  // Invalid or out-of-range indexes and roles other than ZoneRole give an empty value.
  if (!index.isValid() || index.row() >= zones_.size() || role != ZoneRole) return {};
  return QVariant::fromValue(zones_[index.row()]);
}

QHash<int, QByteArray> ZoneListModel::roleNames() const { return {{ZoneRole, "zone"}}; }

}  // namespace lirato::desktop
