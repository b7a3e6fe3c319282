/*
 * Filters the rows of a zone list model by a piece of the name and by a mark key, and keeps a
 * count signal in step with the rows shown. The setters store the new value and invalidate the
 * filter, so filterAcceptsRow runs again over every source row. zoneIndex and rowOfZone translate
 * between the rows shown and the source rows.
 */
#include "views/state/zone_filter_model.hpp"

#include <QVariantMap>

#include "views/state/audio_view_state.hpp"
#include "views/state/zone_list_model.hpp"

namespace lirato::desktop {

ZoneFilterModel::ZoneFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
  // Every change that can move rowCount also fires countChanged, including a zone taking or
  // leaving the chosen mark.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(this, signal, this, &ZoneFilterModel::countChanged);
  }
  connect(this, &QAbstractItemModel::modelReset, this, &ZoneFilterModel::countChanged);
  connect(this, &QAbstractItemModel::layoutChanged, this, &ZoneFilterModel::countChanged);
}

// Decomposing first splits an accented letter into its base and a combining mark, which is then
// dropped: "Salón" gives "salon".
QString ZoneFilterModel::folded(const QString& text) {
  QString out;
  const QString decomposed = text.normalized(QString::NormalizationForm_D);
  out.reserve(decomposed.size());
  for (QChar c : decomposed) {
    if (c.category() == QChar::Mark_NonSpacing) continue;
    out.append(c.toLower());
  }
  return out;
}

void ZoneFilterModel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Only the trimmed, folded form is matched, so "  SALÓN " finds "Salón"; text_ keeps the raw
  // input for the property.
  foldedText_ = folded(text.trimmed());
  invalidateRowsFilter();
  emit textChanged();
}

void ZoneFilterModel::setMark(const QString& mark) {
  if (mark == mark_) return;
  mark_ = mark;
  invalidateRowsFilter();
  emit markChanged();
}

QVariantList ZoneFilterModel::marks() const {
  QVariantList list{
      QVariantMap{{QStringLiteral("key"), QString()}, {QStringLiteral("text"), QStringLiteral("Todos los estados")}}};
  for (ZoneMark mark : {ZoneMark::Playing, ZoneMark::Silent, ZoneMark::Muted, ZoneMark::Paused, ZoneMark::Stopped,
                        ZoneMark::Loading, ZoneMark::Error, ZoneMark::OutputLost}) {
    list.append(QVariantMap{{QStringLiteral("key"), zoneMarkKey(mark)}, {QStringLiteral("text"), zoneMarkText(mark)}});
  }
  return list;
}

int ZoneFilterModel::zoneIndex(int row) const {
  // A row out of range gives -1 instead of asking the proxy for an invalid index.
  if (row < 0 || row >= rowCount()) return -1;
  return mapToSource(index(row, 0)).row();
}

int ZoneFilterModel::rowOfZone(int zoneIndex) const {
  if (!sourceModel() || zoneIndex < 0 || zoneIndex >= sourceModel()->rowCount()) return -1;
  return mapFromSource(sourceModel()->index(zoneIndex, 0)).row();
}

bool ZoneFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QVariant value = sourceModel()->data(sourceModel()->index(sourceRow, 0, sourceParent), ZoneListModel::ZoneRole);
  const auto zone = value.value<ZoneViewData>();
  // An empty mark passes every mark and an empty piece every name; a zone must pass both.
  if (!mark_.isEmpty() && zone.markKey != mark_) return false;
  return foldedText_.isEmpty() || folded(zone.name).contains(foldedText_);
}

}  // namespace lirato::desktop
