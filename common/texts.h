// The program's own texts in code page 932, byte for byte.
#pragma once

extern const char kTextTabletInitFailed[];   // タブレット初期化に失敗しました。
extern const char kTextWinTabMissing[];      // WinTab Services Not Available.
extern const char kTextDibSectionFailedStart[];  // DIBsection作成失敗
extern const char kTextDibSectionFailed[];   // DIBSection作成失敗
extern const char kTextDibSectionFailedDot[];  // DIBSection作成失敗。
extern const char kTextTooManyColours[];     // 色数が多すぎます
extern const char kTextTooManyColoursDot[];  // 色数が多すぎます。
extern const char kTextClipboardCannotOpen[];  // クリップボードが開けません
extern const char kTextClipboardNoDib[];     // クリップボードにCF_DIBがありません
extern const char kTextErrorCaption[];       // エラー
extern const char kTextSizeOutOfRange[];     // 幅と高さは1から16384までの数で入れてください。
extern const char kTextPressureMark[];       // " 筆圧", after the widths in the caption
extern const char kTextPressureOn[];         // pressure on.
extern const char kTextPressureOff[];        // pressure off.
extern const char kTextNoPressure[];         // no pressure.
extern const char kTextPictureTooLargeDot[];  // 画像が大きすぎます。
extern const char kTextRecoveryOffer[];      // 保存されていない絵が残っています。復元しますか？
extern const char kTextNoTabletMouse[];      // no tablet: mouse.
