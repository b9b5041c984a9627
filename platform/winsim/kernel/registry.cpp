/*
 * Stores keys as nested maps and serves them in two ways: by path string straight from the root,
 * and through handles that pin one key. Opening by handle resolves the path once in openOrCreate
 * and wraps the key it reaches; queries and sets then work on that key without walking the tree
 * again. The Registry mutex guards the whole tree, the values and the failOpens flag. find takes
 * no lock itself, so its callers must already hold it. Map keys are upper-cased before each lookup
 * or insert, which is what makes names case-insensitive.
 */
#include "platform/winsim/kernel/registry.h"

#include <cstring>

namespace winsim {

namespace {

// Folds only a to z, by subtracting 32 (u'a' 0x61 becomes u'A' 0x41); other letters keep their
// case, so names differing in those are separate entries. A lookup that skips this folding misses
// existing entries.
std::u16string upper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

// Holds a shared reference, so a key removed by deleteKey stays usable through handles that are
// already open.
struct KeyHandle {
  std::shared_ptr<Registry::Key> key;
};

// The cast is valid because resolveHandle returns null unless the entry's kind is Key, and Key
// handles wrap a KeyHandle. Pass null for access when the rights don't matter.
std::shared_ptr<KeyHandle> keyFor(HANDLE handle, ACCESS_MASK* access) {
  return std::static_pointer_cast<KeyHandle>(resolveHandle(handle, HandleKind::Key, access));
}

// Shared body of ZwOpenKey and ZwCreateKey. The handle is nulled first, so a failed call leaves no
// stale value in the caller's variable. The access mask is stored with the handle as given and
// tested later, when values are read or written.
NTSTATUS openOrCreate(HANDLE* out, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, bool create,
                      ULONG* disposition) {
  *out = nullptr;
  if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  Registry& registry = System::current().registry();
  std::shared_ptr<Registry::Key> root;
  std::u16string_view path = view(*attributes->ObjectName);
  if (attributes->RootDirectory) {
    auto parent = keyFor(attributes->RootDirectory, nullptr);
    if (!parent) return STATUS_INVALID_HANDLE;
    root = parent->key;
  } else {
    // Without a root directory the path must be absolute; with one, it is walked from the parent
    // key.
    if (path.empty() || path[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
    root = registry.root();
  }
  // The handle table has its own lock, which makeHandle takes below while this one is held. Code
  // holding the handle-table lock must therefore not take the registry lock.
  std::lock_guard lock(registry.mutex());
  if (registry.opensFail()) return STATUS_OBJECT_NAME_NOT_FOUND;
  bool created = false;
  auto key = registry.find(root, path, create, &created);
  if (!key) return STATUS_OBJECT_NAME_NOT_FOUND;
  // Creating \A\B when only \A exists reports REG_CREATED_NEW_KEY; so does creating both levels.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *out = makeHandle(HandleKind::Key, std::make_shared<KeyHandle>(KeyHandle{key}), access);
  return STATUS_SUCCESS;
}

}  // namespace

Registry::Registry() : root_(std::make_shared<Key>()) {}
Registry::~Registry() = default;

// Walks one path component at a time from root. Backslashes are skipped wherever they stand, so
// leading, doubled and trailing ones don't matter, and an empty path yields root itself. With
// create set, each missing level is added; created is only ever set to true, so the caller must
// initialise it.
std::shared_ptr<Registry::Key> Registry::find(const std::shared_ptr<Key>& root,
                                              std::u16string_view path, bool create,
                                              bool* created) {
  std::shared_ptr<Key> key = root;
  size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == u'\\') {
      ++pos;
      continue;
    }
    const size_t end = std::min(path.find(u'\\', pos), path.size());
    const std::u16string name = upper(path.substr(pos, end - pos));
    auto it = key->subkeys.find(name);
    if (it == key->subkeys.end()) {
      if (!create) return nullptr;
      it = key->subkeys.emplace(name, std::make_shared<Key>()).first;
      if (created) *created = true;
    }
    key = it->second;
    pos = end;
  }
  return key;
}

void Registry::setValue(std::u16string_view keyPath, std::u16string_view name, ULONG type,
                        std::vector<uint8_t> data) {
  std::lock_guard lock(mutex_);
  auto key = find(root_, keyPath, true, nullptr);
  // The original spelling is kept beside the value because KeyValueFullInformation returns it.
  // Overwriting a value replaces its spelling too.
  key->values[upper(name)] = {std::u16string(name), Value{type, std::move(data)}};
}

std::optional<Registry::Value> Registry::value(std::u16string_view keyPath,
                                               std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  // The cast away from const is harmless to the tree, since find inserts nothing when create is
  // false.
  auto key = const_cast<Registry*>(this)->find(root_, keyPath, false, nullptr);
  if (!key) return std::nullopt;
  auto it = key->values.find(upper(name));
  if (it == key->values.end()) return std::nullopt;
  return it->second.second;
}

bool Registry::keyExists(std::u16string_view keyPath) const {
  std::lock_guard lock(mutex_);
  return const_cast<Registry*>(this)->find(root_, keyPath, false, nullptr) != nullptr;
}

// Splits at the last backslash and erases the child from its parent, taking the subtree with it:
// \A\B looks up \A and erases B. A missing parent or child is ignored.
void Registry::deleteKey(std::u16string_view keyPath) {
  std::lock_guard lock(mutex_);
  const size_t slash = keyPath.rfind(u'\\');
  if (slash == std::u16string_view::npos) return;
  auto parent = find(root_, keyPath.substr(0, slash), false, nullptr);
  if (parent) parent->subkeys.erase(upper(keyPath.substr(slash + 1)));
}

// Affects ZwOpenKey and ZwCreateKey alone; open handles and the direct accessors keep working.
void Registry::failOpens(bool on) {
  std::lock_guard lock(mutex_);
  failOpens_ = on;
}

NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
  return openOrCreate(key, access, attributes, false, nullptr);
}

NTSTATUS ZwCreateKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes, ULONG,
                     UNICODE_STRING*, ULONG, ULONG* disposition) {
  return openOrCreate(key, access, attributes, true, disposition);
}

NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* valueName,
                         KEY_VALUE_INFORMATION_CLASS infoClass, void* buffer, ULONG length,
                         ULONG* resultLength) {
  ACCESS_MASK access = 0;
  auto handle = keyFor(key, &access);
  if (!handle) return STATUS_INVALID_HANDLE;
  if (!(access & KEY_QUERY_VALUE)) return STATUS_ACCESS_DENIED;
  Registry& registry = System::current().registry();
  std::lock_guard lock(registry.mutex());
  auto it = handle->key->values.find(upper(valueName ? view(*valueName) : u""));
  if (it == handle->key->values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const std::u16string& name = it->second.first;
  const Registry::Value& value = it->second.second;
  const ULONG dataLength = static_cast<ULONG>(value.data.size());
  ULONG fixed, dataOffset, total;
  if (infoClass == KeyValueFullInformation) {
    fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
    // Data starts at the next multiple of 8 after the name. For a 5-character name and 4 bytes of
    // data: 20 + 10 + 7 = 37, rounded down to 32, so the total is 36.
    dataOffset = (fixed + static_cast<ULONG>(name.size() * 2) + 7) & ~7u;
    total = dataOffset + dataLength;
  } else if (infoClass == KeyValuePartialInformation) {
    fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    dataOffset = fixed;
    total = fixed + dataLength;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // Set before the size checks, so a caller can pass length 0 to learn the size and then allocate.
  if (resultLength) *resultLength = total;
  if (length < fixed) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<uint8_t*>(buffer);
  if (infoClass == KeyValueFullInformation) {
    KEY_VALUE_FULL_INFORMATION header{0, value.type, dataOffset, dataLength,
                                      static_cast<ULONG>(name.size() * 2), {0}};
    // Copies only up to the Name member; sizeof would add the array element and padding and could
    // overrun a buffer of exactly the fixed size.
    std::memcpy(out, &header, fixed);
    if (length < total) return STATUS_BUFFER_OVERFLOW;
    std::memcpy(out + fixed, name.data(), name.size() * 2);
  } else {
    KEY_VALUE_PARTIAL_INFORMATION header{0, value.type, dataLength, {0}};
    std::memcpy(out, &header, fixed);
    if (length < total) return STATUS_BUFFER_OVERFLOW;
  }
  if (dataLength) std::memcpy(out + dataOffset, value.data.data(), dataLength);
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* valueName, ULONG, ULONG type, const void* data,
                       ULONG size) {
  ACCESS_MASK access = 0;
  auto handle = keyFor(key, &access);
  if (!handle) return STATUS_INVALID_HANDLE;
  // KEY_READ (0x20019) lacks bit 0x0002, so a handle opened with it is refused here, while
  // KEY_WRITE (0x20006) passes.
  if (!(access & KEY_SET_VALUE)) return STATUS_ACCESS_DENIED;
  Registry& registry = System::current().registry();
  std::lock_guard lock(registry.mutex());
  const std::u16string_view name = valueName ? view(*valueName) : u"";
  const auto* bytes = static_cast<const uint8_t*>(data);
  handle->key->values[upper(name)] = {std::u16string(name),
                                      Registry::Value{type, std::vector<uint8_t>(bytes, bytes + size)}};
  return STATUS_SUCCESS;
}

}  // namespace winsim
