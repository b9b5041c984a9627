// The driver's private control requests: reads and changes of the settings record.
#pragma once

#include <cstdint>
#include <string>

#include "driver/core/driver_settings.h"
#include "driver/core/seams.h"
#include "driver/core/stream_lists.h"
#include "protocol/control_protocol.h"
#include "protocol/nt_status.h"

namespace quillon {

// Status and byte count of a completed request. information may exceed the caller's output
// length (STATUS_BUFFER_OVERFLOW tells the needed size); transports never copy more than the
// caller's output length back.
struct ControlResult {
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t information = 0;

  friend bool operator==(const ControlResult&, const ControlResult&) = default;
};

// The host's view of the headset's device interfaces (the simulated kernel's interface
// registry, or the Linux daemon's own table).
class InterfaceLinkSource {
 public:
  virtual ~InterfaceLinkSource() = default;
  // Lists the enabled interfaces of interfaceClass that belong to the headset's physical
  // device and stores the first symbolic link (kernel form, UTF-16, no terminator) in link,
  // leaving it empty when there is none. Returns the listing's own status when it fails.
  // Called on request threads; may allocate.
  virtual NTSTATUS firstInterfaceLink(const GUID& interfaceClass, std::u16string& link) = 0;
};

// Serves the private requests of one device. Thread-safe: requests may arrive on several
// threads at once; the settings record is never locked.
class ControlRequestHandler {
 public:
  ControlRequestHandler(DriverSettings& settings, EventSink& events, StreamLists& streams,
                        InterfaceLinkSource& links)
      : settings_(settings), events_(events), streams_(streams), links_(links) {}

  // Handles one routed request (isRoutedCode(code)). buffer is the request's one system
  // buffer of max(inputLength, outputLength) bytes (null when both are 0): it holds the input
  // on entry and receives the output. originator is the sending handle; events this request
  // raises are not delivered to it. Never writes past max(inputLength, outputLength) bytes.
  ControlResult handleControlRequest(uint32_t code, uint8_t* buffer, uint32_t inputLength,
                                     uint32_t outputLength, Originator originator);

 private:
  ControlResult getInterfaceLink(uint8_t* buffer, uint32_t inputLength, uint32_t outputLength);
  ControlResult getDataFormatRange(uint8_t* buffer, uint32_t outputLength);
  ControlResult setEqBands(const uint8_t* buffer, uint32_t inputLength, Originator originator);
  ControlResult setEqSingleBand(const uint8_t* buffer, uint32_t inputLength, Originator originator);
  ControlResult setPl2Settings(const uint8_t* buffer, uint32_t inputLength, Originator originator);
  // On/off style fields: any value is stored; a different one raises `event`.
  ControlResult setValue(std::atomic<int32_t>& field, QuillonDriverEvents event,
                         const uint8_t* buffer, Originator originator);

  DriverSettings& settings_;
  EventSink& events_;
  StreamLists& streams_;
  InterfaceLinkSource& links_;
};

}  // namespace quillon
