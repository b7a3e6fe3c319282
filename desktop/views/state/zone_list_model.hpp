#pragma once
// The zones as the screens list them, one row per zone in the engine's order. A new report is
// applied as the rows it really changes: a zone that came is inserted, one that went is removed,
// one that moved is moved, and one whose values differ is told as changed; the others are left
// alone, so a view keeps its delegates (and a drag on one of them survives the next report).

#include <QAbstractListModel>
#include <QList>

#include "views/state/audio_view_state.hpp"

namespace lirato::desktop {

class ZoneListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { ZoneRole = Qt::UserRole + 1 };

  using QAbstractListModel::QAbstractListModel;

  const QList<ZoneViewData>& zones() const { return zones_; }
  int count() const { return static_cast<int>(zones_.size()); }
  // Brings the rows to `next`, zones matched by id.
  void apply(const QList<ZoneViewData>& next);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  QList<ZoneViewData> zones_;
};

}  // namespace lirato::desktop
