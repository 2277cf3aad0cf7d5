/*
 * Shows a prepared promotion as a banner, a text view and a row of buttons, and decides what the
 * offer button opens. The banner and the open button both lead to OpenTarget, which hands the
 * address to the opener and accepts; the other buttons reject. OnOfferButton runs the partner
 * offer or this dialog modally on the stack, so both are gone when it returns.
 */
#include "support/ui/promo_dialog.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/service_addresses.h"
#include "support/tracking_query.h"
#include "support/ui/partner_offer_dialog.h"
#include "support/ui/safe_text_browser.h"

namespace support::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr int kBannerMinWidth = 860;
constexpr int kBuiltInHeight = 264;
// A banner bigger than this is not decoded.
constexpr int kMaxBannerSide = 8192;

// QLabel has no clicked signal, so the label reacts to the mouse press itself. The base handler is
// not called and the event stays accepted, so the press does not travel on to the dialog.
class BannerLabel : public QLabel {
 public:
  BannerLabel(std::function<void()> clicked, QWidget* parent) : QLabel(parent), clicked_(std::move(clicked)) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && clicked_) clicked_();
  }

 private:
  std::function<void()> clicked_;
};

// Asks the reader for the size before any pixels are decoded, so an oversized picture costs no
// large allocation. A side of exactly 8192 still passes; a file whose size cannot be told is
// refused. Every failure gives a null image, which the constructor answers with the built-in
// banner.
QImage LoadBanner(const std::filesystem::path& path) {
  if (path.empty()) return {};
  QImageReader reader(QString::fromStdString(path.string()));
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxBannerSide || size.height() > kMaxBannerSide) return {};
  return reader.read();
}

QPixmap BuiltInBanner(const QString& caption) {
  QPixmap pixmap(kBannerMinWidth, kBuiltInHeight);
  QPainter painter(&pixmap);
  QLinearGradient gradient(0, 0, kBannerMinWidth, kBuiltInHeight);
  gradient.setColorAt(0, QColor(45, 83, 140));
  gradient.setColorAt(1, QColor(122, 181, 0));
  // A new pixmap starts with undefined pixels; this fill covers all of it before the caption is
  // drawn on top.
  painter.fillRect(pixmap.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(40);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, caption);
  return pixmap;
}

}  // namespace

PromoDialog::PromoDialog(Promo promo, UrlOpener open, QWidget* parent)
    : QDialog(parent), promo_(std::move(promo)), opener_(std::move(open)) {
  const QString caption = Q(promo_.fields.buttonText);
  setWindowTitle(caption);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 10);
  // Without a target address a click on the banner does nothing, while the open button still
  // closes the dialog through OpenTarget.
  auto* banner = new BannerLabel([this] {
    if (!promo_.fields.targetUrl.empty()) OpenTarget();
  }, this);
  banner->setCursor(Qt::PointingHandCursor);
  const QImage image = LoadBanner(promo_.bannerPath);
  bannerLoaded_ = !image.isNull();
  QPixmap pixmap;
  if (bannerLoaded_) {
    // Narrow pictures are enlarged to 860 pixels and wider ones keep their width, with the height
    // in proportion: 430 x 100 becomes 860 x 200, and 1000 x 300 stays as it is.
    const int width = std::max(kBannerMinWidth, image.width());
    pixmap = QPixmap::fromImage(image.scaledToWidth(width, Qt::SmoothTransformation));
  } else {
    pixmap = BuiltInBanner(caption);
  }
  banner->setPixmap(pixmap);
  banner->setFixedSize(pixmap.size());
  layout->addWidget(banner);

  text_ = new SafeTextBrowser([this](const std::string& url) { (void)opener_(url); }, this);
  text_->setFrameShape(QFrame::NoFrame);
  // The text goes in as markup, not escaped. No picture is registered with this view, so any image
  // the text names is drawn as a transparent pixel.
  text_->setHtml("<div style='padding: 5pt;'>" + Q(promo_.fields.text) + "</div>");
  text_->setMinimumHeight(80);
  auto* textRow = new QHBoxLayout;
  textRow->setContentsMargins(10, 0, 30, 0);
  textRow->addWidget(text_);
  layout->addLayout(textRow, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 10, 20, 0);
  open_ = new QPushButton(caption, this);
  QFont bold = open_->font();
  bold.setBold(true);
  open_->setFont(bold);
  open_->setDefault(true);
  remind_ = new QPushButton(Q(GetTextOrDefault("REMINDLETTER", "Remind me letter")), this);
  // Offered only with the promotion's own banner. With the built-in one the user still has Close,
  // which rejects in the same way.
  remind_->setVisible(bannerLoaded_);
  noThanks_ = new QPushButton(Q(GetTextOrDefault("NOTHANKS", "No, thanks")), this);
  auto* close = new QPushButton(Q(GetTextOrDefault("TERM_CLOSE", "Close")), this);
  buttons->addWidget(open_);
  buttons->addWidget(remind_);
  buttons->addWidget(noThanks_);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(open_, &QPushButton::clicked, this, [this] { OpenTarget(); });
  connect(remind_, &QPushButton::clicked, this, &QDialog::reject);
  connect(noThanks_, &QPushButton::clicked, this, [this] {
    // Block is called only here, before the dialog closes; Remind and Close leave the promotion
    // unblocked.
    promo_.Block();
    reject();
  });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void PromoDialog::OpenTarget() {
  if (!promo_.fields.targetUrl.empty()) (void)opener_(promo_.fields.targetUrl);
  accept();
}

void OnOfferButton(QWidget* parent, const UrlOpener& open) {
  if (IsPartnerEdition()) {
    PartnerOfferDialog dialog(BuildPartnerOfferPage(TrackingContext::Current()), open, parent);
    dialog.exec();
    return;
  }
  Promo promo(DefaultPromoEnvironment());
  // No window appears when the banner cannot be prepared. The promotion is then moved into the
  // dialog, so the local object must not be used after that.
  if (!promo.PrepareBanner()) return;
  PromoDialog dialog(std::move(promo), open, parent);
  dialog.exec();
}

}  // namespace support::ui
