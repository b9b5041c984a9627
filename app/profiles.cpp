/*
 * Stores equalizer profiles in order, owns them, and converts them to and from XML. Reading has
 * two stages: fromXml takes an element as it stands, and conform then refuses it or brings it into
 * range before the list takes it. Additions and removals change the list first and are announced
 * afterwards, so a slot finds the new state. Presets keep their untranslated name and are
 * translated whenever they are shown.
 */
#include "app/profiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The context every text of the panel is translated in.
constexpr char kTextContext[] = "QObject";

QString translated(const QString& source) {
  // Gives back the source text itself when no installed translation has it, so an unknown name is
  // shown untranslated.
  return QCoreApplication::translate(kTextContext, source.toUtf8().constData());
}

// Every catalogue compiled into the program.
std::vector<std::unique_ptr<QTranslator>> shippedCatalogues() {
  // The catalogues are loaded but not installed, so each can be asked directly without changing
  // the program's language. They are loaded anew at each call.
  std::vector<std::unique_ptr<QTranslator>> catalogues;
  const QDir folder(":/translation");
  for (const QString& file : folder.entryList(QDir::Files)) {
    auto catalogue = std::make_unique<QTranslator>();
    if (catalogue->load(folder.filePath(file))) catalogues.push_back(std::move(catalogue));
  }
  return catalogues;
}

}  // namespace

ProfileClass::ProfileClass(const QString& name, bool predefined, const QList<int>& values)
    : name_(name), predefined_(predefined), values_(values) {}

QString ProfileClass::shownName() const { return predefined_ ? translated(name_) : name_; }

QDomElement ProfileClass::toXml(QDomDocument* document) const {
  QDomElement profile = document->createElement("profile");
  QDomElement name = document->createElement("name");
  name.appendChild(document->createTextNode(name_));
  profile.appendChild(name);
  for (int value : values_) {
    QDomElement element = document->createElement("value");
    element.appendChild(document->createTextNode(QString::number(value)));
    profile.appendChild(element);
  }
  return profile;
}

ProfileClass* ProfileClass::fromXml(const QDomElement& element, bool predefined) {
  const QString name = element.firstChildElement("name").text();
  QList<int> values;
  for (QDomElement value = element.firstChildElement("value"); !value.isNull();
       value = value.nextSiblingElement("value")) {
    bool ok = false;
    const int level = value.text().toInt(&ok, 10);
    // An unreadable value still takes its place, so the later bands do not move up: 3, x, 5 is
    // read as 3, 0, 5.
    values.append(ok ? level : 0);
  }
  return new ProfileClass(name, predefined, values);
}

bool ProfileClass::conform(bool nameMayBeEmpty) {
  // Both refusals come before the first change. Nine values are refused; twelve are cut to the
  // first ten, and a 15 among those becomes 12.
  if (values_.size() < kBandCount) return false;
  if (!nameMayBeEmpty && name_.trimmed().isEmpty()) return false;
  values_.resize(kBandCount);
  for (int& value : values_) value = std::clamp(value, kMinBandLevel, kMaxBandLevel);
  return true;
}

ProfileList::~ProfileList() { qDeleteAll(profiles_); }

void ProfileList::clear() {
  qDeleteAll(profiles_);
  profiles_.clear();
}

void ProfileList::addDefaultProfile(int bandCount) {
  // The macro marks the text for the translators and leaves it as it is, so the stored name is the
  // same in every language. A negative count gives a profile without bands.
  profileShouldBeAdded(QT_TRANSLATE_NOOP("QObject", "Default"), true, QList<int>(std::max(bandCount, 0), 0));
}

bool ProfileList::isPredefined(int index) const {
  const ProfileClass* profile = at(index);
  return profile != nullptr && profile->isPredefined();
}

bool ProfileList::nameExists(const QString& name) const {
  // Checking both names stops a user profile that would look like a preset in the box: " default "
  // becomes "DEFAULT" and collides even while the preset is shown translated.
  const QString wanted = name.trimmed().toUpper();
  return std::any_of(profiles_.begin(), profiles_.end(),
                     [&](const ProfileClass* p) {
                       return p->name().toUpper() == wanted || p->shownName().toUpper() == wanted;
                     });
}

int ProfileList::indexOfName(const QString& name) const {
  for (int i = 0; i < profiles_.size(); ++i) {
    if (profiles_[i]->name() == name) return i;
  }
  return -1;
}

int ProfileList::indexOfStoredName(const QString& name) const {
  // The stored name goes first, so a user profile that carries a preset's translated name is found
  // as itself. Searching the catalogues comes last because it loads them all.
  if (const int exact = indexOfName(name); exact != -1) return exact;
  for (int i = 0; i < profiles_.size(); ++i) {
    if (profiles_[i]->isPredefined() && profiles_[i]->shownName() == name) return i;
  }
  for (const auto& catalogue : shippedCatalogues()) {
    for (int i = 0; i < profiles_.size(); ++i) {
      if (!profiles_[i]->isPredefined()) continue;
      const QString source = profiles_[i]->name();
      if (catalogue->translate(kTextContext, source.toUtf8().constData()) == name) return i;
    }
  }
  return -1;
}

ProfileClass* ProfileList::findByValues(const QList<int>& values) const {
  for (ProfileClass* profile : profiles_) {
    if (profile->hasValues(values)) return profile;
  }
  return nullptr;
}

void ProfileList::profileShouldBeAdded(const QString& name, bool predefined,
                                       const QList<int>& values) {
  // Appending before the signal matters: ProfileBoxModel compares its index with the count that
  // includes the new profile.
  profiles_.append(new ProfileClass(name, predefined, values));
  emit profileAdded(name);
}

void ProfileList::profileShouldBeRemoved(int index) {
  // The profile is gone before the signal goes out, so slots get a bare index, and pointers taken
  // earlier from at() or findByValues() are dangling.
  if (index >= 0 && index < profiles_.size()) delete profiles_.takeAt(index);
  emit profileRemoved(index);
}

QDomElement ProfileList::ProfilesToXml(QDomDocument* document) const {
  QDomElement element = document->createElement("profiles");
  for (const ProfileClass* profile : profiles_) {
    if (!profile->isPredefined()) element.appendChild(profile->toXml(document));
  }
  return element;
}

void ProfileList::ProfilesFromXML(const QDomElement& element, bool predefined) {
  for (QDomElement child = element.firstChildElement("profile"); !child.isNull();
       child = child.nextSiblingElement("profile")) {
    ProfileClass* profile = ProfileClass::fromXml(child, predefined);
    // The profile belongs to this loop until the list takes it, so a refused one is deleted here.
    // Those accepted join whatever the list already holds.
    if (!profile->conform(false)) {
      delete profile;
      continue;
    }
    profiles_.append(profile);
    emit profileAdded(profile->name());
  }
}
