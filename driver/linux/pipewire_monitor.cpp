/*
 * Keeps a picture of PipeWire's audio sinks, sources, devices and links, and switches off channel
 * up-mixing in application streams while they play into our sinks. Registry events fill and empty
 * the maps in Impl, info events complete the properties, and each link change leads to a fresh
 * look at the stream it comes from. The public methods read those maps. PipeWire's callbacks run
 * only while its loop is turned, either from the daemon's event loop or inside sync() and
 * shutdown(). connect() has to succeed before sync() is called.
 */
#include "driver/linux/pipewire_monitor.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/parser.h>
#include <sys/epoll.h>

#include <cstdlib>
#include <cstring>

#include "protocol/parse_number.h"

namespace quillon {
namespace {

// A null dict, a missing key and a null value all give "", so callers can compare or parse the
// result without null checks.
std::string dictValue(const spa_dict* dict, const char* key) {
  const char* value = dict ? spa_dict_lookup(dict, key) : nullptr;
  return value ? value : "";
}

// Text that parseNumber refuses, "" included, gives 0, which audioNodes() takes as unknown and
// then tries the device's id instead.
uint16_t parseId(const std::string& text) {
  uint16_t id = 0;
  return parseNumber(text, 0, 0xFFFF, id) ? id : 0;
}

constexpr char kUpmixKey[] = "channelmix.upmix";

}  // namespace

// nullopt means that the entry is absent or unreadable, which differs from an entry that is
// present and false.
std::optional<bool> upmixSetting(const spa_pod* props) {
  if (!props || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props)) return std::nullopt;
  const spa_pod_prop* prop = spa_pod_find_prop(props, nullptr, SPA_PROP_params);
  if (!prop || !spa_pod_is_struct(&prop->value)) return std::nullopt;
  spa_pod_parser parser;
  spa_pod_frame frame;
  spa_pod_parser_pod(&parser, &prop->value);
  if (spa_pod_parser_push_struct(&parser, &frame) < 0) return std::nullopt;
  const char* key = nullptr;
  spa_pod* value = nullptr;
  // The struct holds alternating keys and values, so each turn takes two pods, and an incomplete
  // pair ends the search. With ("a", 1, "channelmix.upmix", true) the first turn skips "a" and the
  // second returns true. A matching key whose value is not a bool is passed over.
  while (spa_pod_parser_get_string(&parser, &key) >= 0 &&
         spa_pod_parser_get_pod(&parser, &value) >= 0) {
    bool on = false;
    if (std::strcmp(key, kUpmixKey) == 0 && spa_pod_get_bool(value, &on) >= 0) return on;
  }
  return std::nullopt;
}

// The returned pod lies in b's buffer, so it is usable only as long as that buffer. Frames are
// popped in the reverse order of their pushes, since popping is what completes each container's
// size.
const spa_pod* buildUpmixSetting(spa_pod_builder* b, bool on) {
  spa_pod_frame object, params;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  spa_pod_builder_prop(b, SPA_PROP_params, 0);
  spa_pod_builder_push_struct(b, &params);
  spa_pod_builder_string(b, kUpmixKey);
  spa_pod_builder_bool(b, on);
  spa_pod_builder_pop(b, &params);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

struct PipeWireMonitor::Impl {
  // PipeWire holds pointers to this object and to the listener inside it, so it must stay at one
  // address while bound. That is why the maps hold unique_ptrs rather than the structs themselves.
  struct Bound {
    Impl* impl = nullptr;
    uint32_t id = 0;
    bool device = false;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    std::map<std::string, std::string> props;
    // Set by onNodeInfo only; device entries keep it false.
    bool described = false;  // its own info has arrived, not only the registry's few props
  };

  // An application stream linked to one of our sinks. Its converter would up-mix stereo
  // into the sink's eight channels (PSD up-mixing by default in some PipeWire versions);
  // while it plays into our sinks it is asked to place its channels as they are, and its
  // own setting comes back when it plays elsewhere.
  struct ClientStream {
    Impl* impl = nullptr;
    uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    // True once a Props reply has been judged. Further Props replies are ignored until
    // reviewClientStream clears it.
    bool propsKnown = false;
    bool upmixWasOn = false;  // we turned it off and owe it back
    uint32_t layout = 0;      // channel mask of its own format, 0 until known
  };

  EventLoop* eventLoop = nullptr;
  pw_loop* loop = nullptr;
  int loopFd = -1;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook coreListener{};
  spa_hook registryListener{};
  // Null until the "default" metadata is announced, and again after it is removed; defaultsId has
  // meaning only while this is set.
  pw_metadata* defaults = nullptr;
  uint32_t defaultsId = 0;
  std::map<uint32_t, std::unique_ptr<Bound>> nodes;
  std::map<uint32_t, std::unique_ptr<Bound>> devices;
  // PipeWire links join ports, so one stereo stream usually has two entries here with the same
  // pair of nodes.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links;  // id -> (output node, input node)
  std::map<uint32_t, std::unique_ptr<ClientStream>> clientStreams;
  std::function<void()> onChange;
  std::function<void()> onLost;
  // Sequence number of the latest pw_core_sync; onCoreDone sets synced only for this one, so a
  // late answer to an earlier request cannot end a newer wait.
  int pendingSync = -1;
  bool synced = false;
  bool lost = false;

  // Posted rather than called directly, because callers are inside PipeWire callbacks and some,
  // such as onGlobalRemove, go on using the maps afterwards.
  void changed() {
    if (onChange) eventLoop->post(onChange);
  }

  // Merges into what is already stored: new values replace old ones, and keys that the update
  // lacks stay.
  static void storeProps(Bound& bound, const spa_dict* props) {
    if (!props) return;
    const spa_dict_item* item;
    spa_dict_for_each(item, props) bound.props[item->key] = item->value ? item->value : "";
  }

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* bound = static_cast<Bound*>(data);
    // Info events also come for changes of state or ports; the mask tells whether this one brings
    // properties.
    if (info && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) {
      storeProps(*bound, info->props);
      bound->described = true;
      bound->impl->changed();
    }
  }
  static void onDeviceInfo(void* data, const pw_device_info* info) {
    auto* bound = static_cast<Bound*>(data);
    if (info && (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS)) {
      storeProps(*bound, info->props);
      bound->impl->changed();
    }
  }

  void bind(uint32_t id, const char* type, uint32_t version, bool device, const spa_dict* props) {
    auto bound = std::make_unique<Bound>();
    bound->impl = this;
    bound->id = id;
    bound->device = device;
    // The registry's few properties go in first, so the entry can already be listed before its
    // info event arrives.
    storeProps(*bound, props);
    bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, type, version, 0));
    // No entry is stored without a proxy, which lets destroyBound use the proxy unchecked.
    if (!bound->proxy) return;
    if (device) {
      // Static because the listener keeps a pointer to this table for as long as it is attached.
      static const pw_device_events kEvents = {PW_VERSION_DEVICE_EVENTS, onDeviceInfo, nullptr};
      pw_device_add_listener(reinterpret_cast<pw_device*>(bound->proxy), &bound->listener,
                             &kEvents, bound.get());
      devices[id] = std::move(bound);
    } else {
      static const pw_node_events kEvents = {PW_VERSION_NODE_EVENTS, onNodeInfo, nullptr};
      pw_node_add_listener(reinterpret_cast<pw_node*>(bound->proxy), &bound->listener, &kEvents,
                           bound.get());
      nodes[id] = std::move(bound);
    }
  }

  static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t version,
                       const spa_dict* props) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const std::string mediaClass = dictValue(props, PW_KEY_MEDIA_CLASS);
      // A prefix test, so classes such as "Audio/Sink/Virtual" are taken too. Application streams
      // have other classes and are bound only once a link leads them into our sink.
      if (mediaClass.starts_with("Audio/Sink") || mediaClass.starts_with("Audio/Source")) {
        self->bind(id, type, PW_VERSION_NODE, false, props);
        self->changed();
      }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
      self->bind(id, type, PW_VERSION_DEVICE, true, props);
      self->changed();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      // A missing property parses as 0, and reviewClientStream ignores node 0.
      const uint32_t out = static_cast<uint32_t>(
          std::strtoul(dictValue(props, PW_KEY_LINK_OUTPUT_NODE).c_str(), nullptr, 10));
      const uint32_t in = static_cast<uint32_t>(
          std::strtoul(dictValue(props, PW_KEY_LINK_INPUT_NODE).c_str(), nullptr, 10));
      // Stored before the review, which works from the links map and must find the new link there.
      self->links[id] = {out, in};
      self->reviewClientStream(out);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
               dictValue(props, PW_KEY_METADATA_NAME) == "default" && !self->defaults) {
      self->defaults = static_cast<pw_metadata*>(
          pw_registry_bind(self->registry, id, type, PW_VERSION_METADATA, 0));
      self->defaultsId = id;
    }
  }

  static void destroyBound(Bound& bound) {
    // The hook sits in a list belonging to the proxy, so it is taken out while the proxy still
    // exists. The owner erases the struct only after this.
    spa_hook_remove(&bound.listener);
    pw_proxy_destroy(bound.proxy);
  }

  static void onGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    if (auto link = self->links.find(id); link != self->links.end()) {
      // Read before the erase invalidates the iterator. The review comes after the erase, so that
      // the vanished link no longer counts.
      const uint32_t out = link->second.first;
      self->links.erase(link);
      self->reviewClientStream(out);
      return;
    }
    // The node itself is gone here, so there is no setting to give back, unlike in shutdown().
    if (auto stream = self->clientStreams.find(id); stream != self->clientStreams.end()) {
      destroyClientStream(*stream->second);
      self->clientStreams.erase(stream);
    }
    for (auto* map : {&self->nodes, &self->devices}) {
      auto it = map->find(id);
      if (it == map->end()) continue;
      destroyBound(*it->second);
      map->erase(it);
      self->changed();
    }
    if (self->defaults && id == self->defaultsId) {
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->defaults));
      self->defaults = nullptr;
    }
  }

  static void onCoreDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE && seq == self->pendingSync) self->synced = true;
  }

  static void onCoreError(void* data, uint32_t id, int, int res, const char*) {
    auto* self = static_cast<Impl*>(data);
    // Only a broken connection on the core counts as loss; errors on single objects are ignored.
    // The lost flag makes onLost go out once.
    if (id == PW_ID_CORE && res == -EPIPE && !self->lost) {
      self->lost = true;
      if (self->onLost) self->eventLoop->post(self->onLost);
    }
  }

  bool isOurSink(uint32_t nodeId) const {
    auto it = nodes.find(nodeId);
    if (it == nodes.end()) return false;
    const auto& props = it->second->props;
    auto cls = props.find(PW_KEY_MEDIA_CLASS);
    // Needs the exact class "Audio/Sink", so a marked source does not count, nor does a sink of a
    // longer class.
    return props.count("quillon.headset") && cls != props.end() && cls->second == "Audio/Sink";
  }

  // Called whenever a link from nodeId comes or goes.
  void reviewClientStream(uint32_t nodeId) {
    if (nodeId == 0 || nodes.count(nodeId)) return;  // sinks and sources are not streams
    bool intoOurs = false;
    // All links are scanned because a stream may have several. If a stereo stream loses one of its
    // two links it still plays into ours; only when the second goes does intoOurs turn false and
    // the setting return.
    for (const auto& [id, ends] : links) {
      if (ends.first == nodeId && isOurSink(ends.second)) intoOurs = true;
    }
    auto it = clientStreams.find(nodeId);
    if (intoOurs && it == clientStreams.end()) {
      auto stream = std::make_unique<ClientStream>();
      stream->impl = this;
      stream->id = nodeId;
      stream->proxy = static_cast<pw_proxy*>(
          pw_registry_bind(registry, nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
      if (!stream->proxy) return;
      static const pw_node_events kEvents = [] {
        pw_node_events e{};
        e.version = PW_VERSION_NODE_EVENTS;
        e.param = onClientStreamParam;
        return e;
      }();
      pw_node_add_listener(reinterpret_cast<pw_node*>(stream->proxy), &stream->listener, &kEvents,
                           stream.get());
      pw_node* node = reinterpret_cast<pw_node*>(stream->proxy);
      uint32_t watched[] = {SPA_PARAM_Format};
      // Subscribing reports later format changes. Props are only asked for once, below, since a
      // single answer is enough to decide on the up-mixing.
      pw_node_subscribe_params(node, watched, 1);
      pw_node_enum_params(node, 0, SPA_PARAM_Props, 0, 1, nullptr);
      pw_node_enum_params(node, 0, SPA_PARAM_Format, 0, 1, nullptr);
      // The entry stays when the stream moves elsewhere and goes when its node is removed or at
      // shutdown, so a return finds it here.
      clientStreams[nodeId] = std::move(stream);
    } else if (intoOurs && it->second->propsKnown && !it->second->upmixWasOn) {
      // Linked to us again after playing elsewhere: look at its setting afresh.
      it->second->propsKnown = false;
      pw_node_enum_params(reinterpret_cast<pw_node*>(it->second->proxy), 0, SPA_PARAM_Props, 0, 1,
                          nullptr);
    } else if (!intoOurs && it != clientStreams.end() && it->second->upmixWasOn) {
      setUpmix(*it->second, true);
      it->second->upmixWasOn = false;
    }
    changed();
  }

  static void setUpmix(ClientStream& stream, bool on) {
    // The pod is built in this stack buffer and is valid only until the function returns.
    uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    pw_node_set_param(reinterpret_cast<pw_node*>(stream.proxy), SPA_PARAM_Props, 0,
                      buildUpmixSetting(&b, on));
  }

  static void onClientStreamParam(void* data, int, uint32_t id, uint32_t, uint32_t,
                                  const spa_pod* param) {
    auto* stream = static_cast<ClientStream*>(data);
    if (id == SPA_PARAM_Format) {
      spa_audio_info_raw info{};
      uint32_t mediaType = 0, mediaSubtype = 0;
      // A cleared format (null param), an encoded one or one that cannot be parsed leaves the last
      // known layout in place.
      if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
          mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
          spa_format_audio_raw_parse(param, &info) < 0) {
        return;
      }
      const uint32_t layout = speakerMaskFromPositions(info.position, info.channels);
      if (layout != stream->layout) {
        stream->layout = layout;
        stream->impl->changed();
      }
      return;
    }
    if (id != SPA_PARAM_Props || stream->propsKnown) return;
    stream->propsKnown = true;
    // A stream without the entry counts as off and is left untouched. upmixWasOn is set only where
    // we changed something, so only those streams get a true back.
    if (upmixSetting(param).value_or(false)) {
      setUpmix(*stream, false);
      stream->upmixWasOn = true;
    }
  }

  static void destroyClientStream(ClientStream& stream) {
    spa_hook_remove(&stream.listener);
    pw_proxy_destroy(stream.proxy);
  }

  void iterate() { pw_loop_iterate(loop, 0); }

  // Also cleans up after a connect() that failed halfway or was never called, hence the null
  // checks. Proxies go before the core they belong to, then the context, and the loop last.
  void shutdown() {
    for (auto& [id, stream] : clientStreams) {
      // Leave every application as we found it.
      if (stream->upmixWasOn && !lost) setUpmix(*stream, true);
      destroyClientStream(*stream);
    }
    clientStreams.clear();
    if (core && !lost) {
      // Let the restored settings reach the server before we go.
      synced = false;
      pendingSync = pw_core_sync(core, PW_ID_CORE, 0);
      // Waits at most 100 turns of 10 ms, about a second, so a server that does not answer cannot
      // hold up the exit.
      for (int i = 0; i < 100 && !synced && !lost; ++i) pw_loop_iterate(loop, 10);
    }
    for (auto* map : {&nodes, &devices}) {
      for (auto& [id, bound] : *map) destroyBound(*bound);
      map->clear();
    }
    if (defaults) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(defaults));
    defaults = nullptr;
    if (registry) {
      spa_hook_remove(&registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
      registry = nullptr;
    }
    if (core) {
      spa_hook_remove(&coreListener);
      pw_core_disconnect(core);
      core = nullptr;
    }
    if (context) pw_context_destroy(context);
    context = nullptr;
    if (loop) {
      // Taken out of the event loop before the PipeWire loop is destroyed, since the handler there
      // refers to this Impl and the descriptor belongs to that loop.
      if (eventLoop && loopFd >= 0) eventLoop->remove(loopFd);
      pw_loop_leave(loop);
      pw_loop_destroy(loop);
      loop = nullptr;
    }
  }
};

PipeWireMonitor::PipeWireMonitor() : impl_(std::make_unique<Impl>()) { pw_init(nullptr, nullptr); }

PipeWireMonitor::~PipeWireMonitor() {
  impl_->shutdown();
  pw_deinit();
}

// On failure, whatever was already created stays in Impl, and the destructor releases it. The
// EventLoop must outlive the monitor, because shutdown() still calls it.
bool PipeWireMonitor::connect(EventLoop& loop, std::function<void()> onChange,
                              std::function<void()> onLost, std::string& error) {
  Impl& d = *impl_;
  d.eventLoop = &loop;
  d.onChange = std::move(onChange);
  d.onLost = std::move(onLost);
  d.loop = pw_loop_new(nullptr);
  if (!d.loop) {
    error = "cannot create a PipeWire loop";
    return false;
  }
  // Makes this thread the one that turns the loop; shutdown() makes the matching leave call.
  pw_loop_enter(d.loop);
  d.context = pw_context_new(d.loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (!d.context) {
    error = "cannot create a PipeWire context";
    return false;
  }
  d.core = pw_context_connect(
      d.context, pw_properties_new(PW_KEY_APP_NAME, "sonavexd", nullptr), 0);
  if (!d.core) {
    error = std::string("cannot connect to PipeWire (") + std::strerror(errno) + ")";
    return false;
  }
  static const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = Impl::onCoreDone;
    e.error = Impl::onCoreError;
    return e;
  }();
  pw_core_add_listener(d.core, &d.coreListener, &kCoreEvents, &d);
  d.registry = pw_core_get_registry(d.core, PW_VERSION_REGISTRY, 0);
  static const pw_registry_events kRegistryEvents = {PW_VERSION_REGISTRY_EVENTS, Impl::onGlobal,
                                                     Impl::onGlobalRemove};
  // The listener is attached before the loop is first turned, so no announced global is missed.
  pw_registry_add_listener(d.registry, &d.registryListener, &kRegistryEvents, &d);
  d.loopFd = pw_loop_get_fd(d.loop);
  loop.add(d.loopFd, EPOLLIN, [&d](uint32_t) { d.iterate(); });
  return true;
}

bool PipeWireMonitor::sync() {
  Impl& d = *impl_;
  // Two rounds: the first announces the globals, the second their bound objects' info.
  for (int round = 0; round < 2; ++round) {
    d.synced = false;
    // The server answers in order. Handling the first round's globals sends the bind requests, so
    // the second round's answer comes after the info those binds bring.
    d.pendingSync = pw_core_sync(d.core, PW_ID_CORE, 0);
    while (!d.synced && !d.lost) {
      if (pw_loop_iterate(d.loop, 5000) <= 0 && !d.synced) {
        if (d.lost) break;
      }
    }
    if (d.lost) return false;
  }
  return true;
}

uint32_t PipeWireMonitor::streamLayoutInto(uint32_t sinkNodeId) const {
  uint32_t mask = 0;
  for (const auto& [id, ends] : impl_->links) {
    if (ends.second != sinkNodeId) continue;
    auto stream = impl_->clientStreams.find(ends.first);
    // Masks are joined bit by bit: streams with 0x3 and 0x4 give 0x7, and a second link from the
    // same stream adds nothing.
    if (stream != impl_->clientStreams.end()) mask |= stream->second->layout;
  }
  return mask;
}

// Null until connect() has created them; both stay owned by the monitor, which destroys them in
// shutdown().
pw_context* PipeWireMonitor::context() const { return impl_->context; }
pw_core* PipeWireMonitor::core() const { return impl_->core; }

std::vector<AudioNodeInfo> PipeWireMonitor::audioNodes() const {
  std::vector<AudioNodeInfo> out;
  for (const auto& entry : impl_->nodes) {
    const auto& node = entry.second;
    auto prop = [&](const char* key) {
      auto it = node->props.find(key);
      return it == node->props.end() ? std::string() : it->second;
    };
    AudioNodeInfo info;
    info.id = entry.first;
    info.name = prop(PW_KEY_NODE_NAME);
    info.description = prop(PW_KEY_NODE_DESCRIPTION);
    info.mediaClass = prop(PW_KEY_MEDIA_CLASS);
    info.ours = !prop("quillon.headset").empty();
    info.described = node->described;
    info.deviceId = static_cast<uint32_t>(std::strtoul(prop(PW_KEY_DEVICE_ID).c_str(), nullptr, 10));
    info.bus = prop(PW_KEY_DEVICE_BUS);
    info.busPath = prop(PW_KEY_DEVICE_BUS_PATH);
    info.vendorId = parseId(prop(PW_KEY_DEVICE_VENDOR_ID));
    info.productId = parseId(prop(PW_KEY_DEVICE_PRODUCT_ID));
    // The node's own values win and the device fills each gap separately. A node with device.id
    // "42" and no bus takes the bus of device 42, yet keeps its own vendor id if it has one.
    if (auto dev = impl_->devices.find(info.deviceId); info.deviceId && dev != impl_->devices.end()) {
      auto dprop = [&](const char* key) {
        auto it = dev->second->props.find(key);
        return it == dev->second->props.end() ? std::string() : it->second;
      };
      if (info.bus.empty()) info.bus = dprop(PW_KEY_DEVICE_BUS);
      if (info.busPath.empty()) info.busPath = dprop(PW_KEY_DEVICE_BUS_PATH);
      if (!info.vendorId) info.vendorId = parseId(dprop(PW_KEY_DEVICE_VENDOR_ID));
      if (!info.productId) info.productId = parseId(dprop(PW_KEY_DEVICE_PRODUCT_ID));
    }
    out.push_back(std::move(info));
  }
  return out;
}

// For a node named "a" the value sent is { "name": "a" }. True means that the request was made,
// not that the server has applied it.
bool PipeWireMonitor::setDefaultSink(const std::string& nodeName) {
  if (!impl_->defaults) return false;
  const std::string value = "{ \"name\": \"" + nodeName + "\" }";
  pw_metadata_set_property(impl_->defaults, 0, "default.configured.audio.sink", "Spa:String:JSON",
                           value.c_str());
  return true;
}

}  // namespace quillon
