// The settings document and the preset file: an XML document with the root "SOLACE" whose
// direct children are sections, each written and read by the widget that owns its state.
// GUI thread only.
#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ProfileClass;
class ProfileList;

inline constexpr char kSettingsRootName[] = "SOLACE";
// Documents larger than this, or nested deeper, are refused unread.
inline constexpr qint64 kMaxSettingsDocumentBytes = 16 * 1024 * 1024;
inline constexpr int kMaxSettingsDocumentDepth = 64;

// A document with the "SOLACE" document type and an empty "SOLACE" root element.
QDomDocument createSettingsDocument();

// The first direct child whose node name is exactly name, as an element; null when none.
QDomElement firstChildNamed(const QDomNode& parent, const QString& name);

// The document as UTF-8 text, indented by one space per level.
QByteArray serializeSettingsDocument(const QDomDocument& document);

// Replaces the file at path atomically: afterwards it holds either its former content or the
// complete new document, never a part of it. Returns false when the document was not stored.
bool writeSettingsFile(const QString& path, const QDomDocument& document);

// Parses bytes (without namespace processing) into document and returns its root element when
// the document is well formed, within the size and depth limits and rooted at "SOLACE";
// otherwise a null element. Never throws; on failure document is left empty.
QDomElement parseSettingsDocument(const QByteArray& bytes, QDomDocument* document);
// The same for the file at path; a file that cannot be opened gives a null element.
QDomElement readSettingsFile(const QString& path, QDomDocument* document);

// The sections of a document, in the order they are written. Each section is found on reading
// as the root's first child of its name; a missing section reaches its reader as a null element.
class SettingsDocument {
 public:
  using Writer = std::function<QDomElement(QDomDocument*)>;
  using Reader = std::function<void(const QDomElement&)>;

  void addSection(const QString& name, Writer writer, Reader reader);

  QDomDocument build() const;
  // Builds the document and stores it with writeSettingsFile.
  bool save(const QString& path) const;
  // Hands each section of root to its reader. root must be a "SOLACE" element.
  void apply(const QDomElement& root) const;
  // Reads the file and applies it; false, with nothing applied, when it cannot be read.
  bool load(const QString& path) const;

 private:
  struct Section {
    QString name;
    Writer writer;
    Reader reader;
  };
  QList<Section> sections_;
};

// ---- Section formats whose owners keep their state elsewhere ---------------------------------

// "mic_check" with attribute "checked" = "true" or "false".
QDomElement micCheckToXml(QDomDocument* document, bool checked);
// True exactly when the attribute "checked" is "true".
bool micCheckFromXml(const QDomElement& element);

// "equalizer": the current state as a profile marked current="true" (name as shown in the
// profile box, empty when unnamed; values of the sliders), then the list's user profiles.
QDomElement equalizerToXml(QDomDocument* document, const ProfileList& profiles,
                           const QString& currentName, const QList<int>& sliderValues);
// Appends the section's user profiles to profiles (announcing each), then returns the stored
// current state, or null when there is none the sliders could take (see ProfileClass::conform;
// its name may be empty).
std::unique_ptr<ProfileClass> equalizerFromXml(const QDomElement& element,
                                               ProfileList* profiles);

// The preset file: "Quillon.ini" in the program's own directory, or in the suite's installed
// data folder when the program's directory has none.
QString defaultPresetFilePath();

// Rebuilds profiles from scratch: "Default", then the presets of the preset file at path.
// Returns false when the file cannot be read or is not a settings document; "Default" is
// there in every case.
bool loadPresetProfiles(const QString& path, ProfileList* profiles);

// "lastHeard" with a "time" child (seconds since 1970 UTC) only for a time above 0.
QDomElement lastHeardToXml(QDomDocument* document, qint64 seconds);
// The "time" child's value; 0 when it is missing or not an integer.
qint64 lastHeardFromXml(const QDomElement& element);

// The two web pages the top bar opens: the product's help page and its home page. By default
// both are the suite's installed documentation.
struct WebPages {
  QUrl help;
  QUrl home;
  bool operator==(const WebPages&) const = default;
};
WebPages defaultWebPages();
// The preset file may name the pages in a "webPages" element with "help" and "home" children.
// A page that is missing or not an absolute http, https or file address keeps its fallback.
WebPages webPagesFromXml(const QDomElement& element, const WebPages& fallback);
// The pages the preset file at path names, over the defaults.
WebPages loadWebPages(const QString& path);
