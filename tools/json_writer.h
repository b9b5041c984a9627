// A small writer of one JSON value, laid out as the command-line tools print it: members as
// "key": value and elements separated by ", ", all on one line. Strings are escaped; numbers
// are written as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class JsonWriter {
 public:
  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }
  // The next value is this object member's.
  JsonWriter& key(std::string_view name);
  JsonWriter& value(int64_t number);
  // A number with that many decimals; null when it is not finite.
  JsonWriter& value(double number, int decimals);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  template <class Numbers>
  JsonWriter& array(const Numbers& numbers) {
    beginArray();
    for (auto n : numbers) value(static_cast<int64_t>(n));
    return endArray();
  }

  const std::string& text() const { return out_; }

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  // The separator a new element needs, if any.
  void separate();

  std::string out_;
  std::vector<bool> empty_;  // per open object or array: nothing in it yet
  bool afterKey_ = false;
};

}  // namespace quillon
