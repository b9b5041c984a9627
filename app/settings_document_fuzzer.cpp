// libFuzzer entry for the panel's settings document and preset file: the input is the file's
// bytes. As a settings document it is parsed and its sections read as the panel reads them,
// then written and read again; as a preset file it fills the profile list.

#include <QUrl>
#include <cstdlib>
#include <optional>

#include "app/profiles.h"
#include "app/settings_document.h"
#include "testing/fuzz_support.h"

namespace {

// What the panel takes from a settings document.
struct Settings {
  bool micCheck = false;
  QStringList names;
  QList<QList<int>> values;
  std::optional<std::pair<QString, QList<int>>> current;
  qint64 lastHeard = 0;
  bool operator==(const Settings&) const = default;
};

// A profile the panel can show: kBandCount values in the band range, a name unless allowed
// to be blank.
void checkShowable(const QString& name, const QList<int>& values, bool nameMayBeEmpty) {
  FUZZ_CHECK(nameMayBeEmpty || !name.trimmed().isEmpty());
  FUZZ_CHECK(values.size() == kBandCount);
  for (int v : values) FUZZ_CHECK(v >= kMinBandLevel && v <= kMaxBandLevel);
}

Settings read(const QDomElement& root) {
  Settings s;
  s.micCheck = micCheckFromXml(firstChildNamed(root, "mic_check"));
  ProfileList list;
  const std::unique_ptr<ProfileClass> current =
      equalizerFromXml(firstChildNamed(root, "equalizer"), &list);
  for (int i = 0; i < list.count(); ++i) {
    FUZZ_CHECK(!list.isPredefined(i));
    checkShowable(list.at(i)->name(), list.at(i)->bandValues(), false);
    s.names.append(list.at(i)->name());
    s.values.append(list.at(i)->bandValues());
  }
  if (current) {
    checkShowable(current->name(), current->bandValues(), true);
    s.current = {current->name(), current->bandValues()};
  }
  s.lastHeard = lastHeardFromXml(firstChildNamed(root, "lastHeard"));
  return s;
}

QByteArray write(const Settings& s) {
  QDomDocument document = createSettingsDocument();
  QDomElement root = document.documentElement();
  root.appendChild(micCheckToXml(&document, s.micCheck));
  ProfileList list;
  for (int i = 0; i < s.names.size(); ++i) list.profileShouldBeAdded(s.names[i], false, s.values[i]);
  // The panel always has a current state: the stored one, or unnamed at the sliders' zeros.
  const auto current = s.current.value_or(std::pair{QString(), QList<int>(kBandCount, 0)});
  root.appendChild(equalizerToXml(&document, list, current.first, current.second));
  root.appendChild(lastHeardToXml(&document, s.lastHeard));
  return serializeSettingsDocument(document);
}

bool usablePage(const QUrl& url) {
  const bool web = (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
  return url.isValid() && (web || (url.scheme() == "file" && !url.path().isEmpty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

  // A refused document leaves nothing; a read one, written out and read again, gives the same.
  QDomDocument document;
  const QDomElement root = parseSettingsDocument(bytes, &document);
  if (root.isNull()) {
    FUZZ_CHECK(document.isNull() && document.documentElement().isNull());
  } else {
    FUZZ_CHECK(root.tagName() == kSettingsRootName);
    const Settings settings = read(root);
    QDomDocument again;
    const QDomElement rootAgain = parseSettingsDocument(write(settings), &again);
    FUZZ_CHECK(!rootAgain.isNull());
    Settings reread = read(rootAgain);
    if (!settings.current) reread.current.reset();
    FUZZ_CHECK(reread == settings);
  }

  // As the preset file: "Default" first, then presets the panel can show.
  const quillon::fuzzing::MemoryFile memory(data, size);
  const QString file = QString::fromStdString(memory.path());
  ProfileList presets;
  const bool loaded = loadPresetProfiles(file, &presets);
  FUZZ_CHECK(loaded == !root.isNull());
  FUZZ_CHECK(presets.count() >= 1 && presets.at(0)->bandValues() == QList<int>(kBandCount, 0));
  for (int i = 0; i < presets.count(); ++i) {
    FUZZ_CHECK(presets.isPredefined(i));
    checkShowable(presets.at(i)->name(), presets.at(i)->bandValues(), false);
  }
  const WebPages pages = loadWebPages(file);
  FUZZ_CHECK(usablePage(pages.help) && usablePage(pages.home));
  return 0;
}
