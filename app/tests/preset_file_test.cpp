// The preset file the suite installs: every profile reads back whole and usable.
#include <QtTest>

#include "app/profiles.h"
#include "app/settings_document.h"

class PresetFileTest : public QObject {
  Q_OBJECT

 private slots:
  void shippedPresetsLoad() {
    ProfileList profiles;
    QVERIFY(loadPresetProfiles(QStringLiteral(QUILLON_PRESET_FILE), &profiles));
    const QStringList expected = {"Default", "Balance", "Cinema", "Hall", "Studio"};
    QCOMPARE(profiles.count(), expected.size());
    for (int i = 0; i < profiles.count(); ++i) {
      const ProfileClass* profile = profiles.at(i);
      QCOMPARE(profile->name(), expected[i]);
      QVERIFY(profile->isPredefined());
      const QList<int> values = profile->bandValues();
      QCOMPARE(values.size(), kBandCount);
      for (int v : values) QVERIFY2(v >= -12 && v <= 12, qPrintable(profile->name()));
      // A preset that repeats another's curve could never be told apart in the profile box.
      QCOMPARE(profiles.findByValues(values), profile);
    }
  }
};

QTEST_GUILESS_MAIN(PresetFileTest)
#include "preset_file_test.moc"
