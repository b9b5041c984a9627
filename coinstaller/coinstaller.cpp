/*
 * Sets the headset's audio endpoint to the format largestFormat picks from those the driver
 * offers, once device installation finishes. The exported entry first asks for a post-processing
 * call, then runs configureHeadset in it. That function matches the device's instance ID to a
 * control interface, asks the driver behind it for its formats and audio interface, and retries
 * the endpoint setting for a limited time. presentInterfaces serves both the match and the check
 * whether a retry still makes sense. Results are Win32 error codes, and 0 also covers several
 * cases with nothing to configure.
 */
#include "coinstaller/coinstaller.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "coinstaller/largest_format.h"
#include "devicelib/audio_device.h"
#include "devicelib/quillon_device.h"
#include "devicelib/wide_text.h"
#include "devicelib/win32/process_platform.h"

namespace quillon {
namespace {

using namespace win32;

// Together with the pause below, up to 60 × 500 ms = 30 s of waiting, plus the time of the calls.
constexpr int kAttempts = 60;
constexpr DWORD kRetryMilliseconds = 500;

// Interface paths of the present interfaces of a class; false when the list cannot be had.
bool presentInterfaces(Win32Api& api, const GUID& interfaceClass,
                       std::vector<std::u16string>* paths) {
  HDEVINFO list = api.SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE || !list) return false;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!api.SetupDiEnumDeviceInterfaces(list, nullptr, &interfaceClass, index, &data)) break;
    DWORD needed = 0;
    // With no buffer this call only reports the size needed and is expected to fail, so needed is
    // checked and not the result. An entry that cannot be read is skipped and the rest are still
    // listed.
    api.SetupDiGetDeviceInterfaceDetailW(list, &data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[needed]);
    if (!block) continue;
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(block.get());
    // SetupAPI wants the size of the fixed structure here, not of the whole block.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (api.SetupDiGetDeviceInterfaceDetailW(list, &data, detail, needed, nullptr, nullptr))
      paths->push_back(detail->DevicePath);
  }
  api.SetupDiDestroyDeviceInfoList(list);
  return true;
}

DWORD configureHeadset(Win32Api& api, HDEVINFO set, SP_DEVINFO_DATA* deviceInfo) {
  DWORD length = 0;
  api.SetupDiGetDeviceInstanceIdW(set, deviceInfo, nullptr, 0, &length);
  if (length == 0) return 0;
  std::unique_ptr<WCHAR[]> instanceId(new (std::nothrow) WCHAR[length]);
  if (!instanceId) return 0;
  if (!api.SetupDiGetDeviceInstanceIdW(set, deviceInfo, instanceId.get(), length, nullptr))
    return api.GetLastError();

  // The control interface whose path, with "#" read as "\", contains the instance ID.
  std::vector<std::u16string> controls;
  if (!presentInterfaces(api, kControlInterfaceClass, &controls)) return 0;
  // The path is taken by value, so the replacement changes a copy and the stored path can still be
  // opened. For example, ROOT\MEDIA\0000 is found in \\?\root#media#0000#{...} once "#" is read as
  // "\"; case is ignored.
  const auto control = std::find_if(controls.begin(), controls.end(), [&](std::u16string path) {
    std::replace(path.begin(), path.end(), u'#', u'\\');
    return containsNoCase(path, instanceId.get());
  });
  if (control == controls.end()) return 0;

  QuillonDevice driver(api);
  if (DWORD error = driver.Open(control->c_str(), nullptr)) return error;
  _QuillonSupportedDataFormats* formats = nullptr;
  if (DWORD error = driver.GetDataFormatRange(&formats)) return error;
  // best holds its own copy of the values, so the driver's list can be freed right after.
  const std::optional<SpeakerFormat> best = largestFormat(*formats);
  QuillonDevice::Free(formats);
  WCHAR* link = nullptr;
  if (DWORD error = driver.GetAudioInterface(&link)) return error;
  driver.Close();
  // link has to be released with FreeArray on this way out as well as at the end.
  if (!best) {
    QuillonDevice::FreeArray(link);
    return 0;
  }

  api.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Stands as the result when Create gives no device; otherwise each attempt overwrites it, so the
  // caller gets the outcome of the last one.
  DWORD result = ERROR_NOT_ENOUGH_MEMORY;
  if (AudioDevice* device = AudioDevice::Create(nullptr, link, nullptr)) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const HRESULT hr = device->SetSpeakerConfig(EndpointRender, best->mask, best->channels,
                                                    best->bitsPerSample, best->sampleRate);
      if (SUCCEEDED(hr)) {
        result = 0;
        break;
      }
      // Not found may only mean that the endpoint has not appeared yet, so it is retried while the
      // audio interface is still listed. If the interface is gone, or the list cannot be had,
      // waiting is pointless and ERROR_NOT_FOUND is returned. Other failures are retried without
      // this check.
      if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
        result = ERROR_NOT_FOUND;
        std::vector<std::u16string> audio;
        if (!presentInterfaces(api, KSCATEGORY_AUDIO, &audio) ||
            std::none_of(audio.begin(), audio.end(),
                         [&](const std::u16string& p) { return equalNoCase(p.c_str(), link); }))
          break;
      } else {
        result = ERROR_UNKNOWN_EXCEPTION;
      }
      api.Sleep(kRetryMilliseconds);
    }
    AudioDevice::Destroy(device);
  }
  api.CoUninitialize();
  QuillonDevice::FreeArray(link);
  return result;
}

}  // namespace
}  // namespace quillon

extern "C" quillon::win32::DWORD QuillonAudioCoinstaller(quillon::DI_FUNCTION installFunction,
                                                         quillon::win32::HDEVINFO deviceInfoSet,
                                                         quillon::win32::SP_DEVINFO_DATA* deviceInfoData,
                                                         quillon::COINSTALLER_CONTEXT_DATA* context) {
  if (installFunction != quillon::DIF_NEWDEVICEWIZARD_FINISHINSTALL) return 0;
  // On the first pass this return value asks SetupAPI to call again after the installation step
  // itself, with PostProcessing set. A call without a context goes straight to the work.
  if (context && !context->PostProcessing) return quillon::ERROR_DI_POSTPROCESSING_REQUIRED;
  return quillon::configureHeadset(quillon::win32::currentWin32(), deviceInfoSet, deviceInfoData);
}
