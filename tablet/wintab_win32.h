// The parts of the Wintab interface that the program and the simulated
// driver use, declared from the published field lists: the ANSI context
// record, the packets of PK_BUTTONS | PK_X | PK_Y with and without
// PK_NORMAL_PRESSURE, the AXIS record and the constants. The packet data
// bits are in tablet/packet_layout.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "tablet/packet_layout.h"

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

// The same with PK_NORMAL_PRESSURE added.
struct TabletPressurePacket {
  DWORD pkButtons;
  LONG pkX;
  LONG pkY;
  UINT pkNormalPressure;
};
static_assert(sizeof(TabletPressurePacket) == 16, "the packet with pressure is 16 bytes");

// The range of a device's axis (WTInfoA of WTI_DEVICES).
struct AXIS {
  LONG axMin;
  LONG axMax;
  UINT axUnits;
  FIX32 axResolution;
};
static_assert(sizeof(AXIS) == 16, "AXIS is 16 bytes");

// WTInfoA categories.
constexpr UINT WTI_DEFCONTEXT = 3;
constexpr UINT WTI_DEFSYSCTX = 4;
constexpr UINT WTI_DEVICES = 100;
// WTI_DEVICES indexes.
constexpr UINT DVC_NPRESSURE = 15;

// lcOptions bits.
constexpr UINT CXO_SYSTEM = 0x0001;
constexpr UINT CXO_PEN = 0x0002;
constexpr UINT CXO_MESSAGES = 0x0004;

// The message base; WT_PACKET is its first message.
constexpr UINT WT_DEFBASE = 0x7FF0;
