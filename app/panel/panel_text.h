// The panel's texts from the language table, shared by its export halves.
#pragma once

#include <QString>

#include <initializer_list>
#include <string>

#include "app/core/locale_manager.h"
#include "app/core/text_format.h"

namespace app {

inline std::string PanelRaw(const char* key) { return LocaleManager::Instance().GetString(key); }
inline QString PanelText(const char* key) { return QString::fromStdString(PanelRaw(key)); }

// A text from the language table used as a format; a translation whose conversions do not
// fit falls back to the built-in text.
inline std::string PanelFormat(const char* key, std::initializer_list<FormatArg> args) {
  return FormatText(PanelRaw(key), LocaleManager::Instance().GetDefaultText(key), args);
}

}  // namespace app
