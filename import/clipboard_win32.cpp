#include "import/clipboard_win32.h"

#include <cstdlib>
#include <cstring>

#include "canvas/canvas_win32.h"
#include "canvas/history_win32.h"
#include "canvas/pixel_ops.h"
#include "common/modal_win32.h"
#include "common/status.h"
#include "common/status_win32.h"
#include "common/texts.h"
#include "common/texts_win32.h"
#include "common/view_win32.h"
#include "export/png_encoder.h"
#include "export/save_worker_win32.h"
#include "export/snapshot_win32.h"
#include "import/packed_dib.h"
#include "import/picture_win32.h"
#include "import/png_picture.h"

static const struct {
  PasteResult result;
  const char* text;
} kPasteMessages[] = {
    {PasteCannotOpen, kTextClipboardCannotOpen},
    {PasteSurfaceFailed, kTextDibSectionFailed},
    {PasteTooManyColours, kTextTooManyColours},
    {PasteNoDib, kTextClipboardNoDib},
};

static void ShowPasteResult(HWND window, PasteResult result) {
  for (const auto& message : kPasteMessages) {
    if (message.result == result) ShowMessageBox(window, message.text, kTextErrorCaption, MB_OK);
  }
}

UINT PngClipboardFormat() { return RegisterClipboardFormatA("PNG"); }

// What a copy put on the clipboard.
enum CopyOutcome : uint8_t { CopyFailed, CopyBitmapOnly, CopyBitmapAndPng, CopyOvertaken };

// One copy: the canvas at the key in the job's strips, the rectangle and the
// header to give it, and the blocks the worker makes from them and sets.
// The job's alone from the key until it is back; blocks the clipboard did
// not take are freed with it.
struct CopyWork {
  HWND window;       // the clipboard is opened for it
  CanvasRect rect;
  CanvasInfo info;   // the canvas's header and palette at the key, the rectangle's size
  DWORD sequence;    // GetClipboardSequenceNumber at the key
  LONG serial;       // which copy this is, counted from the program's start
  HGLOBAL dib, png;  // made on the worker; null when they could not be
  uint8_t outcome;   // a CopyOutcome, set on the worker
};

// The copies asked for so far: only the last one asked for is set. Counted
// by the UI thread, read by the worker.
static volatile LONG g_copies_asked;

static LONG LastCopyAsked() { return InterlockedCompareExchange(&g_copies_asked, 0, 0); }

static void FreeCopyWork(void* pointer) {
  CopyWork* work = static_cast<CopyWork*>(pointer);
  if (work == nullptr) return;
  if (work->dib != nullptr) GlobalFree(work->dib);
  if (work->png != nullptr) GlobalFree(work->png);
  std::free(work);
}

// The canvas as it is at the key, with the rectangle to copy; null when
// memory runs out or the rectangle is empty. Either way every copy asked
// for before is stale from here on.
static SaveJob* TakeCopyAtKey(HWND window, const CanvasRect& rect) {
  const LONG serial = InterlockedIncrement(&g_copies_asked);
  if (IsEmptyRect(rect)) return nullptr;
  CopyWork* work = static_cast<CopyWork*>(std::calloc(1, sizeof(CopyWork)));
  if (work == nullptr) return nullptr;
  SaveJob* job = CopyCanvasForSave(SaveJobClipboard, "");
  if (job == nullptr) {
    std::free(work);
    return nullptr;
  }
  work->window = window;
  work->rect = rect;
  work->info = g_canvas.info;
  work->info.header.biWidth = rect.right - rect.left;
  work->info.header.biHeight = rect.bottom - rect.top;
  work->sequence = GetClipboardSequenceNumber();
  work->serial = serial;
  job->work = work;
  job->free_work = FreeCopyWork;
  return job;
}

// Bitmap rows (bottom-up, RowStride(width) apart) with `palette` as a PNG
// file in a global block of the file's exact size, as the snapshot encoder
// writes it; null when it cannot be made (the copy then offers CF_DIB
// alone).
static HGLOBAL MakePngBlock(const uint8_t* rows, uint32_t width, uint32_t height,
                            const PaletteEntry* palette) {
  EncodedPng png = {};
  if (!EncodeCanvasRows(rows, width, height, palette, &png)) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, png.length);
  uint8_t* at = block != nullptr ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
  if (at != nullptr) {
    CopyEncodedPng(png, at);
    GlobalUnlock(block);
  } else if (block != nullptr) {
    GlobalFree(block);
    block = nullptr;
  }
  ReleaseEncodedPng(&png);
  return block;
}

// On the worker (or, with none, on the UI thread): the CF_DIB block from
// the job's copy, the copy given back, then the PNG from the block's rows.
// False when the CF_DIB block could not be made.
static bool MakeCopyBlocks(SaveJob* job) {
  CopyWork* work = static_cast<CopyWork*>(job->work);
  const CanvasRect& rect = work->rect;
  const uint32_t width = static_cast<uint32_t>(rect.right - rect.left);
  const uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
  const size_t pixel_bytes = PixelBytes(width, height);
  if (pixel_bytes == 0 || pixel_bytes > SIZE_MAX - sizeof(CanvasInfo)) return false;
  HGLOBAL dib =
      GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, sizeof(CanvasInfo) + pixel_bytes);
  uint8_t* bytes = dib != nullptr ? static_cast<uint8_t*>(GlobalLock(dib)) : nullptr;
  if (bytes == nullptr) {
    if (dib != nullptr) GlobalFree(dib);
    ReleaseSaveJobRows(job);
    return false;
  }
  std::memcpy(bytes, &work->info, sizeof(CanvasInfo));
  // The rectangle's rows, bottom first; a rectangle of the full width takes
  // the canvas rows whole, padding and all, as the canvas holds them.
  uint8_t* rows = bytes + sizeof(CanvasInfo);
  const size_t stride = RowStride(width);
  const size_t row_bytes = width == job->width ? stride : width;
  const uint32_t bottom = job->height - static_cast<uint32_t>(rect.bottom);
  for (uint32_t r = 0; r < height; ++r) {
    std::memcpy(rows + r * stride, SaveJobRow(job, bottom + r) + rect.left, row_bytes);
  }
  // The copy is done with before the PNG is made: less memory held at once.
  ReleaseSaveJobRows(job);
  work->png = MakePngBlock(rows, width, height, job->palette);
  GlobalUnlock(dib);
  work->dib = dib;
  return true;
}

// The blocks onto the clipboard, which owns what it took.
static CopyOutcome PutCopyOnClipboard(HWND window, CopyWork* work) {
  if (work->dib == nullptr) return CopyFailed;
  // Someone else set the clipboard after the key: theirs is newer.
  if (GetClipboardSequenceNumber() != work->sequence) return CopyOvertaken;
  const UINT png_format = PngClipboardFormat();
  if (!OpenClipboard(window)) return CopyFailed;
  if (!EmptyClipboard() || SetClipboardData(CF_DIB, work->dib) == nullptr) {
    CloseClipboard();
    return CopyFailed;  // the blocks are still the work's, freed with it
  }
  // SetClipboardData owns the CF_DIB block now; the PNG block is a bonus
  // for programs that take PNG (X11 programs get it as image/png).
  work->dib = nullptr;
  const bool png_taken = work->png != nullptr && png_format != 0 &&
                         SetClipboardData(png_format, work->png) != nullptr;
  if (png_taken) work->png = nullptr;
  CloseClipboard();
  return png_taken ? CopyBitmapAndPng : CopyBitmapOnly;
}

// -- the clipboard's owner ----------------------------------------------------
//
// A copy made on the worker is offered, not handed over: its formats are set
// without data, owned by a window of a thread of its own that does nothing
// but answer the clipboard, and a block is handed over only when someone
// reads its format (WM_RENDERFORMAT), or at the end for what nobody read
// (WM_RENDERALLFORMATS). Under Wine the hand-over moves the block's bytes to
// the wineserver, which serves nothing else of the program meanwhile (a
// quarter of a second for 256 MiB).

// The blocks of the copy on offer, not handed over yet; the worker puts
// them here, the owner's thread takes them.
static SRWLOCK g_offer_lock = SRWLOCK_INIT;
static HGLOBAL g_offered_dib, g_offered_png;
static HANDLE g_owner_thread;
static HWND g_owner_window;  // set by the owner's thread before it says it is ready

// The block on offer for `format`, now the caller's; null when there is none.
static HGLOBAL TakeOfferedBlock(UINT format) {
  const UINT png_format = PngClipboardFormat();
  AcquireSRWLockExclusive(&g_offer_lock);
  HGLOBAL* slot = format == CF_DIB ? &g_offered_dib
                  : format == png_format && png_format != 0 ? &g_offered_png
                                                            : nullptr;
  HGLOBAL block = slot != nullptr ? *slot : nullptr;
  if (slot != nullptr) *slot = nullptr;
  ReleaseSRWLockExclusive(&g_offer_lock);
  return block;
}

// The copy's blocks on offer in place of any left from before.
static void OfferBlocks(HGLOBAL dib, HGLOBAL png) {
  AcquireSRWLockExclusive(&g_offer_lock);
  HGLOBAL old_dib = g_offered_dib, old_png = g_offered_png;
  g_offered_dib = dib;
  g_offered_png = png;
  ReleaseSRWLockExclusive(&g_offer_lock);
  if (old_dib != nullptr) GlobalFree(old_dib);
  if (old_png != nullptr) GlobalFree(old_png);
}

// The block of `format` handed to the clipboard, which someone has open.
static void HandOverBlock(UINT format) {
  HGLOBAL block = TakeOfferedBlock(format);
  if (block != nullptr && SetClipboardData(format, block) == nullptr) GlobalFree(block);
}

static LRESULT CALLBACK ClipboardOwnerProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  switch (message) {
    // Someone reads a format of the copy: the clipboard is theirs, open.
    case WM_RENDERFORMAT: HandOverBlock(static_cast<UINT>(wParam)); return 0;
    // The window goes (at the end): what nobody read stays for the others.
    case WM_RENDERALLFORMATS:
      if (OpenClipboard(window)) {
        if (GetClipboardOwner() == window) {
          HandOverBlock(CF_DIB);
          HandOverBlock(PngClipboardFormat());
        }
        CloseClipboard();
      }
      return 0;
    // The clipboard was emptied (by another program, or for the next copy).
    case WM_DESTROYCLIPBOARD: OfferBlocks(nullptr, nullptr); return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

static DWORD WINAPI RunClipboardOwner(LPVOID ready) {
  WNDCLASSA type = {};
  type.lpfnWndProc = ClipboardOwnerProc;
  type.hInstance = GetModuleHandleA(nullptr);
  type.lpszClassName = "DravoClipboardOwner";
  RegisterClassA(&type);  // fails harmlessly when a thread before this one registered it
  g_owner_window = CreateWindowExA(0, type.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                   nullptr, type.hInstance, nullptr);
  SetEvent(static_cast<HANDLE>(ready));
  if (g_owner_window == nullptr) return 0;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}

// The owner's window, its thread started at the first call (on the worker);
// null when it cannot be had.
static HWND ClipboardOwnerWindow() {
  if (g_owner_thread != nullptr) return g_owner_window;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) return nullptr;
  g_owner_thread = CreateThread(nullptr, 0, RunClipboardOwner, ready, 0, nullptr);
  if (g_owner_thread != nullptr) WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
  return g_owner_window;
}

void StopClipboardOwner() {
  if (g_owner_thread == nullptr) return;
  if (g_owner_window != nullptr) PostMessageA(g_owner_window, WM_CLOSE, 0, 0);
  WaitForSingleObject(g_owner_thread, INFINITE);
  CloseHandle(g_owner_thread);
  g_owner_thread = nullptr;
  g_owner_window = nullptr;
  OfferBlocks(nullptr, nullptr);  // what the clipboard did not take
}

// On the worker: the copy's formats set without data, owned by the owner's
// window, and its blocks on offer; the blocks themselves are handed over
// only when read. Without the owner's thread, the blocks are set at once.
static CopyOutcome OfferCopyOnClipboard(CopyWork* work) {
  HWND owner = ClipboardOwnerWindow();
  if (owner == nullptr) return PutCopyOnClipboard(work->window, work);
  if (work->dib == nullptr) return CopyFailed;
  if (GetClipboardSequenceNumber() != work->sequence) return CopyOvertaken;
  const UINT png_format = PngClipboardFormat();
  if (!OpenClipboard(owner)) return CopyFailed;
  // The empty frees the blocks of the program's copy before, if on offer.
  if (!EmptyClipboard()) {
    CloseClipboard();
    return CopyFailed;
  }
  const bool png = work->png != nullptr && png_format != 0;
  OfferBlocks(work->dib, png ? work->png : nullptr);
  work->dib = nullptr;
  if (png) work->png = nullptr;
  // A format set without data gives no handle back: whether it is there
  // is asked of the clipboard.
  SetClipboardData(CF_DIB, nullptr);
  const bool dib_offered = IsClipboardFormatAvailable(CF_DIB) != 0;
  if (png) SetClipboardData(png_format, nullptr);
  const bool png_offered = dib_offered && png && IsClipboardFormatAvailable(png_format) != 0;
  CloseClipboard();
  if (!dib_offered) {
    OfferBlocks(nullptr, nullptr);
    return CopyFailed;
  }
  return png_offered ? CopyBitmapAndPng : CopyBitmapOnly;
}

// The copy's job: its blocks, set on the clipboard unless a later copy has
// been asked for. On the worker the formats are offered (above); on the UI
// thread, with no worker, the blocks are set at once.
static void MakeAndSetCopy(SaveJob* job, bool offer) {
  WaitForSaveJobCopy(job);  // a large canvas's strips may still be coming in
  CopyWork* work = static_cast<CopyWork*>(job->work);
  work->outcome = CopyFailed;
  if (MakeCopyBlocks(job) && work->serial == LastCopyAsked())
    work->outcome = offer ? OfferCopyOnClipboard(work) : PutCopyOnClipboard(work->window, work);
}

// On the worker, below the UI thread as the picture jobs run, so that a
// busy machine still serves the pen first.
static bool RunCopyJob(SaveJob* job) {
  HANDLE self = GetCurrentThread();
  const int priority = GetThreadPriority(self);
  SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);
  MakeAndSetCopy(job, true);
  SetThreadPriority(self, priority);
  return static_cast<CopyWork*>(job->work)->outcome != CopyFailed;
}

// The copy at once, on the calling thread.
static CopyOutcome PutRectOnClipboard(HWND window, const CanvasRect& rect) {
  SaveJob* job = TakeCopyAtKey(window, rect);
  if (job == nullptr) return CopyFailed;
  MakeAndSetCopy(job, false);
  const CopyOutcome outcome = static_cast<CopyOutcome>(static_cast<CopyWork*>(job->work)->outcome);
  FreeSaveJob(job);
  return outcome;
}

bool CopyToClipboard(HWND window) {
  return CopyRectToClipboard(window, {0, 0, g_canvas.width, g_canvas.height});
}

bool CopyRectToClipboard(HWND window, const CanvasRect& rect) {
  const CopyOutcome outcome = PutRectOnClipboard(window, rect);
  return outcome == CopyBitmapOnly || outcome == CopyBitmapAndPng;
}

static void ShowCopyOutcome(HWND window, CopyOutcome outcome) {
  switch (outcome) {
    case CopyBitmapAndPng: ShowStatus(window, "clipped."); break;
    // The PNG could not be made (memory): the caption says what was copied.
    case CopyBitmapOnly: ShowStatus(window, "clipped, bitmap only."); break;
    // Another program's data, set after the key, is left on the clipboard.
    case CopyOvertaken:
    case CopyFailed: ShowCaption(window, kClipFailedCaption); break;
  }
}

// A job back from the worker (or run on the spot): its outcome, unless a
// later copy was asked for meanwhile, which then shows its own.
static void FinishCopy(HWND window, SaveJob* job) {
  const CopyWork* work = static_cast<const CopyWork*>(job->work);
  if (work->serial == LastCopyAsked())
    ShowCopyOutcome(window, static_cast<CopyOutcome>(work->outcome));
  FreeSaveJob(job);
}

void FinishClipboardCopies(HWND window) {
  while (SaveJob* job = TakeFinishedClipboardJob()) FinishCopy(window, job);
}

static PasteResult PasteResultOf(DibVerdict verdict) {
  switch (verdict) {
    case DibTooManyColours: return PasteTooManyColours;
    case DibBadSize: return PasteSurfaceFailed;
    case DibNoMemory: return PasteSurfaceFailed;
    case DibUnusable: return PasteNoDib;  // nothing on the clipboard that can be used
    case DibUsable: break;
  }
  return PasteLoaded;
}

// The bytes of a block of clipboard data, copied into pages of their own
// so that the clipboard is held briefly; null when there is none or no
// memory for the copy (*size 0 then tells which).
static uint8_t* CopyClipboardData(HANDLE data, size_t* size) {
  *size = 0;
  const uint8_t* block = data != nullptr ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
  if (block == nullptr) return nullptr;
  *size = GlobalSize(data);
  uint8_t* copy = AllocatePages(*size);
  if (copy != nullptr) CopyOnCores(copy, block, *size);
  GlobalUnlock(data);
  return copy;
}

// A checked CF_DIB block in the work, rows after the header.
static DibVerdict DecodePackedDib(PictureWork* work) {
  DibLayout layout;
  const DibVerdict verdict = ReadDibHeader(work->bytes, work->byte_count, &layout);
  if (verdict != DibUsable) return verdict;
  DrawPictureRows(layout, work->bytes + layout.header_bytes, work->byte_count - layout.header_bytes,
                  layout.width, work);
  return DibUsable;
}

// A PNG file in the work.
static DibVerdict DecodePngFile(PictureWork* work) {
  PngPicture picture;
  DibLayout layout;
  const DibVerdict verdict = DecodePngPicture(work->bytes, work->byte_count, &picture, &layout);
  if (verdict != DibUsable) return verdict;
  DrawPictureRows(layout, picture.pixels, picture.pixel_bytes, layout.width, work);
  ReleasePngPicture(&picture);
  return DibUsable;
}

// What the open clipboard holds for the paste, copied into the work: its
// CF_DIB block when the header and the size of the rows can be used, else
// its PNG file. Returns the CF_DIB's result, or PasteSurfaceFailed when the
// copy found no memory; work->bytes is null when there is nothing to decode.
static PasteResult CopyClipboardPicture(PictureWork* work, bool* png) {
  PasteResult dib = PasteNoDib;
  HANDLE data = GetClipboardData(CF_DIB);
  const uint8_t* block = data != nullptr ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
  if (block != nullptr) {
    const size_t size = GlobalSize(data);
    DibLayout layout;
    DibVerdict verdict = ReadDibHeader(block, size, &layout);
    if (verdict == DibUsable) verdict = CheckDibRows(layout, size - layout.header_bytes);
    dib = PasteResultOf(verdict);
    GlobalUnlock(data);
  }
  *png = dib == PasteNoDib || dib == PasteTooManyColours;
  // No usable CF_DIB: a PNG picture, as X11 programs offer one through Wine.
  const UINT format = dib == PasteLoaded ? CF_DIB : *png ? PngClipboardFormat() : 0;
  size_t size = 0;
  // The CF_DIB block already in hand: under Wine asking for it again took
  // 17 to 20 ms for the 8000 x 6000 bitmap's 144 MB.
  if (format != 0) {
    work->bytes = CopyClipboardData(format == CF_DIB ? data : GetClipboardData(format), &size);
  }
  work->byte_count = size;
  if (work->bytes == nullptr && (dib == PasteLoaded || size != 0)) return PasteSurfaceFailed;
  return dib;
}

// On the worker (or, with none, on the UI thread): the clipboard's picture.
// The clipboard is read here, not when the command came: reading a large
// block from another program takes long under Wine. Its outcome goes into
// work->earlier; DibUsable once its checks have passed, drawn or not.
static DibVerdict DecodeClipboard(PictureWork* work) {
  // Opened for the window, as the command would: with no window, Wine lets
  // two threads of one program hold it at once.
  if (!OpenClipboard(work->window)) {
    work->earlier = PasteCannotOpen;
    return DibUnusable;
  }
  bool png = false;
  const PasteResult dib = CopyClipboardPicture(work, &png);
  CloseClipboard();
  PasteResult result = dib;
  if (work->bytes != nullptr) {
    const DibVerdict verdict = png ? DecodePngFile(work) : DecodePackedDib(work);
    result = verdict == DibUsable ? PasteLoaded : PasteResultOf(verdict);
    // A refused CF_DIB keeps its own message unless the PNG says more.
    if (png && result == PasteNoDib) result = dib;
  }
  work->earlier = result;
  return result == PasteLoaded ? DibUsable : DibUnusable;
}

static void FinishPaste(HWND window, const PictureWork* work, bool placed) {
  PasteResult result = static_cast<PasteResult>(work->earlier);
  if (result == PasteLoaded && !placed) result = PasteSurfaceFailed;
  if (result != PasteLoaded) {
    ShowPasteResult(window, result);
    return;
  }
  FitView(window);
  InvalidateRect(window, nullptr, FALSE);
  ShowStatus(window, "loaded from clipboard.");
}

PasteResult PasteFromClipboard(HWND window) {
  PictureWork* work = MakePictureWork();
  if (work == nullptr) {
    ShowPasteResult(window, PasteSurfaceFailed);
    return PasteSurfaceFailed;
  }
  work->window = window;
  work->decode = DecodeClipboard;
  work->finish = FinishPaste;
  QueuePictureJob(window, work);
  return PasteLoaded;
}

void RunCopyCommand(HWND window) { RunRectCopyCommand(window, {0, 0, g_canvas.width, g_canvas.height}); }

void RunRectCopyCommand(HWND window, const CanvasRect& rect) {
  SaveJob* job = TakeCopyAtKey(window, rect);
  if (job == nullptr) {
    ShowCaption(window, kClipFailedCaption);
    return;
  }
  job->run = RunCopyJob;
  if (QueueSaveJob(job)) return;
  // No worker: made and set on the spot.
  MakeAndSetCopy(job, false);
  FinishCopy(window, job);
}

void RunPasteCommand(HWND window) {
  GdiFlush();
  PasteFromClipboard(window);
}
