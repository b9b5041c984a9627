// Links between the simulated kernel's own parts; not for drivers.
#pragma once

#include "platform/winsim/kernel/system.h"

namespace winsim {

struct IRP;
void attachMdlToIrp(IRP* irp, MDL* mdl, bool secondary);
// Called by ~System: closes what the I/O manager and the handle table still hold.
void shutdownIoManager();
void shutdownHandles();
void shutdownDevices();

}  // namespace winsim
