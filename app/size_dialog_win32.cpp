#include "app/size_dialog_win32.h"

#include "app/size_dialog.h"
#include "app/window_win32.h"
#include "canvas/canvas_win32.h"
#include "common/modal_win32.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/view_win32.h"
#include "res/resource.h"

// The dialog's result when the canvas was resized; IDOK when OK changed
// nothing (the same size), IDCANCEL when it was cancelled.
constexpr INT_PTR kResized = 3;

static void SelectField(HWND dialog, int id) {
  HWND field = GetDlgItem(dialog, id);
  SetFocus(field);
  SendMessageA(field, EM_SETSEL, 0, -1);
}

static void FillField(HWND dialog, int id, int32_t value) {
  char text[16];
  wsprintfA(text, "%d", static_cast<int>(value));
  SetDlgItemTextA(dialog, id, text);
}

// False, with the box shown and the field selected, when the field does not
// hold a size.
static bool ReadField(HWND dialog, int id, int32_t* side) {
  // A text too long for the buffer is refused whole: cut, it could read as
  // another number.
  char text[64] = {};
  const bool fits = GetWindowTextLengthA(GetDlgItem(dialog, id)) < static_cast<int>(sizeof text);
  if (fits) GetDlgItemTextA(dialog, id, text, sizeof text);
  if (fits && ParseCanvasSide(text, side)) return true;
  ShowMessageBox(dialog, kTextSizeOutOfRange, kTextErrorCaption, MB_OK);
  SelectField(dialog, id);
  return false;
}

static void AcceptSize(HWND dialog) {
  int32_t width = 0;
  int32_t height = 0;
  if (!ReadField(dialog, IDC_SIZE_WIDTH, &width)) return;
  if (!ReadField(dialog, IDC_SIZE_HEIGHT, &height)) return;
  if (width == g_canvas.width && height == g_canvas.height) {
    EndDialog(dialog, IDOK);
    return;
  }
  if (!ResizeCanvas(width, height)) {
    // The canvas is as it was; the numbers stay in the dialog to be changed.
    ShowMessageBox(dialog, kTextDibSectionFailedStart, "status", MB_OK);
    SelectField(dialog, IDC_SIZE_WIDTH);
    return;
  }
  EndDialog(dialog, kResized);
}

INT_PTR CALLBACK SizeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      FillField(dialog, IDC_SIZE_WIDTH, g_canvas.width);
      FillField(dialog, IDC_SIZE_HEIGHT, g_canvas.height);
      SelectField(dialog, IDC_SIZE_WIDTH);
      return FALSE;  // the focus is set
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        AcceptSize(dialog);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE: EndDialog(dialog, IDCANCEL); return TRUE;
  }
  return FALSE;
}

void RunSizeDialog(HWND window) {
  GdiFlush();
  // A Unicode dialog: its title and button texts come from the resource as
  // UTF-16 and stay so.
  BeginModal();
  const INT_PTR result =
      DialogBoxParamW(g_window.instance, L"" kSizeDialogName, window, SizeDialogProc, 0);
  EndModal();
  if (result != kResized) return;
  FitView(window);
  InvalidateRect(window, nullptr, FALSE);
  ShowStatus(window, "resized.");
}
