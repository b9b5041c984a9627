/*
 * Mirrors a ProfileList as box entries by keeping a current index and an unnamed flag beside it.
 * The list's two signals shift or drop the index, while select and selectUnnamed move it and
 * announce the move. entriesChanged goes out before currentChanged, so a view has its rows before
 * it learns which one to show.
 */
#include "app/profile_box_model.h"

#include "app/profiles.h"

ProfileBoxModel::ProfileBoxModel(ProfileList* profiles)
    : profiles_(profiles), listed_(profiles->count()) {
  connect(profiles_, &ProfileList::profileAdded, this, &ProfileBoxModel::profileAdded);
  connect(profiles_, &ProfileList::profileRemoved, this, &ProfileBoxModel::profileRemoved);
}

int ProfileBoxModel::count() const { return profiles_->count() + (unnamedShown_ ? 1 : 0); }

QString ProfileBoxModel::text(int entry) const {
  const ProfileClass* profile = profiles_->at(entry);
  return profile ? profile->shownName() : QString();
}

QStringList ProfileBoxModel::texts() const {
  QStringList out;
  for (int entry = 0; entry < count(); ++entry) out << text(entry);
  return out;
}

ProfileClass* ProfileBoxModel::currentProfile() const {
  return unnamedCurrent() ? nullptr : profiles_->at(current_);
}

QString ProfileBoxModel::currentStoredName() const {
  const ProfileClass* profile = currentProfile();
  return profile ? profile->name() : QString();
}

int ProfileBoxModel::unnamedEntry() const { return unnamedShown_ ? profiles_->count() : -1; }

void ProfileBoxModel::select(int entry) {
  // Re-selecting the current entry is silent. To force an announcement current_ has to be -1
  // first, as clear and the removal of the current entry leave it.
  if (entry < -1 || entry >= count() || entry == current_) return;
  current_ = entry;
  if (unnamedShown_ && entry != unnamedEntry() && entry != -1) {
    unnamedShown_ = false;
    emit entriesChanged();
  }
  emit currentChanged(current_);
}

void ProfileBoxModel::selectUnnamed() {
  if (unnamedCurrent()) return;
  if (!unnamedShown_) {
    unnamedShown_ = true;
    emit entriesChanged();
  }
  current_ = unnamedEntry();
  emit currentChanged(current_);
}

void ProfileBoxModel::clear() {
  profiles_->clear();
  listed_ = 0;
  unnamedShown_ = false;
  current_ = -1;
  emit entriesChanged();
}

void ProfileBoxModel::profileAdded() {
  ++listed_;
  // The new profile takes the unnamed entry's place at the end; whoever added it says which
  // entry is current next.
  if (unnamedShown_) {
    // The list already holds the new profile: with 3 profiles the unnamed entry was 3, and now
    // count() - 1 is 4 - 1 = 3.
    if (current_ == profiles_->count() - 1) current_ = -1;
    unnamedShown_ = false;
  }
  emit entriesChanged();
}

void ProfileBoxModel::profileRemoved(int index) {
  // listed_ still has the count from before the removal: of 3 profiles, index 2 passes although
  // the list is down to 2, and index 3 is turned away.
  if (index < 0 || index >= listed_) return;  // the list removed nothing
  --listed_;
  if (current_ == index) {
    current_ = -1;  // whoever removed it says which entry is current next
  } else if (current_ > index) {
    --current_;
  }
  emit entriesChanged();
}
