/*
 * Decides how code page 437 bytes reach the terminal and converts them. The view is chosen from
 * the setting and, for auto, the locale; ViewBytes then serves output whose escape sequences must
 * work, and ViewGlyphs text that must not control the terminal.
 */
#include "platform/screen_view.h"

#include "platform/cp437.h"
#include "platform/runtime_error.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace kx {

bool LocaleIsUtf8(const Environment& env) {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = env.Get(name).value_or("");
    // An empty variable counts as unset, but the first filled one decides alone: LC_ALL=C gives
    // false even when LANG names UTF-8.
    if (!locale.empty()) break;
  }
  std::size_t dot = locale.find('.');
  if (dot == std::string::npos) return false;
  std::string charset;
  // "en_US.UTF-8@euro" is cut at the @ and reduced to "utf8".
  for (char c : locale.substr(dot + 1)) {
    if (c == '@') break;
    if (c != '-' && c != '_') charset += LowerAscii(c);
  }
  return charset == "utf8";
}

ScreenView ChooseScreenView(const Environment& env, bool output_is_terminal) {
  std::string setting = SettingText(env, "KESTRIX_VIEW");
  if (setting == "utf8") return ScreenView::Utf8;
  if (setting == "raw") return ScreenView::Raw;
  if (setting == "auto") return output_is_terminal && LocaleIsUtf8(env) ? ScreenView::Utf8 : ScreenView::Raw;
  throw RuntimeError("setting KESTRIX_VIEW must be auto, utf8 or raw", setting);
}

std::string ViewBytes(std::string_view bytes, ScreenView view) {
  if (view == ScreenView::Raw) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // Control bytes that the console does not act on get a picture too, not just the bytes from
    // 128 on.
    if (ConsoleActsOn(b) || (b >= 32 && b < 127))
      out += c;
    else
      out += Cp437Glyph(b);
  }
  return out;
}

std::string ViewGlyphs(std::string_view bytes, ScreenView view) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (ActsInCallerText(b))
      out += c;
    else if (view == ScreenView::Utf8)
      out += Cp437Glyph(b);
    else if (TerminalControl(b))
      out += '?';
    else
      out += c;
  }
  return out;
}

}  // namespace kx
