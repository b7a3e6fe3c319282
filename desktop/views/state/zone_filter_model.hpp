#pragma once
// The zones of a list that a person narrows down: by a piece of the name (any case, accents or
// not: "salon" finds "Salón") and by the mark the zone shows. The rows are the view state's own
// zone rows, so a report changes the rows it changes here too, and a zone that takes or leaves
// the chosen mark comes or goes at once.

#include <QSortFilterProxyModel>
#include <QVariantList>

namespace lirato::desktop {

class ZoneFilterModel final : public QSortFilterProxyModel {
  Q_OBJECT
  // The piece of the name to look for ("" every name).
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // The key of the mark to show ("" every mark).
  Q_PROPERTY(QString mark READ mark WRITE setMark NOTIFY markChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  // What the mark can be chosen from: objects {key, text}, "Todos los estados" first.
  Q_PROPERTY(QVariantList marks READ marks CONSTANT)

 public:
  explicit ZoneFilterModel(QObject* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  QString mark() const { return mark_; }
  void setMark(const QString& mark);
  int count() const { return rowCount(); }
  QVariantList marks() const;

  // The zone's index in the view state of the row shown at `row` (-1 for none), and back.
  Q_INVOKABLE int zoneIndex(int row) const;
  Q_INVOKABLE int rowOfZone(int zoneIndex) const;

  // The form names are compared in: lower case, without accents.
  static QString folded(const QString& text);

 signals:
  void textChanged();
  void markChanged();
  void countChanged();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QString text_;
  QString foldedText_;
  QString mark_;
};

}  // namespace lirato::desktop
