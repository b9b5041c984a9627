// What the profile box shows: one entry per profile of the list, in list order, then at most one
// trailing unnamed entry (empty text) that stands for a setting no profile holds; and which entry
// is current. The box only mirrors this state, so every flow can be checked without a screen.
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class ProfileClass;
class ProfileList;

class ProfileBoxModel : public QObject {
  Q_OBJECT

 public:
  // Follows the list's announcements; the list must outlive the model.
  explicit ProfileBoxModel(ProfileList* profiles);

  int count() const;
  // The text shown for entry: the profile's shown name, empty for the unnamed entry.
  QString text(int entry) const;
  QStringList texts() const;
  bool unnamedShown() const { return unnamedShown_; }
  // The current entry; -1 when none is.
  int current() const { return current_; }
  bool unnamedCurrent() const { return unnamedShown_ && current_ == unnamedEntry(); }
  // The current entry's profile; null in the unnamed state or with no entry current.
  ProfileClass* currentProfile() const;
  // The name the settings document keeps for the current entry: the profile's own
  // (untranslated) name, empty otherwise.
  QString currentStoredName() const;

  // Makes entry current (-1: none). A profile made current ends the unnamed state.
  void select(int entry);
  // Shows the unnamed entry and makes it current.
  void selectUnnamed();
  // Empties the list without announcing it; no entry is left, none is current.
  void clear();

 signals:
  // The entries' number or texts changed, or their indices moved.
  void entriesChanged();
  // Another entry is current now, made so by select or selectUnnamed.
  void currentChanged(int entry);

 private:
  int unnamedEntry() const;
  void profileAdded();
  void profileRemoved(int index);

  ProfileList* profiles_;
  // Profiles announced and not removed: tells a removal the list refused from one it made.
  int listed_ = 0;
  bool unnamedShown_ = false;
  int current_ = -1;
};
