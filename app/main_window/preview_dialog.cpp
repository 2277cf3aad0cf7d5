// Picture preview window.
#include "app/main_window/preview_dialog.h"

#include <QPainter>

#include "app/core/locale_manager.h"
#include "app/core/main_layout.h"

namespace app {

// Sizes its window from the picture and the screen, then works out on each resize where the
// picture goes. That rectangle is kept in canvas_, which painting reads.
PreviewDialog::PreviewDialog(const QImage& picture, QSize screen, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      picture_(picture) {
  setWindowTitle(QString::fromStdString(LocaleManager::Instance().GetString("RES_PREVIEW")));
  const LayoutRect r = PreviewWindowRect(picture.width(), picture.height(), screen.width(), screen.height());
  setGeometry(r.x, r.y, r.width, r.height);
}

void PreviewDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Qt delivers a resize event before a widget is first shown, so canvas_ is set by the first
  // paint.
  const LayoutRect r = AspectFitRect(picture_.width(), picture_.height(), width(), height());
  canvas_ = QRect(r.x, r.y, r.width, r.height);
  update();
}

void PreviewDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  // A null picture or an empty canvas leaves just the white background.
  if (picture_.isNull() || canvas_.isEmpty()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(canvas_, picture_);
}

// The event is not inspected, so any mouse button closes the window.
void PreviewDialog::mousePressEvent(QMouseEvent*) { accept(); }

}  // namespace app
