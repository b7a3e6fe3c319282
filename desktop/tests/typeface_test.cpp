// The app's own typefaces: every shipped face loads from the resources, each weight the screens ask
// for is drawn by its own file (not synthesised from another), the app's font becomes the UI family
// and the activity log's face falls back to the shipped monospace where the machine lacks it.

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <iterator>

#include "views/design/app_typeface.hpp"

using namespace lirato::desktop;

class TypefaceTest : public QObject {
  Q_OBJECT

 private slots:
  void shippedFacesLoadWithEveryWeight() {
    auto typeface = loadAppTypeface();
    QVERIFY2(typeface.has_value(), qPrintable(typeface.error()));
    QCOMPARE(typeface->uiFamily, QStringLiteral("Inter"));
    QCOMPARE(typeface->monoFamily, QStringLiteral("Noto Sans Mono"));
    // What each resource holds, read from the file itself (this machine may have the same
    // families installed, which the font database would not tell apart).
    const struct {
      const char* file;
      const char* family;
      const char* style;
      QFont::Weight weight;
    } faces[] = {{"Inter-Regular.otf", "Inter", "Regular", QFont::Normal},
                 {"Inter-Medium.otf", "Inter", "Medium", QFont::Medium},
                 {"Inter-SemiBold.otf", "Inter", "Semi Bold", QFont::DemiBold},
                 {"Inter-Bold.otf", "Inter", "Bold", QFont::Bold},
                 {"NotoSansMono-Regular.ttf", "Noto Sans Mono", "Regular", QFont::Normal}};
    const QStringList files = appTypefaceFiles();
    QCOMPARE(files.size(), static_cast<qsizetype>(std::size(faces)));
    for (qsizetype i = 0; i < files.size(); ++i) {
      const auto& face = faces[i];
      QVERIFY2(files[i].endsWith(QLatin1String(face.file)), qPrintable(files[i]));
      QFile file(files[i]);
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(files[i]));
      const QRawFont raw(file.readAll(), 14);
      QVERIFY2(raw.isValid(), qPrintable(files[i]));
      QCOMPARE(raw.familyName(), QLatin1String(face.family));
      QCOMPARE(raw.styleName(), QLatin1String(face.style));
    }
    // The weights the text styles ask for are drawn by a face of that weight, not synthesised.
    for (const auto& face : faces) {
      QFont font(QLatin1String(face.family));
      font.setWeight(face.weight);
      const QFontInfo info(font);
      QCOMPARE(info.family(), QLatin1String(face.family));
      QCOMPARE(info.weight(), static_cast<int>(face.weight));
    }
  }

  void appFontAndLogFallback() {
    const QFont before = QGuiApplication::font();
    auto typeface = loadAppTypeface();
    QVERIFY(typeface.has_value());
    useAppTypeface(*typeface, QStringLiteral("Lirato Missing Mono"));
    QCOMPARE(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Inter"));
    // A text that asks for no family at all (every Qt Quick text of the screens) gets the UI face.
    QCOMPARE(QFontInfo(QFont()).family(), QStringLiteral("Inter"));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Lirato Missing Mono"))).family(), QStringLiteral("Noto Sans Mono"));
    QGuiApplication::setFont(before);
    QFont::removeSubstitutions(QStringLiteral("Lirato Missing Mono"));
  }

  // A face that cannot be read is named, whether it is missing, not a font, or after good ones.
  void unreadableFileIsNamed() {
    QTemporaryDir dir;
    const QString notAFont = dir.filePath(QStringLiteral("Broken-Regular.otf"));
    QFile file(notAFont);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("OTTO but not really a font");
    file.close();
    const QString missing = QStringLiteral(":/lirato/fonts/Missing-Regular.otf");
    const struct {
      QStringList files;
      QString named;
    } cases[] = {{{missing}, missing}, {{notAFont}, notAFont}, {{appTypefaceFiles().first(), missing}, missing}};
    for (const auto& c : cases) {
      auto typeface = loadAppTypeface(c.files);
      QVERIFY(!typeface.has_value());
      QCOMPARE(typeface.error(), QStringLiteral("No se pudo cargar la tipografía %1.").arg(c.named));
    }
  }
};

int runTypefaceTests(int argc, char** argv) {
  TypefaceTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "typeface_test.moc"
