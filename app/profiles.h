// Equalizer profiles: one named set of band levels, and the ordered list behind the profile box.
// GUI thread only. The list is the model and announces every change by signal, so that its view
// (the profile box) can mirror it entry for entry.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QObject>
#include <QString>

inline constexpr int kBandCount = 10;
inline constexpr int kMinBandLevel = -12;
inline constexpr int kMaxBandLevel = 12;

class ProfileClass : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString profileName READ name WRITE setName)
  Q_PROPERTY(bool predefined READ isPredefined WRITE setPredefined)

 public:
  ProfileClass(const QString& name, bool predefined, const QList<int>& values);

  // The name as stored; a preset's is the untranslated text.
  QString name() const { return name_; }
  // The name as the profile box shows it: a preset's translated, a user profile's as entered.
  QString shownName() const;
  void setName(const QString& name) { name_ = name; }
  bool isPredefined() const { return predefined_; }
  void setPredefined(bool predefined) { predefined_ = predefined; }

  // Level of band index (0 = 30 Hz); 0 for an index the profile does not hold.
  int bandValue(int index) const { return values_.value(index); }
  QList<int> bandValues() const { return values_; }
  // Same length and the same entries in the same order.
  bool hasValues(const QList<int>& values) const { return values_ == values; }

  // The "profile" element: a "name" child, then one "value" child per band.
  QDomElement toXml(QDomDocument* document) const;
  // Reads a profile element as it stands: the name is the text of the first "name" child (empty
  // when there is none), each "value" child gives one value (0 when it is not an integer).
  // The caller owns the result. A null element gives an empty profile without values.
  static ProfileClass* fromXml(const QDomElement& element, bool predefined);

  // Brings a profile read from a file into the shape the panel can show: the first kBandCount
  // values, each bounded to the band range. Returns false, changing nothing, when the profile is
  // unusable: fewer than kBandCount values, or a blank name unless nameMayBeEmpty.
  bool conform(bool nameMayBeEmpty);

 private:
  QString name_;
  bool predefined_;
  QList<int> values_;
};

class ProfileList : public QObject {
  Q_OBJECT

 public:
  ProfileList() = default;
  ~ProfileList() override;
  ProfileList(const ProfileList&) = delete;
  ProfileList& operator=(const ProfileList&) = delete;

  // Removes and destroys every profile without announcing anything.
  void clear();
  // Appends the built-in "Default" preset with bandCount zeros.
  void addDefaultProfile(int bandCount);

  int count() const { return profiles_.size(); }
  // The profile at index, or null outside the list.
  ProfileClass* at(int index) const { return profiles_.value(index); }
  int indexOf(ProfileClass* profile) const { return profiles_.indexOf(profile); }
  bool isPredefined(int index) const;
  // Case-insensitive, with the given text trimmed, against both the stored and the shown names:
  // the check for a new profile's name.
  bool nameExists(const QString& name) const;
  // Exact match of the stored name, first in list order, or -1.
  int indexOfName(const QString& name) const;
  // The profile a settings document names: by its stored name, else a preset by its name in the
  // current or any other shipped language (as older documents keep it); -1 when none.
  int indexOfStoredName(const QString& name) const;
  // The first profile in list order holding exactly these values, or null.
  ProfileClass* findByValues(const QList<int>& values) const;

 public slots:
  void profileShouldBeAdded(const QString& name, bool predefined, const QList<int>& values);
  // Removes the profile at index if there is one; announces the index in every case.
  void profileShouldBeRemoved(int index);

  // The "profiles" element with every user profile in list order; presets are never written.
  QDomElement ProfilesToXml(QDomDocument* document) const;
  // Appends each usable "profile" child in document order with the given preset flag and
  // announces it. Profiles that cannot be shown (see ProfileClass::conform) are skipped.
  void ProfilesFromXML(const QDomElement& element, bool predefined);

 signals:
  void profileAdded(QString name);
  void profileRemoved(int index);

 private:
  QList<ProfileClass*> profiles_;
};
