// Folder pictures: a folder shape with a small sign for the special folders.
#include "app/panel/folder_icon_images.h"

#include <QPainter>
#include <QPolygonF>
#include <QPixmap>

#include "app/panel/folder_icon.h"

namespace app {
namespace {

QPixmap Draw(int icon, qreal scale) {
  QPixmap pixmap(qRound(kFolderIconWidth * scale), qRound(kFolderIconHeight * scale));
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The folder: a tab and a body.
  p.setPen(QPen(QColor(0xb0, 0x84, 0x20), 1));
  p.setBrush(QColor(0xf5, 0xc8, 0x4c));
  p.drawPolygon(QPolygonF({{2, 4}, {9, 4}, {11, 6}, {21, 6}, {21, 18}, {2, 18}}));
  const QRectF sign(11, 9, 11, 10);
  p.setPen(Qt::NoPen);
  switch (icon) {
    case kFolderIconInbox:  // a blue arrow down into the folder
      p.setBrush(QColor(0x1f, 0x5f, 0xa8));
      p.drawPolygon(QPolygonF({{16.5, 19}, {12, 14}, {15, 14}, {15, 9}, {18, 9}, {18, 14}, {21, 14}}));
      break;
    case kFolderIconSent:  // a green arrow out to the right
      p.setBrush(QColor(0x2e, 0x8b, 0x3e));
      p.drawPolygon(QPolygonF({{23, 13.5}, {18, 9}, {18, 12}, {11, 12}, {11, 15}, {18, 15}, {18, 18}}));
      break;
    case kFolderIconDeleted:  // a grey bin
      p.setBrush(QColor(0x70, 0x70, 0x70));
      p.drawRect(QRectF(13, 9, 8, 1.5));
      p.drawRoundedRect(QRectF(14, 11, 6, 8), 1, 1);
      break;
    case kFolderIconDrafts:  // a pencil
      p.setPen(QPen(QColor(0x55, 0x55, 0x55), 2.2, Qt::SolidLine, Qt::FlatCap));
      p.drawLine(QPointF(13, 18), QPointF(21, 10));
      break;
    case kFolderIconJunk:  // a red stop sign
      p.setBrush(QColor(0xc6, 0x28, 0x28));
      p.drawEllipse(sign.adjusted(1, 0, -1, 0));
      p.setPen(QPen(Qt::white, 1.6));
      p.drawLine(QPointF(14, 14), QPointF(20, 14));
      break;
    default: break;
  }
  return pixmap;
}

}  // namespace

QIcon FolderIconImage(int icon) {
  QIcon out;
  for (qreal scale : {1.0, 1.5, 2.0}) out.addPixmap(Draw(icon, scale));
  return out;
}

}  // namespace app
