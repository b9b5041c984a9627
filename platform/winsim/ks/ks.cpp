/*
 * Routes one property request, carried by an IRP, through a caller's table of property sets. The
 * input is checked and copied first, then set and id select an item, and the verb selects its get,
 * set or support handler, or a built-in reply describing its access. The resulting status is
 * returned to the caller, and Information carries the reply size or the size needed.
 */
#include "platform/winsim/ks/ks.h"

namespace winsim {

NTSTATUS KsPropertyHandler(IRP* irp, ULONG setsCount, const KSPROPERTY_SET* sets) {
  IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
  const ULONG inputLength = location->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = location->Parameters.DeviceIoControl.OutputBufferLength;
  auto* property = static_cast<KSIDENTIFIER*>(location->Parameters.DeviceIoControl.Type3InputBuffer);
  void* data = irp->UserBuffer;
  irp->IoStatus.Information = 0;
  if (inputLength < sizeof(KSPROPERTY) || !property) return STATUS_INVALID_BUFFER_SIZE;
  // Matching uses this copy, while handlers get the original pointer, since MinProperty may call
  // for more than the header.
  const KSPROPERTY request = loadRecord<KSPROPERTY>(property);

  const ULONG verb = request.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET |
                                      KSPROPERTY_TYPE_BASICSUPPORT);
  // Exactly one verb must be set; get and set together match none of the three and are rejected.
  if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET &&
      verb != KSPROPERTY_TYPE_BASICSUPPORT)
    return STATUS_INVALID_PARAMETER;

  const KSPROPERTY_ITEM* item = nullptr;
  for (ULONG s = 0; s < setsCount && !item; ++s) {
    if (!(*sets[s].Set == request.Set)) continue;
    for (ULONG i = 0; i < sets[s].PropertiesCount; ++i) {
      if (sets[s].PropertyItem[i].PropertyId == request.Id) {
        item = &sets[s].PropertyItem[i];
        break;
      }
    }
    // The first table entry with the requested set decides: a later entry for the same set is not
    // searched.
    if (!item) return STATUS_NOT_FOUND;
  }
  if (!item) return STATUS_NOT_FOUND;
  if (inputLength < item->MinProperty) return STATUS_INVALID_BUFFER_SIZE;
  if (outputLength && !data) return STATUS_INVALID_PARAMETER;

  if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
    if (item->SupportHandler) return item->SupportHandler(irp, property, data);
    ULONG access = KSPROPERTY_TYPE_BASICSUPPORT;
    if (item->GetPropertyHandler) access |= KSPROPERTY_TYPE_GET;
    if (item->SetPropertyHandler) access |= KSPROPERTY_TYPE_SET;
    // The fullest reply that fits is chosen: the description, else the bare access flags, else an
    // error.
    if (outputLength >= sizeof(KSPROPERTY_DESCRIPTION)) {
      KSPROPERTY_DESCRIPTION description{};
      description.AccessFlags = access;
      description.DescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);
      description.PropTypeSet = {KSPROPTYPESETID_General, 0, 0};
      storeRecord(data, description);
      irp->IoStatus.Information = sizeof(KSPROPERTY_DESCRIPTION);
      return STATUS_SUCCESS;
    }
    if (outputLength >= sizeof(ULONG)) {
      storeRecord(data, access);
      irp->IoStatus.Information = sizeof(ULONG);
      return STATUS_SUCCESS;
    }
    return STATUS_BUFFER_TOO_SMALL;
  }

  const PFNKSHANDLER handler =
      verb == KSPROPERTY_TYPE_GET ? item->GetPropertyHandler : item->SetPropertyHandler;
  if (!handler) return STATUS_INVALID_DEVICE_REQUEST;
  if (outputLength < item->MinData) {
    // An empty output buffer asks for the size: with MinData 16, Information becomes 16 and the
    // handler is not run.
    if (outputLength == 0) {
      irp->IoStatus.Information = item->MinData;
      return STATUS_BUFFER_OVERFLOW;
    }
    return STATUS_BUFFER_TOO_SMALL;
  }
  return handler(irp, property, data);
}

}  // namespace winsim
