// Drawn icons.
#include "app/main_window/window_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace app {
namespace {

// Paints icons in memory on transparent pixmaps, so no image files have to be loaded. ProgramIcon
// draws one design at several sizes from proportions, while ButtonIcon draws on a fixed 32-pixel
// grid. The transparent fill here is needed because a new QPixmap holds undefined content.
QPixmap Canvas(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pixmap = Canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Coordinates below are fractions of this side length. At 64 the envelope starts at (9.6,
    // 17.92) and measures 44.8 by 29.44.
    const qreal s = size;
    // An envelope on a blue tile.
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, s, s), s / 6, s / 6);
    const QRectF env(s * 0.15, s * 0.28, s * 0.7, s * 0.46);
    p.setBrush(Qt::white);
    p.drawRect(env);
    // The line width grows with the icon but stays at least 1: it is 1 at 16 pixels, 2 at 32 and 4
    // at 64.
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), std::max(1.0, s / 16)));
    // The two flap lines meet slightly below the envelope's centre, 2.56 pixels lower at size 64.
    p.drawLine(env.topLeft(), QPointF(env.center().x(), env.center().y() + s * 0.04));
    p.drawLine(env.topRight(), QPointF(env.center().x(), env.center().y() + s * 0.04));
    icon.addPixmap(pixmap);
  }
  return icon;
}

QIcon ButtonIcon(int resource) {
  const int size = 32;
  QPixmap pixmap = Canvas(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x2d, 0x5a, 0x8c);
  // This pen serves the ring; the triangle and the folder replace it with their own.
  p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (resource) {
    case 147: {  // start: a play triangle
      QPainterPath path;
      path.moveTo(10, 7);
      path.lineTo(25, 16);
      path.lineTo(10, 25);
      path.closeSubpath();
      p.setBrush(QColor(0x2e, 0x8b, 0x57));
      p.setPen(Qt::NoPen);
      p.drawPath(path);
      break;
    }
    case 150:  // open: a folder
    case 152:  // browse: a folder
    case 148: {
      p.setBrush(QColor(0xf2, 0xc1, 0x4e));
      p.setPen(QPen(QColor(0xb0, 0x84, 0x1c), 1.5));
      QPainterPath path;
      path.moveTo(4, 9);
      path.lineTo(12, 9);
      path.lineTo(15, 12);
      path.lineTo(28, 12);
      path.lineTo(28, 26);
      path.lineTo(4, 26);
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case 145:  // options: a gear-like ring
      // No brush has been set, so both circles remain outlines.
      p.drawEllipse(QPointF(16, 16), 8, 8);
      p.drawEllipse(QPointF(16, 16), 3, 3);
      break;
    default:
      return {};
  }
  return QIcon(pixmap);
}

}  // namespace app
