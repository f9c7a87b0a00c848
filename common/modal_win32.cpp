/*
 * Tells whether a message may stem from a modal loop, by counting the loops running and the end
 * markers still queued.
 */
#include "common/modal_win32.h"

#include "common/texts_win32.h"

ModalState g_modal;

void BeginModal() { ++g_modal.depth; }

void EndModal() {
  // Only the outermost end posts a marker.
  if (--g_modal.depth > 0 || g_modal.window == nullptr) return;
  // A message that cannot be posted (a full queue) is not waited for.
  if (PostMessageW(g_modal.window, kModalEndedMessage, 0, 0)) ++g_modal.ends_pending;
}

void ReceiveModalEnded() {
  if (g_modal.ends_pending > 0) --g_modal.ends_pending;
}

// Stays true after the last loop until its marker arrives, so packets queued earlier still count.
bool InModalLoop() { return g_modal.depth > 0 || g_modal.ends_pending > 0; }

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  wchar_t wide_text[kWideTextChars];
  wchar_t wide_caption[kWideTextChars];
  WidenText(text, wide_text);
  WidenText(caption, wide_caption);
  BeginModal();
  const int result = MessageBoxW(owner, wide_text, wide_caption, type);
  EndModal();
  return result;
}
