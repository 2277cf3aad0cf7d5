// The engine-backed preview host of the main window.
#include "app/engine_preview_pane.h"

#include <QPointer>

#include "app/main_window/main_window.h"
#include "gui/preview/html_preview_host.h"
#include "gui/preview/web_engine_environment.h"

namespace app {
namespace {

class EnginePreviewPane : public PreviewPane {
 public:
  explicit EnginePreviewPane(gui::HtmlPreviewHost* host) : host_(host) {}
  ~EnginePreviewPane() override { delete host_.data(); }

  QWidget* widget() const override { return host_.data(); }
  bool Navigate(const QString& path) override { return host_ != nullptr && host_->Navigate(path); }
  void Clear() override {
    if (host_ != nullptr) host_->Clear();
  }

 private:
  // The window's client area owns the widget too; whichever goes first, the other sees it.
  QPointer<gui::HtmlPreviewHost> host_;
};

}  // namespace

std::unique_ptr<PreviewPane> MakeEnginePreviewPane(QWidget* parent, const QRect& rect, int id, QString& error) {
  auto* host = new gui::HtmlPreviewHost(parent);
  if (!host->Create(parent, rect, id)) {
    error = host->lastError();
    delete host;
    return nullptr;
  }
  return std::make_unique<EnginePreviewPane>(host);
}

void InstallEnginePreviewHost() {
  gui::PrepareWebEngineEnvironment();
  MainWindow::SetPreviewHostFactory(MakeEnginePreviewPane);
}

}  // namespace app
