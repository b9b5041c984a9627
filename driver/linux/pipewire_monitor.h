// sonavexd's connection to PipeWire: the context and core driven from the daemon's loop, and
// a live view of the audio sinks and sources with their devices' bus and USB ids.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/linux/event_loop.h"
#include "driver/linux/sink_params.h"

struct pw_core;
struct pw_context;
struct spa_pod;
struct spa_pod_builder;

namespace quillon {

struct AudioNodeInfo {
  uint32_t id = 0;
  std::string name;         // node.name
  std::string description;  // node.description
  std::string mediaClass;   // Audio/Sink, Audio/Source
  uint32_t deviceId = 0;    // 0 when the node has no device
  bool ours = false;        // one of sonavexd's own nodes
  bool described = false;   // everything it tells is known (else only the registry's props)
  std::string bus;          // device.bus of the node or its device ("usb", "pci", ...)
  std::string busPath;      // device.bus-path of the node or its device; "" when none
  uint16_t vendorId = 0;    // USB ids of the device, 0 when unknown
  uint16_t productId = 0;
};

// The "channelmix.upmix" entry of a Props param's key-value params, if it has one.
std::optional<bool> upmixSetting(const spa_pod* props);
// A Props param that sets "channelmix.upmix", built in b.
const spa_pod* buildUpmixSetting(spa_pod_builder* b, bool on);

class PipeWireMonitor {
 public:
  PipeWireMonitor();
  ~PipeWireMonitor();
  PipeWireMonitor(const PipeWireMonitor&) = delete;
  PipeWireMonitor& operator=(const PipeWireMonitor&) = delete;

  // Connects to the PipeWire server and drives its loop from loop. onChange runs on the loop
  // thread whenever the nodes or devices changed; onLost when the server went away.
  // Application streams linked to sink nodes marked "quillon.headset" are kept from
  // up-mixing into them (and get their own setting back when they leave), and their
  // formats are watched (streamLayoutInto).
  bool connect(EventLoop& loop, std::function<void()> onChange, std::function<void()> onLost,
               std::string& error);

  // Waits (turning only PipeWire's loop) until the server has announced everything it had
  // when we connected. Returns false when the server went away.
  bool sync();

  pw_context* context() const;
  pw_core* core() const;

  // Every known audio sink and source, with what its device tells.
  std::vector<AudioNodeInfo> audioNodes() const;

  // The channels (mask) of the application streams now linked into node sinkNodeId, by
  // their own formats; 0 when none is known. Changes are announced through onChange.
  uint32_t streamLayoutInto(uint32_t sinkNodeId) const;

  // Makes nodeName the configured default sink. False without the default metadata.
  bool setDefaultSink(const std::string& nodeName);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon
