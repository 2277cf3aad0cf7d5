/*
 * Turns a partner offer page into a modal-ready window: its HTML pieces are joined into one
 * document for a SafeTextBrowser, and the two deals follow as push buttons. Link clicks and button
 * clicks both end in the UrlOpener, of which each handler keeps its own copy. The opener's result
 * is ignored, and the window stays open after a click.
 */
#include "support/ui/partner_offer_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/ui/safe_text_browser.h"

namespace support::ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The page's "boxes.bmp": a few stacked product boxes.
QImage BoxesPicture() {
  QImage image(96, 96, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colours[] = {QColor(45, 83, 140), QColor(122, 181, 0), QColor(230, 140, 30)};
  for (int i = 0; i < 3; ++i) {
    painter.setBrush(colours[i]);
    painter.setPen(QPen(Qt::white, 2));
    // Each box is 14 pixels right of and above the one before: the first starts at (6, 40), the
    // third at (34, 12). The lowest edge is 40 + 52 = 92, so all stay inside the 96 pixel picture.
    painter.drawRoundedRect(QRectF(6 + i * 14, 40 - i * 14, 44, 52), 4, 4);
  }
  return image;
}

QPushButton* DealButton(const std::string& caption, const std::string& url, const UrlOpener& open, QWidget* parent) {
  auto* button = new QPushButton(Q(caption), parent);
  QFont bold = button->font();
  bold.setBold(true);
  bold.setPixelSize(20);
  button->setFont(bold);
  button->setMinimumSize(180, 44);
  QObject::connect(button, &QPushButton::clicked, parent, [open, url] { (void)open(url); });
  return button;
}

}  // namespace

PartnerOfferDialog::PartnerOfferDialog(const PartnerOfferPage& page, UrlOpener open, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(Q(page.windowTitle));
  auto* layout = new QVBoxLayout(this);
  // The page without its two inline controls; they stand as buttons below it, in order.
  std::string html;
  for (const auto& piece : page.pieces) html += piece;
  auto* view = new SafeTextBrowser([open](const std::string& url) { (void)open(url); }, this);
  // Registered before setHtml, so that a lookup while the page is set finds it; the view answers
  // an unknown picture name with one transparent pixel.
  view->AddImage("boxes.bmp", BoxesPicture());
  view->setFrameShape(QFrame::NoFrame);
  view->setHtml(Q(html));
  layout->addWidget(view, 1);
  order_ = DealButton(page.orderCaption, page.orderUrl, open, this);
  deals_ = DealButton(page.dealsCaption, page.dealsUrl, open, this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(order_);
  buttons->addWidget(deals_);
  layout->addLayout(buttons);
  resize(720, 600);
}

}  // namespace support::ui
