// Picture view: fitting, painting and the loader thread.
#include "gui/preview/picture_view.h"

#include <QMetaObject>
#include <QPainter>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "imaging/kit/image.h"
#include "support/crash_capture.h"

namespace gui {

// Shared by the control and its loader thread, so a loader that outlives the control still
// has valid state; `owner` goes null when the control is destroyed and results are dropped.
struct PictureView::LoaderState {
  std::mutex lock;
  std::condition_variable wake;
  bool signalled = false;
  bool stop = false;
  std::string pending;
  int request = 1;
  PictureView* owner = nullptr;
  PictureLoader loader;
  bool finished = false;
  std::condition_variable ended;
};

namespace {

void LoaderThread(std::shared_ptr<PictureView::LoaderState> state);

}  // namespace

bool LoadPictureWithKit(const std::string& path, QImage& picture) {
  imgkit::Image image;
  if (!image.Load(path) || !image.IsValid()) return false;
  QImage out(image.Width(), image.Height(), QImage::Format_ARGB32);
  for (int y = 0; y < image.Height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < image.Width(); ++x) {
      const imgkit::Color c = image.GetPixelColorTopDown(x, y);
      line[x] = qRgba(c.r, c.g, c.b, c.a);
    }
  }
  picture = std::move(out);
  return true;
}

QRect PlacePicture(const QRect& box, const QSize& picture) {
  const int bw = box.width();
  const int bh = box.height();
  const int pw = picture.width();
  const int ph = picture.height();
  if (pw <= 0 || ph <= 0 || bw <= 0 || bh <= 0) return {};
  if (pw < bw && ph < bh) {
    return QRect(box.left() + (bw - pw) / 2, box.top() + (bh - ph) / 2, pw, ph);
  }
  // box width / picture width <= box height / picture height, in integers.
  if (static_cast<long long>(bw) * ph <= static_cast<long long>(bh) * pw) {
    const int h = static_cast<int>(static_cast<long long>(bw) * ph / pw);
    return QRect(box.left(), box.top() + (bh - h) / 2, bw, h);
  }
  const int w = static_cast<int>(static_cast<long long>(bh) * pw / ph);
  return QRect(box.left() + (bw - w) / 2, box.top(), w, bh);
}

PictureView::PictureView(QWidget* parent, PictureLoader loader)
    : QWidget(parent), loader_(std::move(loader)) {}

PictureView::~PictureView() { StopLoader(); }

void PictureView::SetBackground(const QColor& colour) {
  background_ = colour;
  update();
}

bool PictureView::SetImage(QImage picture) {
  image_ = std::move(picture);
  pictureSize_ = image_.size();
  update();
  return !image_.isNull();
}

bool PictureView::LoadImageFile(const std::string& path) {
  QImage picture;
  if (!loader_ || !loader_(path, picture)) {
    update();
    return false;
  }
  return SetImage(std::move(picture));
}

void PictureView::LoadImageAsync(const std::string& path) {
  if (!state_) {
    state_ = std::make_shared<LoaderState>();
    state_->owner = this;
    state_->loader = loader_;
    thread_ = std::thread(LoaderThread, state_);
  }
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->pending = path;
    ++state_->request;
    state_->signalled = true;
  }
  state_->wake.notify_one();
}

void PictureView::StopLoader() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->stop = true;
    state_->owner = nullptr;  // results after this point are dropped
    state_->signalled = true;
  }
  state_->wake.notify_one();
  bool finished = false;
  {
    std::unique_lock<std::mutex> guard(state_->lock);
    finished = state_->ended.wait_for(guard, std::chrono::milliseconds(5000),
                                      [this] { return state_->finished; });
  }
  // A loader stuck in a slow decode keeps its own share of the state and ends by itself.
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
  state_.reset();
}

void PictureView::OnPictureLoaded(int request, bool ok, const QImage& picture) {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (request != state_->request) return;  // a newer request was made meanwhile
  }
  if (ok) SetImage(picture);
  emit pictureLoaded(ok, ok ? picture.width() & 0xFFFF : 0, ok ? picture.height() & 0xFFFF : 0);
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect box = rect().adjusted(1, 1, -1, -1);
  painter.fillRect(box, background_);
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(PlacePicture(box, image_.size()), image_);
}

namespace {

void RunLoader(PictureView::LoaderState& state);

void LoaderThread(std::shared_ptr<PictureView::LoaderState> state) {
  support::InstallThreadCrashHandlers();
  RunLoader(*state);
  std::lock_guard<std::mutex> guard(state->lock);
  state->finished = true;
  state->ended.notify_all();
}

void RunLoader(PictureView::LoaderState& stateRef) {
  PictureView::LoaderState* state = &stateRef;
  while (true) {
    std::string path;
    int request = 0;
    {
      std::unique_lock<std::mutex> guard(state->lock);
      state->wake.wait(guard, [&] { return state->signalled; });
      state->signalled = false;
      if (state->stop) return;
      path = state->pending;
      request = state->request;
    }
    if (path.empty()) continue;
    QImage picture;
    bool ok = false;
    try {
      ok = state->loader && state->loader(path, picture);
    } catch (...) {
      ok = false;
    }
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->stop || state->owner == nullptr || request != state->request) continue;
    // Posted while the owner cannot go away (its destructor takes this lock first); a
    // posted call whose receiver is destroyed later is discarded by Qt.
    PictureView* owner = state->owner;
    QMetaObject::invokeMethod(
        owner, [owner, request, ok, picture = std::move(picture)] { owner->OnPictureLoaded(request, ok, picture); },
        Qt::QueuedConnection);
  }
}

}  // namespace

}  // namespace gui
