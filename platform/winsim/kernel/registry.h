// The registry: a tree of keys with typed values, reached by drivers through kernel handles
// (ZwOpenKey, ZwCreateKey, ZwQueryValueKey, ZwSetValueKey, ZwClose) and by tests directly.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/winsim/kernel/sync.h"

namespace winsim {

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;

constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ACCESS_MASK KEY_WRITE = 0x20006;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;


struct OBJECT_ATTRIBUTES {
  ULONG Length = sizeof(OBJECT_ATTRIBUTES);
  HANDLE RootDirectory = nullptr;
  UNICODE_STRING* ObjectName = nullptr;
  ULONG Attributes = 0;
  void* SecurityDescriptor = nullptr;
  void* SecurityQualityOfService = nullptr;
};

inline void InitializeObjectAttributes(OBJECT_ATTRIBUTES* attributes, UNICODE_STRING* name,
                                       ULONG flags, HANDLE root, void* security) {
  *attributes = OBJECT_ATTRIBUTES{};
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->RootDirectory = root;
  attributes->SecurityDescriptor = security;
}

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

// Published layouts: a fixed header, then the name (full) or the data.
struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;  // from the start of this record
  ULONG DataLength;
  ULONG NameLength;  // bytes
  char16_t Name[1];
};
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20);

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);

// Opens a key by absolute path ("\Registry\Machine\...") or relative to RootDirectory.
NTSTATUS ZwOpenKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes);
NTSTATUS ZwCreateKey(HANDLE* key, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                     ULONG titleIndex, UNICODE_STRING* className, ULONG options,
                     ULONG* disposition);
// Needs KEY_QUERY_VALUE. A buffer too small for the fixed part gives STATUS_BUFFER_TOO_SMALL,
// one too small for all of it STATUS_BUFFER_OVERFLOW; resultLength says what is needed.
NTSTATUS ZwQueryValueKey(HANDLE key, UNICODE_STRING* valueName,
                         KEY_VALUE_INFORMATION_CLASS infoClass, void* buffer, ULONG length,
                         ULONG* resultLength);
// Needs KEY_SET_VALUE.
NTSTATUS ZwSetValueKey(HANDLE key, UNICODE_STRING* valueName, ULONG titleIndex, ULONG type,
                       const void* data, ULONG size);

// The tree itself. Names compare case-insensitively; paths use backslashes.
class Registry {
 public:
  struct Value {
    ULONG type = REG_NONE;
    std::vector<uint8_t> data;
  };
  struct Key;

  Registry();
  ~Registry();

  // Direct access for tests and for the PnP manager.
  void setValue(std::u16string_view keyPath, std::u16string_view name, ULONG type,
                std::vector<uint8_t> data);
  std::optional<Value> value(std::u16string_view keyPath, std::u16string_view name) const;
  bool keyExists(std::u16string_view keyPath) const;
  void deleteKey(std::u16string_view keyPath);
  // Opening keys by path fails while set (for "the registry is unavailable" branches).
  void failOpens(bool on);

  // Used by the Zw functions.
  std::shared_ptr<Key> find(const std::shared_ptr<Key>& root, std::u16string_view path,
                            bool create, bool* created);
  std::shared_ptr<Key> root() const { return root_; }
  std::mutex& mutex() const { return mutex_; }
  bool opensFail() const { return failOpens_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Key> root_;
  bool failOpens_ = false;
};

struct Registry::Key {
  std::map<std::u16string, std::shared_ptr<Key>> subkeys;  // by upper-cased name
  std::map<std::u16string, std::pair<std::u16string, Value>> values;  // upper -> (name, value)
};

}  // namespace winsim
