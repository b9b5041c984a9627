// The profile box's state without a screen: which entries there are and which is current,
// through the steps the panel's flows take.
#include "app/profile_box_model.h"

#include <QSignalSpy>
#include <QtTest>

#include "app/profiles.h"

class ProfileBoxModelTest : public QObject {
  Q_OBJECT

 private slots:
  // Steps: "add NAME" (a user profile appended to the list), "remove N" (the list asked to
  // remove profile N), "select N", "unnamed", "clear". After each step the current entry is
  // noted; at the end the entries' texts, the stored name of the current entry and how often
  // another entry became current.
  void steps_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("currents");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<int>("changes");
    const QStringList presets = {"Default", "Rock"};
    QTest::newRow("add from a profile, then select it")
        << "add Mine; select 2" << "0 2" << QStringList{"Default", "Rock", "Mine"} << "Mine" << 1;
    QTest::newRow("add from the unnamed state, then select it")
        << "select 1; unnamed; add Mine; select 2" << "1 2 -1 2"
        << QStringList{"Default", "Rock", "Mine"} << "Mine" << 3;
    QTest::newRow("one unnamed entry, always last")
        << "unnamed; unnamed" << "2 2" << QStringList{"Default", "Rock", ""} << "" << 1;
    QTest::newRow("a profile ends the unnamed state")
        << "unnamed; select 0" << "2 0" << presets << "Default" << 2;
    QTest::newRow("the unnamed entry chosen again")
        << "unnamed; select 2" << "2 2" << QStringList{"Default", "Rock", ""} << "" << 1;
    QTest::newRow("delete the current profile, then select Default")
        << "add Mine; select 2; remove 2; select 0" << "0 2 -1 0" << presets << "Default" << 2;
    QTest::newRow("delete an earlier profile")
        << "add A; add B; select 3; remove 2" << "0 0 3 2"
        << QStringList{"Default", "Rock", "B"} << "B" << 1;
    QTest::newRow("delete under the unnamed entry")
        << "add A; unnamed; remove 2" << "0 3 2" << QStringList{"Default", "Rock", ""} << "" << 1;
    QTest::newRow("removals the list refuses")
        << "remove 2; remove -1" << "0 0" << presets << "Default" << 0;
    QTest::newRow("entries that do not exist")
        << "select 2; select -2" << "0 0" << presets << "Default" << 0;
    QTest::newRow("no entry current") << "select -1" << "-1" << presets << "" << 1;
    QTest::newRow("cleared") << "unnamed; clear" << "2 -1" << QStringList{} << "" << 1;
  }
  void steps() {
    QFETCH(QString, steps);
    QFETCH(QString, currents);
    QFETCH(QStringList, texts);
    QFETCH(QString, storedName);
    QFETCH(int, changes);
    ProfileList list;
    ProfileBoxModel model(&list);
    list.addDefaultProfile(kBandCount);
    list.profileShouldBeAdded("Rock", true, QList<int>(kBandCount, 3));
    model.select(0);
    QSignalSpy changed(&model, &ProfileBoxModel::currentChanged);
    QStringList seen;
    for (const QString& step : steps.split(';')) {
      const QStringList words = step.trimmed().split(' ');
      const QString what = words[0];
      if (what == "add") {
        list.profileShouldBeAdded(words[1], false, QList<int>(kBandCount, 1));
      } else if (what == "remove") {
        list.profileShouldBeRemoved(words[1].toInt());
      } else if (what == "select") {
        model.select(words[1].toInt());
      } else if (what == "unnamed") {
        model.selectUnnamed();
      } else {
        QCOMPARE(what, QString("clear"));
        model.clear();
      }
      seen << QString::number(model.current());
      QVERIFY(model.current() >= -1 && model.current() < model.count());
    }
    QCOMPARE(seen.join(' '), currents);
    QCOMPARE(model.texts(), texts);
    QCOMPARE(model.count(), texts.size());
    QCOMPARE(model.currentStoredName(), storedName);
    QCOMPARE(model.unnamedShown(), texts.contains(QString()));
    QCOMPARE(changed.count(), changes);
  }
};

QTEST_GUILESS_MAIN(ProfileBoxModelTest)
#include "profile_box_model_test.moc"
