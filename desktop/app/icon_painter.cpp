/*
 * Turns SVG path data into a QPainterPath and paints it in a Qt Quick item. tokenize splits the
 * text into command letters and numbers. parseSvgPath walks those tokens, reusing the last command
 * for repeated coordinate groups, and stops at the first malformed or unsupported input while
 * keeping what it has built. Arcs go through arcTo, which converts the SVG endpoint form into the
 * centre-and-angles form Qt takes. Each setter stores its value, emits changed and schedules a
 * repaint; paint scales the 24 × 24 path to the item.
 */
#include "app/icon_painter.hpp"

#include <QPainter>
#include <cmath>
#include <numbers>
#include <vector>

namespace lirato::desktop {
namespace {

// A token is either a command letter or, when the command is null, a number.
struct Token {
  QChar command;  // null for a number
  double value = 0;
};

// Spaces and commas only separate tokens. A number starts at any other non-letter character, so a
// sign can start one, and runs over digits and dots: "10-5" gives 10 and -5.
std::vector<Token> tokenize(const QString& data) {
  std::vector<Token> tokens;
  qsizetype i = 0;
  const qsizetype n = data.size();
  while (i < n) {
    const QChar c = data[i];
    if (c.isSpace() || c == QLatin1Char(',')) {
      ++i;
    } else if (c.isLetter()) {
      tokens.push_back({c, 0});
      ++i;
    } else {
      qsizetype j = i + 1;
      while (j < n && (data[j].isDigit() || data[j] == QLatin1Char('.'))) ++j;
      bool ok = false;
      const double v = data.mid(i, j - i).toDouble(&ok);
      // A run that does not convert, such as a lone "-", ends tokenizing and keeps the tokens
      // found so far.
      if (!ok) return tokens;
      tokens.push_back({QChar(), v});
      i = j;
    }
  }
  return tokens;
}

// An SVG elliptical arc from `from` to `to` as the centre form QPainterPath::arcTo takes.
void arcTo(QPainterPath& path, QPointF from, double rx, double ry, double rotationDeg, bool large, bool sweep,
           QPointF to) {
  // A zero radius, or an arc back to its own start, is drawn as a straight line to the end point.
  if (rx == 0 || ry == 0 || from == to) {
    path.lineTo(to);
    return;
  }
  // The icons never rotate their arcs; a rotated one is drawn as a line rather than wrongly.
  if (rotationDeg != 0) {
    path.lineTo(to);
    return;
  }
  rx = std::abs(rx);
  ry = std::abs(ry);
  // Half the chord from the end to the start. With no rotation this is already the start point in
  // the ellipse's own axes, relative to the chord's midpoint.
  const double dx = (from.x() - to.x()) / 2;
  const double dy = (from.y() - to.y()) / 2;
  // Radii too small for the chord grow just enough.
  const double lambda = (dx * dx) / (rx * rx) + (dy * dy) / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * dy * dy - ry * ry * dx * dx;
  const double den = rx * rx * dy * dy + ry * ry * dx * dx;
  // Clamping at 0 absorbs rounding just below zero after the radii grew. In the example, num = 625
  // - 0 - 625 = 0, so the factor is 0 and the centre is the chord midpoint (5,0).
  double factor = std::sqrt(std::max(0.0, num / den));
  // The sign chooses between the two possible centres: when the large-arc and sweep flags are
  // equal, the other side of the chord is used.
  if (large == sweep) factor = -factor;
  const double cxp = factor * rx * dy / ry;
  const double cyp = -factor * ry * dx / rx;
  const double cx = cxp + (from.x() + to.x()) / 2;
  const double cy = cyp + (from.y() + to.y()) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  // start is the angle of the start point seen from the centre; delta is the signed turn to the
  // end point. In the example the start vector (-1,0) gives start = π, and delta = π.
  const double start = angle(1, 0, (dx - cxp) / rx, (dy - cyp) / ry);
  double delta = angle((dx - cxp) / rx, (dy - cyp) / ry, (-dx - cxp) / rx, (-dy - cyp) / ry);
  // delta is moved by a full turn so its sign matches the sweep flag; in the example, with sweep
  // off, π becomes -π.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // SVG angles turn clockwise on screen (y down); QPainterPath's turn counter-clockwise.
  const double toDeg = 180.0 / std::numbers::pi;
  path.arcTo(QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry), -start * toDeg, -delta * toDeg);
}

}  // namespace

// number() only takes a numeric token at i, so a missing argument, or a letter where a number
// belongs, returns the partial path.
QPainterPath parseSvgPath(const QString& data) {
  QPainterPath path;
  const auto tokens = tokenize(data);
  size_t i = 0;
  QChar command;
  QPointF current;
  auto number = [&](double& out) {
    if (i >= tokens.size() || !tokens[i].command.isNull()) return false;
    out = tokens[i++].value;
    return true;
  };
  while (i < tokens.size()) {
    // A number where a command would stand repeats the previous command, so "L 1 2 3 4" draws two
    // lines. Leading numbers leave command null, which ends the parse in the default branch.
    if (!tokens[i].command.isNull()) command = tokens[i++].command;
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0;
    switch (command.toLatin1()) {
      case 'M':
        if (!number(a) || !number(b)) return path;
        path.moveTo(a, b);
        current = {a, b};
        command = QLatin1Char('L');  // more pairs after M are lines
        break;
      case 'L':
        if (!number(a) || !number(b)) return path;
        path.lineTo(a, b);
        current = {a, b};
        break;
      case 'H':
        if (!number(a)) return path;
        // H and V change one coordinate of the tracked current point and keep the other.
        current.setX(a);
        path.lineTo(current);
        break;
      case 'V':
        if (!number(a)) return path;
        current.setY(a);
        path.lineTo(current);
        break;
      case 'C':
        if (!number(a) || !number(b) || !number(c) || !number(d) || !number(e) || !number(f)) return path;
        path.cubicTo(a, b, c, d, e, f);
        current = {e, f};
        break;
      case 'A':
        if (!number(a) || !number(b) || !number(c) || !number(d) || !number(e) || !number(f) || !number(g)) {
          return path;
        }
        // The arc starts from the tracked current point; any nonzero flag counts as set.
        arcTo(path, current, a, b, c, d != 0, e != 0, {f, g});
        current = {f, g};
        break;
      case 'Z':
        path.closeSubpath();
        // current is taken from the path after closing, so a following H, V or A starts from where
        // the path now stands.
        current = path.currentPosition();
        // Z takes no numbers; a number right after it ends the parse.
        if (i < tokens.size() && tokens[i].command.isNull()) return path;
        break;
      // Lower-case (relative) commands and any other letters end the path here.
      default:
        return path;
    }
  }
  return path;
}

IconPainter::IconPainter(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void IconPainter::setPath(const QString& data) {
  // Unchanged data skips reparsing, and parsing happens here once rather than on every paint.
  if (data == data_) return;
  data_ = data;
  path_ = parseSvgPath(data);
  emit changed();
  update();
}

void IconPainter::setColor(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  emit changed();
  update();
}

void IconPainter::setFilled(bool f) {
  if (f == filled_) return;
  filled_ = f;
  emit changed();
  update();
}

void IconPainter::setStrokeWidth(double w) {
  if (w == strokeWidth_) return;
  strokeWidth_ = w;
  emit changed();
  update();
}

void IconPainter::paint(QPainter* painter) {
  // A zero-sized item or an empty path, which includes data that failed to parse at its start,
  // draws nothing.
  if (width() <= 0 || height() <= 0 || path_.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  // Path coordinates are on a 24 unit grid, so a 48 × 36 item scales by 2 and 1.5. The stroke
  // width is in grid units and is scaled with the path.
  painter->scale(width() / 24.0, height() / 24.0);
  if (filled_) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
  } else {
    painter->setPen(QPen(color_, strokeWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
  }
  painter->drawPath(path_);
}

}  // namespace lirato::desktop
