#include "support/ui/safe_text_browser.h"

#include <QUrl>

namespace support::ui {

SafeTextBrowser::SafeTextBrowser(std::function<void(const std::string& url)> openLink, QWidget* parent)
    : QTextBrowser(parent), openLink_(std::move(openLink)) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme == "http" || scheme == "https") && openLink_) openLink_(url.toString().toStdString());
  });
}

void SafeTextBrowser::AddImage(const QString& name, const QImage& image) { images_[name] = image; }

QVariant SafeTextBrowser::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    const auto it = images_.find(name.toString());
    if (it != images_.end()) return it->second;
    // An empty picture, so a refused one leaves no broken-image mark.
    QImage nothing(1, 1, QImage::Format_ARGB32);
    nothing.fill(Qt::transparent);
    return nothing;
  }
  // Server HTML must not make us read files or fetch anything.
  return {};
}

}  // namespace support::ui
