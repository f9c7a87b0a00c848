// The parts of the Wintab interface that the program and the simulated
// driver use, declared from the published field lists: the ANSI context
// record, the packet of PK_BUTTONS | PK_X | PK_Y and the constants.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

typedef struct HCTX__* HCTX;
typedef DWORD WTPKT;
typedef DWORD FIX32;

constexpr int LCNAMELEN = 40;

struct LOGCONTEXTA {
  char lcName[LCNAMELEN];
  UINT lcOptions;
  UINT lcStatus;
  UINT lcLocks;
  UINT lcMsgBase;
  UINT lcDevice;
  UINT lcPktRate;
  WTPKT lcPktData;
  WTPKT lcPktMode;
  WTPKT lcMoveMask;
  DWORD lcBtnDnMask;
  DWORD lcBtnUpMask;
  LONG lcInOrgX;
  LONG lcInOrgY;
  LONG lcInOrgZ;
  LONG lcInExtX;
  LONG lcInExtY;
  LONG lcInExtZ;
  LONG lcOutOrgX;
  LONG lcOutOrgY;
  LONG lcOutOrgZ;
  LONG lcOutExtX;
  LONG lcOutExtY;
  LONG lcOutExtZ;
  FIX32 lcSensX;
  FIX32 lcSensY;
  FIX32 lcSensZ;
  BOOL lcSysMode;
  int lcSysOrgX;
  int lcSysOrgY;
  int lcSysExtX;
  int lcSysExtY;
  FIX32 lcSysSensX;
  FIX32 lcSysSensY;
};
static_assert(sizeof(LOGCONTEXTA) == 172, "LOGCONTEXTA is 172 bytes");
static_assert(offsetof(LOGCONTEXTA, lcPktData) == 64, "lcPktData follows the six UINTs");
static_assert(offsetof(LOGCONTEXTA, lcOutOrgX) == 108, "lcOutOrgX after the input fields");
static_assert(offsetof(LOGCONTEXTA, lcSysMode) == 144, "lcSysMode after the sensitivities");

// What WTPacket copies for lcPktData = PK_BUTTONS | PK_X | PK_Y, in this
// order and nothing else.
struct TabletPacket {
  DWORD pkButtons;  // relative mode: low word the button, high word the event
  LONG pkX;
  LONG pkY;  // grows upwards
};
static_assert(sizeof(TabletPacket) == 12, "the packet record is 12 bytes");

// WTInfoA categories.
constexpr UINT WTI_DEFCONTEXT = 3;
constexpr UINT WTI_DEFSYSCTX = 4;

// lcOptions bits.
constexpr UINT CXO_SYSTEM = 0x0001;
constexpr UINT CXO_PEN = 0x0002;
constexpr UINT CXO_MESSAGES = 0x0004;

// The message base; WT_PACKET is its first message.
constexpr UINT WT_DEFBASE = 0x7FF0;

// Packet data bits, in the order their fields appear in a packet.
constexpr WTPKT PK_CONTEXT = 0x0001;
constexpr WTPKT PK_STATUS = 0x0002;
constexpr WTPKT PK_TIME = 0x0004;
constexpr WTPKT PK_CHANGED = 0x0008;
constexpr WTPKT PK_SERIAL_NUMBER = 0x0010;
constexpr WTPKT PK_CURSOR = 0x0020;
constexpr WTPKT PK_BUTTONS = 0x0040;
constexpr WTPKT PK_X = 0x0080;
constexpr WTPKT PK_Y = 0x0100;
constexpr WTPKT PK_Z = 0x0200;
constexpr WTPKT PK_NORMAL_PRESSURE = 0x0400;
constexpr WTPKT PK_TANGENT_PRESSURE = 0x0800;
constexpr WTPKT PK_ORIENTATION = 0x1000;
constexpr WTPKT PK_ROTATION = 0x2000;
