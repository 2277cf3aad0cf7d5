// What the main window needs of its HTML preview host. The browser-engine host lives apart
// (it links the engine), so the window and its tests build without it.
#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace app {

class PreviewPane {
 public:
  virtual ~PreviewPane() = default;
  // The host's widget, a child of the window's client area.
  virtual QWidget* widget() const = 0;
  // Shows a local HTML file; false when it cannot be shown.
  virtual bool Navigate(const QString& path) = 0;
  // Blanks the host.
  virtual void Clear() = 0;
};

// Makes the host inside `parent` at `rect` with control number `id`; null with `error`
// filled (or empty) when no host could be made.
using PreviewPaneFactory =
    std::function<std::unique_ptr<PreviewPane>(QWidget* parent, const QRect& rect, int id, QString& error)>;

}  // namespace app
