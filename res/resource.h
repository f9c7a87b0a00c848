// Names and ids of the program's resources, shared by the .rc and the code.
#pragma once

#define kIconName "DRAVO_IC"
#define kMenuName "DRAVO_POP"
#define kSizeDialogName "SIZEDLG"

#define IDM_BOX 60010
#define IDM_BOXFILL 60020
#define IDM_RANGE_COPY 60030
#define IDM_FLIP 60800
#define IDM_SIZE_DIALOG 60900
#define IDM_GREY_PALETTE 60950
#define IDM_LINE_ART 60955
#define IDM_CLEAR 61000
#define IDM_PASTE 61050
#define IDM_CANCEL 19999

#define IDC_SIZE_WIDTH 100
#define IDC_SIZE_HEIGHT 110
