// What the I/O manager keeps per IRP to check the rules; not for drivers.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/winsim/kernel/io.h"

namespace winsim {

enum class IrpKind {
  Driver,  // IoAllocateIrp: the driver frees it
  Built,   // IoBuildDeviceIoControlRequest: freed at completion
  User,    // sent by the I/O manager for a file operation
};

struct IrpTracking {
  std::mutex mutex;
  std::atomic<int> state{0};  // active, completing, done
  IrpKind kind = IrpKind::Driver;
  int inCall = 0;           // IoCallDriver frames running on this IRP
  bool freePending = false;  // released while a frame was running
  std::vector<bool> marked;  // IoMarkIrpPending seen at a location (index = location)
  std::vector<bool> passed;  // completion passed a location
  bool topReturned = false;
  NTSTATUS topStatus = 0;

  // The caller's buffer rules.
  bool hasOutput = false;
  bool buffered = false;
  ULONG outputLength = 0;
  void* userOutput = nullptr;

  std::function<void()> finished;  // User IRPs: tells the waiting request
};

IRP* allocateIrp(signed char stackSize, IrpKind kind);
void releaseIrp(IRP* irp);
// Fills the next location's device-control parameters and the buffers for the code's
// transfer method. False when memory or the MDL cannot be had.
bool setUpDeviceControl(IRP* irp, ULONG code, const void* input, ULONG inputLength,
                        void* output, ULONG outputLength, KPROCESSOR_MODE mode);
void discardUnsentIrp(IRP* irp);

}  // namespace winsim
