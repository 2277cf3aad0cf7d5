// The support subsystem's part of the main window: Help commands, the offer button, the
// crash offer, the weekly partner offer and the update-check thread.
#pragma once

#include <memory>

#include "support/web_links.h"

namespace support {
class UpdateChecker;
}
namespace support::ui {
class OfferButtonCheck;
}

namespace app {

class MainWindow;

class SupportSide {
 public:
  // Installs the Help items and handlers and the offer button on a built window, and starts
  // the update-check thread unless updates are switched off.
  explicit SupportSide(MainWindow& window);
  // Stops the offer check and the update thread (aborting their downloads) and joins them.
  ~SupportSide();
  SupportSide(const SupportSide&) = delete;
  SupportSide& operator=(const SupportSide&) = delete;

  // After the window's start-up: the weekly partner offer, then the crash offer posted when
  // dumps of an earlier run lie in the log folder.
  void AfterStart();

 private:
  MainWindow& window_;
  support::UrlOpener open_;
  std::unique_ptr<support::ui::OfferButtonCheck> offerCheck_;
  std::unique_ptr<support::UpdateChecker> updates_;
};

}  // namespace app
