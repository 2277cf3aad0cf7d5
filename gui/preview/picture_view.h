// A control that shows one picture fitted into its area, loading files at once or on a
// loader thread of its own.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace gui {

// Decodes a file; false when it cannot. Runs on the loader thread.
using PictureLoader = std::function<bool(const std::string& path, QImage& picture)>;

// The imaging kit's loader, converted for painting.
bool LoadPictureWithKit(const std::string& path, QImage& picture);

// Where a picture of `picture` size goes in `box`: centred at its own size when smaller in
// both directions, else scaled to fit with its aspect kept and centred (halves rounded down).
QRect PlacePicture(const QRect& box, const QSize& picture);

class PictureView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPreviewImage = 33028;   // loader -> control
  static constexpr int kPreviewLoaded = 33027;  // control -> parent

  explicit PictureView(QWidget* parent = nullptr, PictureLoader loader = LoadPictureWithKit);
  ~PictureView() override;

  // Takes the picture over and shows it; false when it has no size.
  bool SetImage(QImage picture);
  // Loads at once; on failure the current picture stays.
  bool LoadImageFile(const std::string& path);
  // Loads on the loader thread; only the newest request's result is shown.
  void LoadImageAsync(const std::string& path);
  void StopLoader();

  // White, or the canvas colour when the settings' canvas switch is on.
  void SetBackground(const QColor& colour);
  const QImage& image() const { return image_; }
  QSize pictureSize() const { return pictureSize_; }

  // The loader thread's side.
  struct LoaderState;
  void OnPictureLoaded(int request, bool ok, const QImage& picture);

 signals:
  // After an asynchronous load: ok, and the loaded picture's width and height.
  void pictureLoaded(bool ok, int width, int height);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QSize pictureSize_;
  QColor background_ = Qt::white;
  PictureLoader loader_;
  std::shared_ptr<LoaderState> state_;
  std::thread thread_;
};

}  // namespace gui
