/*
 * Keeps the pressure switch in the current user's registry as one DWORD; both functions open the
 * key with just the access they need and close it again, so no handle outlives a call.
 */
#include "app/settings_win32.h"

#include <windows.h>

const char kSettingsKey[] = "Software\\Dravo";
static const char kPressureValue[] = "Pressure";

bool ReadPressureSetting() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  // size goes in as the buffer's length and comes back as the stored length: a longer value fails
  // here, a shorter one at the size test below.
  const LONG result = RegQueryValueExA(key, kPressureValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
}

void StorePressureSetting(bool on) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  const DWORD value = on ? 1 : 0;
  RegSetValueExA(key, kPressureValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof value);
  RegCloseKey(key);
}
