// How quillonctl reports a failed library call: the device library's sentence on stderr and,
// as JSON, the error's code and name.
#include "protocol/nt_status.h"
#include "tools/json_writer.h"
#include "tools/quillonctl_commands.h"

namespace quillon {

using win32::DWORD;

int reportFailure(std::string_view what, std::string_view operation, DWORD error,
                  CommandOutput& output, DeviceErrorStage stage,
                  std::string_view givenReason) {
  const std::string reason =
      !givenReason.empty()
          ? std::string(givenReason)
          : DescribeDeviceError(error, stage, output.socketPath);
  output.err += "quillonctl: " + std::string(what) + ": " + reason + "\n";
  if (output.json) {
    output.out += JsonWriter()
                      .beginObject()
                      .key("error")
                      .value(int64_t{error})
                      .key("name")
                      .value(win32ErrorName(error))
                      .key("operation")
                      .value(operation)
                      .key("message")
                      .value(reason)
                      .endObject()
                      .text() +
                  "\n";
  }
  return kExitFailure;
}

}  // namespace quillon
