/*
 * Checks how the screen's output form is chosen and what bytes it then sends. The locale variables
 * decide whether UTF-8 is spoken, and the setting and the presence of a terminal pick Utf8 or Raw
 * from that. Two conversions are then compared in both views: ViewBytes lets escape sequences
 * through, while ViewGlyphs shows such bytes as pictures or as "?".
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/runtime_error.h"
#include "platform/screen_view.h"

namespace kx {
namespace {

TEST(ScreenView, LocaleCharset) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool utf8;
  };
  // LC_ALL goes before LC_CTYPE and that before LANG, and an empty value counts as unset. The
  // charset is read after the dot, in either spelling, with a tail such as "@euro" ignored.
  const std::vector<Case> cases = {
      {{{"LANG", "C.UTF-8"}}, true},
      {{{"LANG", "en_US.utf8"}}, true},
      {{{"LANG", "de_DE.UTF-8@euro"}}, true},
      {{{"LANG", "en_US"}}, false},
      {{{"LANG", "en_US.ISO-8859-1"}}, false},
      {{{"LANG", "C"}}, false},
      {{}, false},
      {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, false},
      {{{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, true},
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.UTF-8"}}, true},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_CTYPE", "C"}}, true},
  };
  for (const auto& c : cases) {
    Environment env(c.vars);
    EXPECT_EQ(LocaleIsUtf8(env), c.utf8) << ::testing::PrintToString(c.vars);
  }
}

TEST(ScreenView, SettingAndTerminalChooseTheView) {
  auto view = [](const char* setting, bool terminal, const char* lang) {
    Environment env({{"LANG", lang}});
    // A null setting leaves the variable unset, which is a separate case from an empty one; both
    // must act like "auto".
    if (setting) env.Set("KESTRIX_VIEW", setting);
    return ChooseScreenView(env, terminal);
  };
  EXPECT_EQ(view(nullptr, true, "C.UTF-8"), ScreenView::Utf8);
  EXPECT_EQ(view("", true, "C.UTF-8"), ScreenView::Utf8);
  EXPECT_EQ(view("auto", true, "C.UTF-8"), ScreenView::Utf8);
  EXPECT_EQ(view("auto", false, "C.UTF-8"), ScreenView::Raw);
  EXPECT_EQ(view("auto", true, "C"), ScreenView::Raw);
  EXPECT_EQ(view("utf8", false, "C"), ScreenView::Utf8);
  EXPECT_EQ(view("raw", true, "C.UTF-8"), ScreenView::Raw);
  // An unknown value is an error and does not fall back to "auto".
  EXPECT_THROW(view("UTF8 ", true, "C"), RuntimeError);
}

TEST(ScreenView, WriteShowsWhatAPcConsoleShows) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(ViewBytes(all, ScreenView::Raw), all);

  // The 95 bytes from 32 to 126 are the same in ASCII and UTF-8, so they must come out unchanged.
  const std::string printable = all.substr(32, 95);
  EXPECT_EQ(ViewBytes(printable, ScreenView::Utf8), printable);
  EXPECT_EQ(ViewBytes("\a\b\t\n\r\x1b", ScreenView::Utf8), "\a\b\t\n\r\x1b");
  // The arrow of the menu's title and the other pictures of low bytes.
  EXPECT_EQ(ViewBytes("\x10\x01\x7f", ScreenView::Utf8), "\u25ba\u263a\u2302");
  EXPECT_EQ(ViewBytes("\x1b[1;36m\xc9\xcd\xbb\r\n\xfe Mark \xe1\x07", ScreenView::Utf8),
            "\x1b[1;36m\u2554\u2550\u2557\r\n\u25a0 Mark \u00df\x07");
}

TEST(ScreenView, GlyphsNeverReachTheTerminalAsControls) {
  struct Case {
    std::string in;
    std::string utf8;
    std::string raw;
  };
  // Escape, which ViewBytes passes on, becomes an arrow or "?" here. The string that starts with a
  // NUL needs its length given, and "\x9b" is split from "31m" because a hex escape would take in
  // the digits after it.
  const std::vector<Case> cases = {
      {"\r\n\b\a", "\r\n\b\a", "\r\n\b\a"},
      {"\x1b[2J", "\u2190[2J", "?[2J"},
      {std::string("\0\x01\x1f\x7f", 4), " \u263a\u25bc\u2302", "????"},
      {"\x9b" "31m", "\u00a231m", "\x9b" "31m"},
      {"\x80\x81\x82\x9f\xa0\xc4\xff", "\u00c7\u00fc\u00e9\u0192\u00e1\u2500\u00a0", "\x80\x81\x82\x9f\xa0\xc4\xff"},
      {"Plain text.", "Plain text.", "Plain text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ViewGlyphs(c.in, ScreenView::Utf8), c.utf8);
    EXPECT_EQ(ViewGlyphs(c.in, ScreenView::Raw), c.raw);
  }

  for (int b = 0; b < 256; ++b) {
    // These four controls are passed on as they are, so the check below does not hold for them.
    if (b == '\r' || b == '\n' || b == '\b' || b == '\a') continue;
    SCOPED_TRACE(b);
    for (ScreenView view : {ScreenView::Utf8, ScreenView::Raw}) {
      std::string shown = ViewGlyphs(std::string(1, static_cast<char>(b)), view);
      for (char c : shown) {
        // Where char is signed, bytes from 128 up are negative and would wrongly count as below
        // 32.
        auto u = static_cast<unsigned char>(c);
        EXPECT_FALSE(u < 32 || u == 127);
      }
    }
  }
}

}  // namespace
}  // namespace kx
