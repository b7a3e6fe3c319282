#pragma once
// What every panel is written against: the zones as shown, the selection, which playback
// controls are enabled, and the actions the panels may call.

#include <QAbstractItemModel>
#include <QColor>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <optional>

namespace lirato::desktop {

struct TrackViewData {
  Q_GADGET
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(QString artist MEMBER artist CONSTANT)
  Q_PROPERTY(int durationSeconds MEMBER durationSeconds CONSTANT)
  Q_PROPERTY(QColor accent MEMBER accent CONSTANT)

 public:
  QString title;
  QString artist;
  int durationSeconds = 0;
  QColor accent;

  bool operator==(const TrackViewData&) const = default;
};

// What a zone's mark on the screens says, decided once from the report: the screens draw a glyph
// and words for each and decide nothing themselves.
class ZoneMarks {
  Q_GADGET
 public:
  enum class Mark {
    Unknown,  // nothing live to show: the engine is stopped or its report is not fresh
    Playing,  // playing, with a signal to hear
    Silent,   // playing, but its signal has been (near) silence for a while
    Muted,    // playing at volume 0
    Paused,
    Stopped,
    Loading,     // loading or recovering a song
    Error,       // failed for a reason of its own
    OutputLost,  // its audio output is gone until the engine restarts
  };
  Q_ENUM(Mark)
};
using ZoneMark = ZoneMarks::Mark;

// What a zone's mark is decided from.
struct ZoneMarkInput {
  bool live = false;  // the engine runs and its report is fresh
  QString state;      // the engine's state word
  double volume = 0;  // the volume shown
  bool signalLost = false;
  bool outputLost = false;
};
ZoneMark zoneMarkFor(const ZoneMarkInput& in);
// The mark in a word or two, for screen readers ("" for Unknown).
QString zoneMarkText(ZoneMark mark);
// The mark as a sentence for a tooltip: silence and volume 0 told apart in words.
QString zoneMarkWords(ZoneMark mark);
// The engine-free key of the mark ("playing", "silent", "muted", "paused", "stopped", "loading",
// "error", "output_lost"; "" for Unknown), for the screens' tests and scripts.
QString zoneMarkKey(ZoneMark mark);
// The glyph of the kit's icon set that shows the mark ("" when the level bars show instead, or
// nothing is shown).
QString zoneMarkGlyph(ZoneMark mark);

struct ZoneViewData {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString playlist MEMBER playlist CONSTANT)
  Q_PROPERTY(QPointF position MEMBER position CONSTANT)
  Q_PROPERTY(QSizeF spot MEMBER spot CONSTANT)
  Q_PROPERTY(double volume MEMBER volume CONSTANT)
  Q_PROPERTY(bool playing MEMBER playing CONSTANT)
  Q_PROPERTY(QString channelMode MEMBER channelMode CONSTANT)
  Q_PROPERTY(double elapsed MEMBER elapsed CONSTANT)
  Q_PROPERTY(bool active MEMBER active CONSTANT)
  Q_PROPERTY(bool shuffle MEMBER shuffle CONSTANT)
  Q_PROPERTY(bool repeat MEMBER repeat CONSTANT)
  Q_PROPERTY(bool hasTrack READ hasTrack CONSTANT)
  Q_PROPERTY(QVariant track READ trackVariant CONSTANT)
  Q_PROPERTY(QStringList songs MEMBER songs CONSTANT)
  Q_PROPERTY(QVariant positionMs READ positionMsVariant CONSTANT)
  Q_PROPERTY(QVariant stateLabel READ stateLabelVariant CONSTANT)
  Q_PROPERTY(QString state MEMBER state CONSTANT)
  Q_PROPERTY(QVariant levelDbfs READ levelDbfsVariant CONSTANT)
  Q_PROPERTY(int levelStep MEMBER levelStep CONSTANT)
  Q_PROPERTY(bool signalLost MEMBER signalLost CONSTANT)
  Q_PROPERTY(QString errorReason MEMBER errorReason CONSTANT)
  Q_PROPERTY(QString advice MEMBER advice CONSTANT)
  Q_PROPERTY(lirato::desktop::ZoneMarks::Mark mark MEMBER mark CONSTANT)
  Q_PROPERTY(QString markKey MEMBER markKey CONSTANT)
  Q_PROPERTY(QString markText MEMBER markText CONSTANT)
  Q_PROPERTY(QString markGlyph MEMBER markGlyph CONSTANT)
  Q_PROPERTY(QString tooltip MEMBER tooltip CONSTANT)

 public:
  QString id;
  QString name;
  QString playlist;
  QPointF position;
  // The room the marker has around `position` before it meets its neighbours' (fractions of the
  // plan's width and height, like the position).
  QSizeF spot;
  double volume = 0;
  bool playing = false;
  QString channelMode;
  double elapsed = 0;
  bool active = false;
  bool shuffle = false;
  bool repeat = false;
  std::optional<TrackViewData> track;
  QStringList songs;
  std::optional<qint64> positionMs;
  std::optional<QString> stateLabel;
  // The engine's word for the zone's state ("playing", "paused", "stopped", "error", ...; "" when
  // none was reported). Screens decide on it, never on the Spanish label.
  QString state;
  // The reported signal peak in dBFS, and the same as a static level of 0 to 3 steps (0: silence
  // or nothing reported).
  std::optional<double> levelDbfs;
  int levelStep = 0;
  // The zone reports "playing" but its signal has been digital silence for more than 5 s.
  bool signalLost = false;
  // Why the zone failed, in the app's words ("" when it has not).
  QString errorReason;
  // What cures the zone's failure, when only a person can ("" otherwise).
  QString advice;
  // The zone's mark, its words and glyph, and the marker's tooltip (name, volume, mark, and
  // while live the failure's reason and cure).
  ZoneMark mark = ZoneMark::Unknown;
  QString markKey;
  QString markText;
  QString markGlyph;
  QString tooltip;

  bool hasTrack() const { return track.has_value(); }
  // Absent values reach QML as undefined.
  QVariant trackVariant() const { return track ? QVariant::fromValue(*track) : QVariant(); }
  QVariant positionMsVariant() const { return positionMs ? QVariant(*positionMs) : QVariant(); }
  QVariant stateLabelVariant() const { return stateLabel ? QVariant(*stateLabel) : QVariant(); }
  QVariant levelDbfsVariant() const { return levelDbfs ? QVariant(*levelDbfs) : QVariant(); }

  bool operator==(const ZoneViewData&) const = default;
};

// Below this peak a zone's signal counts as silence: the dither most tools write into a "silent"
// song measures far louder than digital silence but is nothing anyone hears.
constexpr double kSilenceDbfs = -70.0;

// The static level shown for a signal peak: three steps, loud to quiet; 0 for silence.
int levelStepFor(std::optional<double> levelDbfs);

struct OutputViewData {
  Q_GADGET
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString driver MEMBER driver CONSTANT)
  Q_PROPERTY(QString kind MEMBER kind CONSTANT)
  Q_PROPERTY(QVariant latencyMs READ latencyMsVariant CONSTANT)
  Q_PROPERTY(QVariant sampleRate READ sampleRateVariant CONSTANT)
  Q_PROPERTY(QVariant bufferSize READ bufferSizeVariant CONSTANT)
  Q_PROPERTY(QString bufferLabel MEMBER bufferLabel CONSTANT)
  Q_PROPERTY(QVariant mode READ modeVariant CONSTANT)

 public:
  QString name;
  QString driver;
  QString kind;
  std::optional<double> latencyMs;
  std::optional<int> sampleRate;
  std::optional<int> bufferSize;  // 0: the driver's own size
  QString bufferLabel;            // the buffer as shown; "" when not reported
  std::optional<QString> mode;

  QVariant latencyMsVariant() const { return latencyMs ? QVariant(*latencyMs) : QVariant(); }
  QVariant sampleRateVariant() const { return sampleRate ? QVariant(*sampleRate) : QVariant(); }
  QVariant bufferSizeVariant() const { return bufferSize ? QVariant(*bufferSize) : QVariant(); }
  QVariant modeVariant() const { return mode ? QVariant(*mode) : QVariant(); }

  bool operator==(const OutputViewData&) const = default;
};

class AudioViewState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList zones READ zoneList NOTIFY changed)
  // The same zones as rows (one role, `zone`, which delegates read as `modelData`): what a list of
  // zones draws from, so that a report updates the rows it changes instead of the whole list.
  Q_PROPERTY(QAbstractItemModel* zoneModel READ zoneModel CONSTANT)
  // The first four zones alone, as rows: those that have a spot of their own on the map.
  Q_PROPERTY(QAbstractItemModel* firstZoneModel READ firstZoneModel CONSTANT)
  // The zone rows as the list of every zone narrows them down (a ZoneFilterModel: `text`, `mark`,
  // `count`, `marks`, `zoneIndex(row)`, `rowOfZone(index)`).
  Q_PROPERTY(QAbstractItemModel* zoneFilter READ zoneFilter CONSTANT)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
  Q_PROPERTY(lirato::desktop::ZoneViewData selected READ selected NOTIFY changed)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
  Q_PROPERTY(int activeZones READ activeZones NOTIFY changed)
  Q_PROPERTY(QVariantList outputs READ outputList NOTIFY changed)
  Q_PROPERTY(bool playbackPending READ playbackPending NOTIFY changed)
  Q_PROPERTY(bool volumePending READ volumePending NOTIFY changed)
  Q_PROPERTY(bool canSetVolume READ canSetVolume NOTIFY changed)
  Q_PROPERTY(bool canToggleEngine READ canToggleEngine NOTIFY changed)

 public:
  using QObject::QObject;

  virtual QList<ZoneViewData> zones() const = 0;
  virtual QAbstractItemModel* zoneModel() = 0;
  virtual QAbstractItemModel* firstZoneModel() = 0;
  QAbstractItemModel* zoneFilter();
  virtual int selectedIndex() const = 0;
  virtual ZoneViewData selected() const = 0;
  virtual bool hasSelection() const = 0;
  virtual int activeZones() const = 0;
  virtual QList<OutputViewData> outputs() const = 0;
  virtual bool playbackPending() const = 0;
  // A volume change for any zone is queued or being sent to the engine.
  virtual bool volumePending() const { return false; }
  Q_INVOKABLE virtual bool canPlayback(const QString& action) const = 0;
  virtual bool canSetVolume() const = 0;
  virtual bool canToggleEngine() const = 0;

  Q_INVOKABLE virtual void select(int index) = 0;
  Q_INVOKABLE virtual void togglePlayback() = 0;
  Q_INVOKABLE virtual void stopPlayback() = 0;
  Q_INVOKABLE virtual void skip(int direction) = 0;
  Q_INVOKABLE virtual void playSong(const QString& songId) = 0;
  Q_INVOKABLE virtual void setVolume(int zoneIndex, double value) = 0;
  Q_INVOKABLE virtual void toggleEngine() = 0;
  // Returns the refusal text of a state that cannot choose an output device, or "" when it did.
  Q_INVOKABLE virtual QString selectDevice(int index) = 0;

  QVariantList zoneList() const;
  QVariantList outputList() const;

 signals:
  void changed();

 private:
  QSortFilterProxyModel* zoneFilter_ = nullptr;
};

}  // namespace lirato::desktop

Q_DECLARE_METATYPE(lirato::desktop::TrackViewData)
Q_DECLARE_METATYPE(lirato::desktop::ZoneViewData)
Q_DECLARE_METATYPE(lirato::desktop::OutputViewData)
