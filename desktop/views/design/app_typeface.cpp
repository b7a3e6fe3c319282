#include "views/design/app_typeface.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace lirato::desktop {

namespace {

// The resource folder the build puts the face files in (desktop/CMakeLists.txt).
constexpr auto kFolder = ":/lirato/fonts/";
constexpr auto kMonoFile = "NotoSansMono-Regular.ttf";

// The family a file brought in: the first the database names (a static weight of a family with
// several may also carry its weight's own legacy name, e.g. "Inter Medium", after the family's).
std::expected<QString, QString> addFile(const QString& path) {
  const int id = QFontDatabase::addApplicationFont(path);
  const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) return std::unexpected(QStringLiteral("No se pudo cargar la tipografía %1.").arg(path));
  return families.first();
}

}  // namespace

QStringList appTypefaceFiles() {
  // Regular, medium, semibold (the titles' and labels' weight) and bold of the UI family.
  QStringList files;
  for (const char* name :
       {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf", kMonoFile}) {
    files << QString::fromLatin1(kFolder) + QString::fromLatin1(name);
  }
  return files;
}

std::expected<AppTypeface, QString> loadAppTypeface(const QStringList& files) {
  AppTypeface typeface;
  for (const QString& file : files) {
    auto family = addFile(file);
    if (!family) return std::unexpected(family.error());
    if (file.endsWith(QLatin1String(kMonoFile))) {
      typeface.monoFamily = *family;
    } else if (typeface.uiFamily.isEmpty()) {
      typeface.uiFamily = *family;
    }
  }
  return typeface;
}

void useAppTypeface(const AppTypeface& typeface, const QString& logFamily) {
  if (!typeface.uiFamily.isEmpty()) {
    QFont font = QGuiApplication::font();
    font.setFamilies({typeface.uiFamily});
    QGuiApplication::setFont(font);
  }
  if (!typeface.monoFamily.isEmpty()) QFont::insertSubstitution(logFamily, typeface.monoFamily);
}

}  // namespace lirato::desktop
