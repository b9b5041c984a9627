/*
 * Builds, stores, reads and applies an XML settings tree whose root's children are named sections.
 * Saving runs the registered writers in order into one tree, which is then serialized and swapped
 * into place as a whole. Loading goes the other way: bytes are read up to a limit, scanned by a
 * streaming pass, parsed into a tree, and each section's element is handed to its reader. Failure
 * travels as a null element, which the lookups and section readers here turn into defaults. The
 * preset list and the web pages come through the same file reader but bypass the section registry.
 */
#include "app/settings_document.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include "app/profiles.h"
#include "app/style.h"

QDomDocument createSettingsDocument() {
  QDomImplementation implementation;
  QDomDocument document(implementation.createDocumentType(kSettingsRootName, QString(), QString()));
  document.appendChild(document.createElement(kSettingsRootName));
  return document;
}

// A null parent has no children and so gives a null element, which lets callers chain lookups
// without checking each step.
QDomElement firstChildNamed(const QDomNode& parent, const QString& name) {
  for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling()) {
    if (child.nodeName() == name) return child.toElement();
  }
  return QDomElement();
}

QByteArray serializeSettingsDocument(const QDomDocument& document) {
  return document.toByteArray(1);
}

bool writeSettingsFile(const QString& path, const QDomDocument& document) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = serializeSettingsDocument(document);
  // A short count or -1, as on a full disk, must not reach commit(), which would replace the good
  // file with a truncated one.
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

namespace {

// Walks the whole text once with a streaming reader, so that documents the tree builder should
// never see (too deep, broken, expanding entities without end) are refused cheaply.
bool withinLimits(const QByteArray& bytes) {
  if (bytes.size() > kMaxSettingsDocumentBytes) return false;
  QXmlStreamReader reader(bytes);
  // Matches the setContent() call in parseSettingsDocument; otherwise an undeclared prefix would
  // be refused here though the tree builder accepts it.
  reader.setNamespaceProcessing(false);
  int depth = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        // The root counts as depth 1, so 64 nested elements pass and the 65th is refused.
        if (++depth > kMaxSettingsDocumentDepth) return false;
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        break;
      case QXmlStreamReader::EntityReference:
        return false;  // an entity the reader could not resolve
      default:
        break;
    }
  }
  // The loop also ends on a parse error, so reaching the end does not by itself mean the text is
  // well formed.
  return !reader.hasError();
}

}  // namespace

QDomElement parseSettingsDocument(const QByteArray& bytes, QDomDocument* document) {
  *document = QDomDocument();
  if (!withinLimits(bytes)) return QDomElement();
  // Parsed into a local first, so that a wrong root or broken text leaves the caller's document
  // empty.
  QDomDocument parsed;
  if (!parsed.setContent(bytes, false)) return QDomElement();
  QDomElement root = parsed.documentElement();
  if (root.tagName() != kSettingsRootName) return QDomElement();
  *document = parsed;
  return document->documentElement();
}

QDomElement readSettingsFile(const QString& path, QDomDocument* document) {
  *document = QDomDocument();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QDomElement();
  // In pieces: one read of the whole limit would reserve all of it for a file of a few
  // hundred bytes.
  QByteArray bytes;
  // The bound lets the buffer pass the limit by at most one piece, so that withinLimits() sees an
  // oversized file as too large instead of a cut-off one. A 20 MiB file stops after 257 pieces:
  // 256 make exactly 16 MiB, and one more is read.
  while (bytes.size() <= kMaxSettingsDocumentBytes) {
    const QByteArray piece = file.read(64 * 1024);
    if (piece.isEmpty()) break;
    bytes += piece;
  }
  return parseSettingsDocument(bytes, document);
}

void SettingsDocument::addSection(const QString& name, Writer writer, Reader reader) {
  sections_.append(Section{name, std::move(writer), std::move(reader)});
}

QDomDocument SettingsDocument::build() const {
  QDomDocument document = createSettingsDocument();
  QDomElement root = document.documentElement();
  for (const Section& section : sections_) {
    // The writer gets this document so that its element is created by the tree it joins. A section
    // without a writer is left out.
    if (section.writer) root.appendChild(section.writer(&document));
  }
  return document;
}

bool SettingsDocument::save(const QString& path) const { return writeSettingsFile(path, build()); }

void SettingsDocument::apply(const QDomElement& root) const {
  for (const Section& section : sections_) {
    if (section.reader) section.reader(firstChildNamed(root, section.name));
  }
}

bool SettingsDocument::load(const QString& path) const {
  QDomDocument document;
  const QDomElement root = readSettingsFile(path, &document);
  if (root.isNull()) return false;
  apply(root);
  return true;
}

QDomElement micCheckToXml(QDomDocument* document, bool checked) {
  QDomElement element = document->createElement("mic_check");
  element.setAttribute("checked", checked ? "true" : "false");
  return element;
}

bool micCheckFromXml(const QDomElement& element) { return element.attribute("checked") == "true"; }

QDomElement equalizerToXml(QDomDocument* document, const ProfileList& profiles,
                           const QString& currentName, const QList<int>& sliderValues) {
  QDomElement element = document->createElement("equalizer");
  const ProfileClass current(currentName, false, sliderValues);
  QDomElement profile = current.toXml(document);
  profile.setAttribute("current", "true");
  element.appendChild(profile);
  element.appendChild(profiles.ProfilesToXml(document));
  return element;
}

std::unique_ptr<ProfileClass> equalizerFromXml(const QDomElement& element, ProfileList* profiles) {
  // The user profiles are added before the current state is looked at, so they stay in the list
  // even when null is returned.
  profiles->ProfilesFromXML(firstChildNamed(element, "profiles"), false);
  const QDomElement stored = firstChildNamed(element, "profile");
  if (stored.isNull()) return nullptr;
  std::unique_ptr<ProfileClass> current(ProfileClass::fromXml(stored, false));
  if (!current->conform(true)) return nullptr;
  return current;
}

QString defaultPresetFilePath() {
  const QString beside = QCoreApplication::applicationDirPath() + "/" + style::kSettingsFileName;
  const QString installed = QString(QUILLON_DATA_DIR) + "/" + style::kSettingsFileName;
  // The copy beside the program wins whenever it exists. With neither present the path beside the
  // program is returned, and reading it then fails.
  return !QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside;
}

bool loadPresetProfiles(const QString& path, ProfileList* profiles) {
  profiles->clear();
  // Added before the file is read, so the early return below still leaves a usable list.
  profiles->addDefaultProfile(kBandCount);
  QDomDocument document;
  const QDomElement root = readSettingsFile(path, &document);
  if (root.isNull()) return false;
  profiles->ProfilesFromXML(firstChildNamed(root, "profiles"), true);
  return true;
}

QDomElement lastHeardToXml(QDomDocument* document, qint64 seconds) {
  QDomElement element = document->createElement("lastHeard");
  // Zero or less writes an empty element, which lastHeardFromXml() reads back as 0.
  if (seconds > 0) {
    QDomElement time = document->createElement("time");
    time.appendChild(document->createTextNode(QString::number(seconds)));
    element.appendChild(time);
  }
  return element;
}

qint64 lastHeardFromXml(const QDomElement& element) {
  bool ok = false;
  const qint64 seconds = firstChildNamed(element, "time").text().toLongLong(&ok, 10);
  return ok ? seconds : 0;
}

WebPages defaultWebPages() {
  const QString folder = QUILLON_DOC_DIR;
  return {QUrl::fromLocalFile(folder + "/tonedeck.html"),
          QUrl::fromLocalFile(folder + "/index.html")};
}

namespace {

QUrl webPage(const QDomElement& element, const QUrl& fallback) {
  // Missing elements give empty text, hence no scheme, and end at the fallback. So does a relative
  // address such as "help.html".
  const QUrl url(element.text().trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme();
  const bool web = (scheme == "http" || scheme == "https") && !url.host().isEmpty();
  const bool local = scheme == "file" && !url.path().isEmpty();
  const bool usable = url.isValid() && (web || local);
  return usable ? url : fallback;
}

}  // namespace

WebPages webPagesFromXml(const QDomElement& element, const WebPages& fallback) {
  return {webPage(firstChildNamed(element, "help"), fallback.help),
          webPage(firstChildNamed(element, "home"), fallback.home)};
}

WebPages loadWebPages(const QString& path) {
  QDomDocument document;
  const QDomElement root = readSettingsFile(path, &document);
  // An unreadable file needs no branch: the null root yields null children, and both pages keep
  // their defaults.
  return webPagesFromXml(firstChildNamed(root, "webPages"), defaultWebPages());
}
