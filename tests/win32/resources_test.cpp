// The menu and dialog resources, read back from the program's own module.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "res/resource.h"

namespace {

// Reads the popup menu and the size dialog back from the running module and compares them with
// tables written here, so a change to an id, text, order, position or style in the resources must
// be repeated in these tables. The menu goes through the menu API, item by item. The dialog is not
// created: its template is walked in memory with one WORD pointer, so each read depends on the
// skip before it having ended at the right place.
TEST(Resources, PopupMenuItemsInOrder) {
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), kMenuName);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  wchar_t text[64];
  GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"popup1");
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);

  const struct {
    UINT id;  // 0: separator
    const wchar_t* text;
  } items[] = {
      {60010, L"Box"}, {60020, L"Boxfill"}, {60030, L"範囲指定コピー"}, {0, nullptr},
      {60800, L"左右反転"}, {0, nullptr}, {60900, L"編集サイズ変更"},
      {60950, L"ﾓﾉｸﾛﾊﾟﾚｯﾄのｿｰﾄ"}, {60955, L"線画補正"}, {0, nullptr},
      {61050, L"クリップボードから読む"}, {61000, L"全消去"}, {0, nullptr},
      {19999, L"キャンセル"},
  };
  // Must stop the test on a mismatch: the loop runs to the menu's own count, and a longer menu
  // would index past items[].
  ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(sizeof items / sizeof items[0]));
  for (int i = 0; i < GetMenuItemCount(popup); ++i) {
    SCOPED_TRACE(testing::Message() << "item " << i);
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    wchar_t buffer[64] = {};
    info.dwTypeData = buffer;
    info.cch = 64;
    ASSERT_TRUE(GetMenuItemInfoW(popup, i, TRUE, &info));
    if (items[i].id == 0) {
      EXPECT_TRUE(info.fType & MFT_SEPARATOR) << "type " << info.fType;
      continue;
    }
    EXPECT_EQ(info.wID, items[i].id);
    EXPECT_STREQ(buffer, items[i].text);
    EXPECT_EQ(info.fState & (MFS_GRAYED | MFS_CHECKED), 0u) << "state " << info.fState;
    // MFT_STRING is zero, so any type bit at all fails here.
    EXPECT_EQ(info.fType & ~static_cast<UINT>(MFT_STRING), 0u) << "type " << info.fType;
  }
}

// Reading a DLGTEMPLATE: WORD-sized fields, strings as UTF-16, items DWORD aligned.
const WORD* SkipString(const WORD* p) {
  // 0xFFFF marks an ordinal: the marker and one value WORD, with no terminator. An absent string
  // is a single 0, so the loop below ends at once and the result is p + 1.
  if (*p == 0xFFFF) return p + 2;
  while (*p != 0) ++p;
  return p + 1;
}
std::wstring StringAt(const WORD* p) { return std::wstring(reinterpret_cast<const wchar_t*>(p)); }
// Rounds up to a multiple of 4: an address ending in 6 becomes 8, and one already at 8 stays.
const WORD* AlignDword(const WORD* p) {
  return reinterpret_cast<const WORD*>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t{3});
}

TEST(Resources, SizeDialogTemplate) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(module, kSizeDialogName, reinterpret_cast<LPCSTR>(RT_DIALOG));
  ASSERT_NE(resource, nullptr);
  const DLGTEMPLATE* dialog = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, resource)));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->style, static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | DS_SETFONT))
      << std::hex << dialog->style;
  EXPECT_EQ(dialog->x, 96);
  EXPECT_EQ(dialog->y, 48);
  EXPECT_EQ(dialog->cx, 152);
  EXPECT_EQ(dialog->cy, 28);
  ASSERT_EQ(dialog->cdit, 5);
  const WORD* p = reinterpret_cast<const WORD*>(dialog + 1);
  p = SkipString(p);  // menu
  p = SkipString(p);  // class
  EXPECT_EQ(StringAt(p), L"編集サイズ変更(拡縮無し)");
  p = SkipString(p);
  // The size and the typeface follow the title only because the style has DS_SETFONT.
  EXPECT_EQ(*p, 9) << "font size";
  ++p;
  EXPECT_EQ(StringAt(p), L"ＭＳ ゴシック");
  p = SkipString(p);

  const struct {
    WORD id;
    WORD atom;  // 0x80 button, 0x81 edit, 0x82 static
    const wchar_t* text;
    short x, y, cx, cy;
    DWORD style;
  } controls[] = {
      {100, 0x81, L"", 8, 6, 24, 12, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP},
      {0xFFFF, 0x82, L"x", 35, 8, 6, 12, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
      {110, 0x81, L"", 42, 6, 24, 12, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP},
      {IDOK, 0x80, L"OK", 72, 6, 32, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
      {IDCANCEL, 0x80, L"ｷｬﾝｾﾙ", 108, 6, 32, 12, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(testing::Message() << "control " << c.id);
    // Padding comes before each item, not after it, so the pointer is aligned at the top of every
    // pass.
    p = AlignDword(p);
    const DLGITEMTEMPLATE* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
    EXPECT_EQ(item->id, c.id);
    EXPECT_EQ(item->style, c.style) << std::hex << item->style;
    EXPECT_EQ(item->x, c.x);
    EXPECT_EQ(item->y, c.y);
    EXPECT_EQ(item->cx, c.cx);
    EXPECT_EQ(item->cy, c.cy);
    p = reinterpret_cast<const WORD*>(item + 1);
    // The class is an ordinal here, so SkipString steps over both WORDs.
    EXPECT_EQ(p[0], 0xFFFF);
    EXPECT_EQ(p[1], c.atom);
    p = SkipString(p);
    EXPECT_EQ(StringAt(p), c.text);
    p = SkipString(p);
    // The count is in bytes, hence the halving; a count of 0 moves past the count WORD alone.
    p += 1 + *p / 2;  // creation data
  }
}

}  // namespace
