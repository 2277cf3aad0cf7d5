// A rich-text view for HTML from outside (promotion texts): it loads no resource but the
// pictures it is given, and a clicked link is handed on only when it is http or https.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <QImage>
#include <QTextBrowser>

namespace support::ui {

class SafeTextBrowser : public QTextBrowser {
 public:
  explicit SafeTextBrowser(std::function<void(const std::string& url)> openLink, QWidget* parent = nullptr);

  // A picture the page may name in <img src>.
  void AddImage(const QString& name, const QImage& image);

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  std::function<void(const std::string& url)> openLink_;
  std::map<QString, QImage> images_;
};

}  // namespace support::ui
