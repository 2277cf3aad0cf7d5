// A window that shows one picture scaled to fit; a click closes it.
#pragma once

#include <QDialog>
#include <QImage>
#include <QSize>

namespace app {

class PreviewDialog : public QDialog {
  Q_OBJECT
 public:
  // `screen` is the available screen size the window is placed on.
  PreviewDialog(const QImage& picture, QSize screen, QWidget* parent = nullptr);
  // Where the picture is drawn inside the client area.
  QRect canvasRect() const { return canvas_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
  QRect canvas_;
};

}  // namespace app
