// The driver package's co-installer: after the headset's installation it sets the headset's
// playback endpoint to the driver's largest speaker configuration at the highest sample width
// and rate the driver reports.
#pragma once

#include "platform/win32/win32_api.h"

namespace quillon {

using DI_FUNCTION = win32::UINT;
constexpr DI_FUNCTION DIF_INSTALLDEVICE = 0x2;
constexpr DI_FUNCTION DIF_NEWDEVICEWIZARD_FINISHINSTALL = 0x1E;
constexpr win32::DWORD ERROR_DI_POSTPROCESSING_REQUIRED = 0xE0000226;
constexpr win32::DWORD ERROR_UNKNOWN_EXCEPTION = 0xE0000239;

struct COINSTALLER_CONTEXT_DATA {
  win32::BOOL PostProcessing;
  win32::DWORD InstallResult;
  void* PrivateData;
};

}  // namespace quillon

// The SetupAPI entry point. Blocks the calling thread for the whole retry loop (at most about
// 30 seconds); every object and handle it makes is released before it returns.
extern "C" quillon::win32::DWORD QuillonAudioCoinstaller(quillon::DI_FUNCTION installFunction,
                                                         quillon::win32::HDEVINFO deviceInfoSet,
                                                         quillon::win32::SP_DEVINFO_DATA* deviceInfoData,
                                                         quillon::COINSTALLER_CONTEXT_DATA* context);
