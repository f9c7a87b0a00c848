// The one setting kept between runs: whether pressure is on, the REG_DWORD
// Pressure (1 on, 0 off) under HKEY_CURRENT_USER\Software\Dravo.
#pragma once

extern const char kSettingsKey[];  // "Software\\Dravo"

// Off when there is no such value, or it is not a REG_DWORD; on when the
// DWORD is not 0.
bool ReadPressureSetting();
// Makes the key when it is missing; a failure is not reported.
void StorePressureSetting(bool on);
