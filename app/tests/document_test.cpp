// The settings document, the preset file and the profile rules.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "app/bypass_button.h"
#include "app/profiles.h"
#include "app/settings_document.h"

namespace {

using Values = QList<int>;

// Ten entries per profile. The flat default equals the values the Default profile is expected to
// have, and ramp() rises strictly from -12 to 12, so a lost, swapped or shifted band shows up in a
// comparison.
Values flat(int level = 0) { return Values(kBandCount, level); }
Values ramp() { return {-12, -9, -6, -3, 0, 1, 3, 6, 9, 12}; }

// The name goes in unescaped, so it must hold no markup characters. The number of values is not
// checked, which lets rows build profiles with nine or eleven. Two rows cut the result at fixed
// offsets and rely on it starting with the nine characters of "<profile>".
QString profileXml(const QString& name, const Values& values) {
  QString xml = "<profile><name>" + name + "</name>";
  for (int v : values) xml += "<value>" + QString::number(v) + "</value>";
  return xml + "</profile>";
}

// Once loaded, Default stands at index 0, Rock at 1 and Voice at 2; the index columns further down
// depend on that order and on these exact values.
const QString kPresets = "<!DOCTYPE SOLACE><SOLACE><profiles>" +
                         profileXml("Rock", {4, 3, 1, 0, -1, 0, 1, 3, 4, 5}) +
                         profileXml("Voice", {-4, -2, 0, 2, 4, 4, 3, 1, 0, -2}) +
                         "</profiles></SOLACE>";

// Two lists hold different profile objects, so they are compared through copies of what each
// profile says. The defaulted operator== is what lets QCOMPARE work on a whole QList of these.
struct Summary {
  QString name;
  bool predefined;
  Values values;
  bool operator==(const Summary&) const = default;
};

QList<Summary> summarize(const ProfileList& list) {
  QList<Summary> out;
  for (int i = 0; i < list.count(); ++i) {
    out.append({list.at(i)->name(), list.at(i)->isPredefined(), list.at(i)->bandValues()});
  }
  return out;
}

QStringList names(const ProfileList& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.at(i)->name();
  return out;
}

// What a panel needs to persist, held without widgets: the three sections of a settings
// document wired the way the main window wires them.
struct Panel {
  // Each section below reads and writes these members directly, so a test sets them, saves or
  // loads through document, and looks at them again.
  ProfileList profiles;
  BypassButton surround;
  bool micCheck = false;
  QString currentName;
  Values sliders = flat();
  // Tells a current profile that was read apart from one that was absent or unusable; the sliders
  // alone cannot show that, because both cases may leave the same values.
  bool currentRead = false;
  SettingsDocument document;

  // The callbacks capture this, so a Panel has to stay where it was built. The order of the
  // addSection calls is the order of the elements in the written file, which framing() pins;
  // reading does not depend on it.
  Panel() {
    document.addSection(
        "mic_check", [this](QDomDocument* d) { return micCheckToXml(d, micCheck); },
        [this](const QDomElement& e) { micCheck = micCheckFromXml(e); });
    // Writing takes the list, the current name and the sliders together, because the section holds
    // both the user's profiles and the current state.
    document.addSection(
        "equalizer",
        [this](QDomDocument* d) { return equalizerToXml(d, profiles, currentName, sliders); },
        [this](const QDomElement& e) {
          // The profiles go straight into the list, while the current one comes back as a separate
          // object owned here. Null means no usable current profile was found, and then name and
          // sliders keep what they had. The object dies with this callback, so its name and values
          // are copied out.
          std::unique_ptr<ProfileClass> current = equalizerFromXml(e, &profiles);
          currentRead = current != nullptr;
          if (current) {
            currentName = current->name();
            sliders = current->bandValues();
          }
        });
    document.addSection(
        "dolby", [this](QDomDocument* d) { return surround.dolbyToXml(d); },
        [this](const QDomElement& e) { surround.dolbyFromXml(e); });
  }
};

}  // namespace

// Lets Values be used as a test data column and with QFETCH. The macro specialises a global Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Values)

class DocumentTest : public QObject {
  Q_OBJECT

 private:
  // One folder serves the whole run, so files written by one row are still there for the next;
  // fixtures are rewritten before each use rather than assumed absent.
  QTemporaryDir dir_;

  // Opening for writing truncates, so a name reused by a later row starts empty. The QFile closes
  // on return, which puts the content on disk before the caller loads the path. A fixture that
  // cannot be written ends the run, since no result after it would mean anything.
  QString file(const QString& name, const QByteArray& content) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write a fixture");
    f.write(content);
    return path;
  }
  QString presetFile() { return file("presets.ini", kPresets.toUtf8()); }

 private slots:
  // The rows cover a current state that matches a user profile, one that matches a preset, one
  // without a name, and a name outside ASCII. Both switches take both values over the rows.
  void roundTrip_data() {
    QTest::addColumn<QString>("currentName");
    QTest::addColumn<Values>("sliders");
    QTest::addColumn<bool>("micCheck");
    QTest::addColumn<bool>("surround");
    QTest::newRow("user profile current") << "Evening" << ramp() << true << true;
    QTest::newRow("unnamed state") << "" << Values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << false << true;
    QTest::newRow("preset current") << "Rock" << Values{4, 3, 1, 0, -1, 0, 1, 3, 4, 5} << true
                                    << false;
    QTest::newRow("unicode name") << "Ünïcødé 音" << flat(-12) << false << false;
  }
  void roundTrip() {
    QFETCH(QString, currentName);
    QFETCH(Values, sliders);
    QFETCH(bool, micCheck);
    QFETCH(bool, surround);
    const QString presets = presetFile();
    const QString path = dir_.filePath("settings.ini");

    Panel saved;
    QVERIFY(loadPresetProfiles(presets, &saved.profiles));
    // Three user profiles follow the presets, two of them under one name with different values, so
    // merging by name during save or load would change the summary compared below.
    saved.profiles.profileShouldBeAdded("Evening", false, ramp());
    saved.profiles.profileShouldBeAdded("Ünïcødé 音", false, flat(-12));
    saved.profiles.profileShouldBeAdded("Evening", false, flat(2));  // duplicates stay
    saved.currentName = currentName;
    saved.sliders = sliders;
    saved.micCheck = micCheck;
    saved.surround.setState(surround);
    QVERIFY(saved.document.save(path));

    Panel loaded;
    // Both switches start opposite to the saved state; a load that left them alone would otherwise
    // pass unnoticed.
    loaded.micCheck = !micCheck;
    loaded.surround.setState(!surround);
    QVERIFY(loadPresetProfiles(presets, &loaded.profiles));
    // Attached after the presets are in, so the count of 3 covers only the user profiles that the
    // settings document adds.
    QSignalSpy announced(&loaded.profiles, &ProfileList::profileAdded);
    QVERIFY(loaded.document.load(path));
    // The saved file holds no presets. The lists match because both panels read the same preset
    // file first and the load appends the user profiles behind them.
    QCOMPARE(summarize(loaded.profiles), summarize(saved.profiles));
    QCOMPARE(announced.count(), 3);
    // Holds for the unnamed row too: an empty name still counts as a current state that was read.
    QVERIFY(loaded.currentRead);
    QCOMPARE(loaded.currentName, currentName);
    QCOMPARE(loaded.sliders, sliders);
    QCOMPARE(loaded.micCheck, micCheck);
    QCOMPARE(loaded.surround.isChecked(), surround);
  }

  // Pins the exact text written: doctype, one space of indent per level, section order and the
  // current profile ahead of the profile list. A change in layout fails here even if the readers
  // would still accept it.
  void framing() {
    Panel panel;
    // Gives the list a predefined profile without a preset file, so the count of zero further down
    // has something to leave out.
    panel.profiles.addDefaultProfile(kBandCount);
    panel.profiles.profileShouldBeAdded("Café", false, ramp());
    panel.currentName = "Café";
    panel.sliders = ramp();
    const QByteArray bytes = serializeSettingsDocument(panel.document.build());
    QVERIFY(!bytes.contains("<?xml"));
    QVERIFY2(bytes.startsWith("<!DOCTYPE SOLACE>\n<SOLACE>\n <mic_check checked=\"false\"/>\n"
                              " <equalizer>\n  <profile current=\"true\">\n   <name>Café</name>\n"
                              "   <value>-12</value>\n"),
             bytes.constData());
    QVERIFY(bytes.contains("\n <dolby>\n  <state>off</state>\n </dolby>\n</SOLACE>"));
    QCOMPARE(bytes.count("<name>Default</name>"), 0);  // presets are never written
    QVERIFY(bytes.contains("Caf\xc3\xa9"));              // UTF-8
  }

  // Every row starts from a panel with only Default, flat sliders, the microphone check off and
  // surround on. The last columns are therefore what the load made of that state, not just what
  // the XML says.
  void documentEdgeCases_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("currentName");
    QTest::addColumn<Values>("sliders");
    QTest::addColumn<bool>("micCheck");
    QTest::addColumn<bool>("surround");
    // The same XML plays two parts: inside <profiles> it is a list entry, directly under
    // <equalizer> it is the current state.
    const QString user = profileXml("Mine", ramp());
    const QString current = profileXml("Mine", ramp());
    // Surround is expected on although the document never mentions it: a refused document applies
    // nothing, so the state set before the load remains.
    QTest::newRow("root in other case refused")
        << "<solace><mic_check checked=\"true\"/></solace>" << false << QStringList{"Default"}
        << "" << flat() << false << true;
    // Accepted, and surround goes off because the document has no dolby element: an absent section
    // is reset to its default rather than skipped.
    QTest::newRow("doctype is not checked")
        << "<!DOCTYPE OTHER><SOLACE><mic_check checked=\"true\"/></SOLACE>" << true
        << QStringList{"Default"} << "" << flat() << true << false;
    QTest::newRow("child order does not matter")
        << "<SOLACE><dolby><state>on</state></dolby><equalizer><profiles>" + user +
               "</profiles>" + current + "</equalizer><mic_check checked=\"true\"/></SOLACE>"
        << true << QStringList{"Default", "Mine"} << "Mine" << ramp() << true << true;
    // The later duplicates say the opposite of the first ones, so taking the last match would flip
    // both switches.
    QTest::newRow("only the first child of a name counts")
        << "<SOLACE><mic_check checked=\"true\"/><mic_check checked=\"false\"/>"
           "<dolby><state>on</state></dolby><dolby><state>off</state></dolby></SOLACE>"
        << true << QStringList{"Default"} << "" << flat() << true << true;
    QTest::newRow("current attribute missing")
        << "<SOLACE><equalizer>" + current + "</equalizer></SOLACE>" << true
        << QStringList{"Default"} << "Mine" << ramp() << false << false;
    // The first eight characters are "<profile", so the attribute lands inside the opening tag:
    // <profile current="maybe"><name>... and so on.
    QTest::newRow("current attribute unknown")
        << "<SOLACE><equalizer>" + current.left(8) + " current=\"maybe\"" + current.mid(8) +
               "</equalizer></SOLACE>"
        << true << QStringList{"Default"} << "Mine" << ramp() << false << false;
    // A value that cannot be read keeps its place as 0, so the bands behind it do not shift. Here
    // "abc", "2.5", the empty one, "0x10" and 99999999999, which is too big for an int, become 0,
    // while -1 stays the sixth band and -12 the tenth.
    QTest::newRow("non-integer values read as 0")
        << "<SOLACE><equalizer><profile><name>x</name><value>3</value><value>abc</value>"
           "<value>2.5</value><value></value><value>0x10</value><value>-1</value><value>7</value>"
           "<value>99999999999</value><value>1</value><value>-12</value></profile></equalizer>"
           "</SOLACE>"
        << true << QStringList{"Default"} << "x" << Values{3, 0, 0, 0, 0, -1, 7, 0, 1, -12}
        << false << false;
    QTest::newRow("names and literals are case-sensitive")
        << "<SOLACE><Mic_check checked=\"true\"/><mic_check checked=\"TRUE\"/>"
           "<dolby><State>on</State><state>On</state></dolby></SOLACE>"
        << true << QStringList{"Default"} << "" << flat() << false << false;
    QTest::newRow("empty root applies the defaults")
        << "<SOLACE/>" << true << QStringList{"Default"} << "" << flat() << false << false;
  }
  void documentEdgeCases() {
    QFETCH(QString, xml);
    QFETCH(bool, accepted);
    QFETCH(QStringList, names);
    QFETCH(QString, currentName);
    QFETCH(Values, sliders);
    QFETCH(bool, micCheck);
    QFETCH(bool, surround);
    Panel panel;
    // No such file exists, so this returns false but still leaves Default in the list; the result
    // is ignored on purpose.
    loadPresetProfiles(dir_.filePath("none.ini"), &panel.profiles);
    panel.surround.setState(true);  // a load that is refused leaves it on
    // Created after setState, so only signals caused by the load are counted.
    QSignalSpy bypass(&panel.surround, &BypassButton::Bypass);
    QCOMPARE(panel.document.load(file("doc.ini", xml.toUtf8())), accepted);
    // The fetched column called names hides the helper function, hence the leading colons.
    QCOMPARE(::names(panel.profiles), names);
    QCOMPARE(panel.currentName, currentName);
    QCOMPARE(panel.sliders, sliders);
    QCOMPARE(panel.micCheck, micCheck);
    QCOMPARE(panel.surround.isChecked(), surround);
    // Bypass is emitted only on a change: a document that says on finds the button on already and
    // gives 0, one that ends with it off gives 1. A refused document gives 0 as well.
    QCOMPARE(bypass.count(), surround ? 0 : 1);
  }

  void presetFileRead_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<bool>("read");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("missing") << QByteArray() << false << QStringList{"Default"};
    QTest::newRow("malformed") << QByteArray("<SOLACE><profiles>") << false
                               << QStringList{"Default"};
    QTest::newRow("other root") << QByteArray("<presets><profiles>" +
                                              profileXml("Rock", flat(1)).toUtf8() +
                                              "</profiles></presets>")
                                << false << QStringList{"Default"};
    // A readable document with the right root counts as read even when it offers no presets; false
    // is kept for files that are absent, malformed or have another root.
    QTest::newRow("no profiles") << QByteArray("<SOLACE><equalizer/></SOLACE>") << true
                                 << QStringList{"Default"};
    QTest::newRow("presets in order") << kPresets.toUtf8() << true
                                      << QStringList{"Default", "Rock", "Voice"};
    QTest::newRow("only the first profiles element")
        << QByteArray("<SOLACE><profiles>" + profileXml("A", flat(1)).toUtf8() +
                      "</profiles><profiles>" + profileXml("B", flat(2)).toUtf8() +
                      "</profiles></SOLACE>")
        << true << QStringList{"Default", "A"};
  }
  void presetFileRead() {
    QFETCH(QByteArray, content);
    QFETCH(bool, read);
    QFETCH(QStringList, names);
    ProfileList list;
    // This entry must be gone in every row, including those where reading fails: the loader
    // empties the list and puts Default first whatever the file holds.
    list.profileShouldBeAdded("left over", false, flat(3));
    // Empty content stands for an absent file, so the path points at a name that no test writes.
    const QString path =
        content.isEmpty() ? dir_.filePath("absent.ini") : file("preset.ini", content);
    QCOMPARE(loadPresetProfiles(path, &list), read);
    QCOMPARE(::names(list), names);
    for (int i = 0; i < list.count(); ++i) QVERIFY(list.isPredefined(i));
    QCOMPARE(list.at(0)->bandValues(), flat());
  }

  // Profiles the panel cannot show are skipped; the current state needs ten values only.
  void malformedProfiles_data() {
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("usableAsCurrent");
    QTest::addColumn<Values>("values");
    QTest::newRow("well formed") << profileXml("P", ramp()) << true << true << ramp();
    // One value short makes the profile useless in both places: it is neither listed nor taken as
    // the current state.
    QTest::newRow("nine values") << profileXml("P", ramp().mid(0, 9)) << false << false
                                 << Values{};
    QTest::newRow("no values") << "<profile><name>P</name></profile>" << false << false
                               << Values{};
    QTest::newRow("eleven values keep the first ten")
        << profileXml("P", ramp() + Values{5}) << true << true << ramp();
    // A list entry needs a name that is more than white space, but the current state may be
    // unnamed, so these three rows differ between the two columns.
    QTest::newRow("empty name") << profileXml("", ramp()) << false << true << ramp();
    QTest::newRow("blank name") << profileXml("  \t ", ramp()) << false << true << ramp();
    QTest::newRow("missing name")
        << profileXml("P", ramp()).replace("<name>P</name>", "") << false << true << ramp();
    // Levels outside the range are clamped to the nearest end instead of rejecting the profile:
    // -40 and -13 become -12, 13 and 40 become 12.
    QTest::newRow("levels bounded to the band range")
        << profileXml("P", {-40, -13, -12, 0, 12, 13, 40, 0, 0, 0}) << true << true
        << Values{-12, -12, -12, 0, 12, 12, 12, 0, 0, 0};
    // mid(9) drops the opening "<profile>" of the second fragment, so its name and ten values
    // follow the first ones. That makes eleven values: 1, then -12 to 12. The first ten count, so
    // the final 12 falls away, and the <x> element takes no band.
    QTest::newRow("other children ignored")
        << "<profile><x>1</x><value>1</value><name>P</name>" + profileXml("Q", ramp()).mid(9)
        << true << true << Values{1, -12, -9, -6, -3, 0, 1, 3, 6, 9};
  }
  void malformedProfiles() {
    QFETCH(QString, profile);
    QFETCH(bool, listed);
    QFETCH(bool, usableAsCurrent);
    QFETCH(Values, values);
    // The same profile appears as current state and as list entry, so one load checks both rules.
    const QString doc = "<SOLACE><equalizer>" + profile + "<profiles>" + profile +
                        "</profiles></equalizer></SOLACE>";
    Panel panel;
    // No row yields ten fives, so finding them afterwards proves the sliders were left alone.
    panel.sliders = flat(5);
    QSignalSpy announced(&panel.profiles, &ProfileList::profileAdded);
    QVERIFY(panel.document.load(file("doc.ini", doc.toUtf8())));
    // No presets are loaded here, so the count is exactly what the document contributed, and each
    // entry must have been announced once.
    QCOMPARE(panel.profiles.count(), listed ? 1 : 0);
    QCOMPARE(announced.count(), panel.profiles.count());
    if (listed) QCOMPARE(panel.profiles.at(0)->bandValues(), values);
    QCOMPARE(panel.currentRead, usableAsCurrent);
    QCOMPARE(panel.sliders, usableAsCurrent ? values : flat(5));
  }

  void missingEqualizerLeavesSliders() {
    Panel panel;
    panel.sliders = ramp();
    // The equalizer element is there but has no profile directly under it. That reads as no
    // current state, and the sliders keep their values instead of going flat.
    QVERIFY(panel.document.load(file("doc.ini", "<SOLACE><equalizer><profiles/></equalizer>"
                                                "</SOLACE>")));
    QVERIFY(!panel.currentRead);
    QCOMPARE(panel.sliders, ramp());
  }

  // Outside input of every shape: the readers return, and what they apply is whole.
  void badInput_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("accepted");
    const QByteArray good = "<SOLACE><mic_check checked=\"true\"/><equalizer><profiles>" +
                            profileXml("Mine", ramp()).toUtf8() + "</profiles>" +
                            profileXml("Mine", ramp()).toUtf8() +
                            "</equalizer><dolby><state>on</state></dolby></SOLACE>";
    // The last two cuts are the telling ones: nine bytes off removes just "</SOLACE>", one byte
    // off just the final bracket. All sections are complete by then, yet the document must still
    // be refused as a whole.
    for (int cut : {0, 1, 7, 30, 60, 100, int(good.size()) - 9, int(good.size()) - 1}) {
      QTest::addRow("truncated at %d", cut) << good.left(cut) << false;
    }
    // The explicit length is needed because the first byte is zero; without it the QByteArray
    // would end there and be empty.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<\x01SOLACE", 10) << false;
    QTest::newRow("text, not xml") << QByteArray("[settings]\nvolume=3\n") << false;
    QTest::newRow("two roots") << QByteArray("<SOLACE/><SOLACE/>") << false;
    // Well formed, so only its 100000 levels can get it refused. The next row, with 40 levels
    // inside the profile list, shows that moderate nesting still passes.
    QTest::newRow("deeply nested") << "<SOLACE>" + QByteArray("<a>").repeated(100000) +
                                          QByteArray("</a>").repeated(100000) + "</SOLACE>"
                                   << false;
    QTest::newRow("nested within the limit")
        << "<SOLACE><equalizer><profiles>" + QByteArray("<x>").repeated(40) +
               QByteArray("</x>").repeated(40) + "</profiles></equalizer></SOLACE>"
        << true;
    // The spaces alone fill the limit and the root tags add 17 bytes. The XML is otherwise valid,
    // so size is the only ground for refusal.
    QTest::newRow("over the size limit")
        << "<SOLACE>" + QByteArray(" ").repeated(kMaxSettingsDocumentBytes) + "</SOLACE>" << false;
    QByteArray many = "<SOLACE><equalizer><profiles>";
    // i % 25 - 12 runs through -12 to 12 and starts again, so each profile stays within the band
    // range.
    for (int i = 0; i < 5000; ++i) many += profileXml(QString("P%1").arg(i), flat(i % 25 - 12)).toUtf8();
    QTest::newRow("many profiles") << many + "</profiles></equalizer></SOLACE>" << true;
    QTest::newRow("long name") << "<SOLACE><equalizer><profiles>" +
                                      profileXml(QString(200000, 'n'), ramp()).toUtf8() +
                                      "</profiles></equalizer></SOLACE>"
                               << true;
    // Each entity repeats the one before it ten times: l1 is 10 copies of "lol", l9 is 10^9
    // copies, about three billion characters from a few hundred bytes. The reader has to refuse
    // this before expanding it.
    QByteArray laughs = "<!DOCTYPE SOLACE [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
      laughs += QString("<!ENTITY l%1 \"%2\">")
                    .arg(i)
                    .arg(QString("&l%1;").arg(i - 1).repeated(10))
                    .toUtf8();
    }
    laughs += "]><SOLACE><equalizer><profiles><profile><name>&l9;</name>" +
              QByteArray("<value>0</value>").repeated(10) + "</profile></profiles></equalizer></SOLACE>";
    QTest::newRow("entity expansion") << laughs << false;
    QTest::newRow("external entity")
        << QByteArray("<!DOCTYPE SOLACE [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><SOLACE>"
                      "<equalizer><profiles><profile><name>a&x;b</name>") +
               QByteArray("<value>0</value>").repeated(10) +
               "</profile></profiles></equalizer></SOLACE>"
        << true;  // read without fetching the entity
    QTest::newRow("undeclared entity")
        << QByteArray("<SOLACE><equalizer><profiles><profile><name>&x;</name>") +
               QByteArray("<value>0</value>").repeated(10) + "</profile></profiles></equalizer></SOLACE>"
        << false;
    QTest::newRow("small internal entity")
        << QByteArray("<!DOCTYPE SOLACE [<!ENTITY x \"Mine\">]><SOLACE><equalizer><profiles>"
                      "<profile><name>&x;</name>") +
               QByteArray("<value>1</value>").repeated(10) + "</profile></profiles></equalizer></SOLACE>"
        << true;
  }
  void badInput() {
    QFETCH(QByteArray, content);
    QFETCH(bool, accepted);
    Panel panel;
    loadPresetProfiles(dir_.filePath("none.ini"), &panel.profiles);
    panel.sliders = flat(3);
    QCOMPARE(panel.document.load(file("bad.ini", content)), accepted);
    // A refused document must leave no trace. Many refused rows carry checked="true", state on or
    // a profile, so a reader that applied sections as it went would fail one of these comparisons.
    if (!accepted) {
      QCOMPARE(::names(panel.profiles), QStringList{"Default"});
      QCOMPARE(panel.sliders, flat(3));
      QVERIFY(!panel.micCheck);
      QVERIFY(!panel.surround.isChecked());
    }
    for (int i = 0; i < panel.profiles.count(); ++i) {
      QVERIFY(!panel.profiles.at(i)->name().trimmed().isEmpty());
      // The text "root:" opens the usual Unix account file, so finding it in a name would mean the
      // external entity had been fetched.
      QVERIFY(!panel.profiles.at(i)->name().contains("root:"));
      QCOMPARE(panel.profiles.at(i)->bandValues().size(), kBandCount);
    }
    // Holds for accepted and refused content alike: there are always ten sliders, each within the
    // band limits.
    QCOMPARE(panel.sliders.size(), kBandCount);
    for (int v : panel.sliders) QVERIFY(v >= kMinBandLevel && v <= kMaxBandLevel);
  }

  void writerReplacesWholeFile() {
    // The old file is far longer than the new document, so bytes left from it would show up in the
    // comparison with the serialized text.
    const QString path = file("settings.ini", QByteArray(100000, 'x'));
    Panel panel;
    QVERIFY(panel.document.save(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), serializeSettingsDocument(panel.document.build()));
    // The wildcard would also match a side file named after the target with a suffix, so the
    // single entry shows that none remains.
    QCOMPARE(QDir(dir_.path()).entryList({"settings.ini*"}, QDir::Files),
             QStringList{"settings.ini"});  // no temporary file left behind
  }

  // Two ways for a save to fail: the parent folder does not exist and is not created, or the path
  // names a folder, which cannot be replaced by a file.
  void writerFailureKeepsOldFile_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("folder missing") << "missing/settings.ini";
    QTest::newRow("target is a folder") << "folder";
  }
  void writerFailureKeepsOldFile() {
    QFETCH(QString, target);
    QDir(dir_.path()).mkpath("folder");
    // The folder has to exist first, as file() creates none. This file then shows that a failed
    // save leaves the folder and its content as they were.
    file("folder/keep.ini", "old");
    Panel panel;
    QVERIFY(!panel.document.save(dir_.filePath(target)));
    QFile kept(dir_.filePath("folder/keep.ini"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
  }

  // Zero stands for never and is written without a time element. The last row is above 2147483647,
  // the largest signed 32-bit number, so any narrowing on the way out or back would change it.
  void lastHeard_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("hasTime");
    QTest::newRow("never") << qint64(0) << false;
    QTest::newRow("a moment") << qint64(1765000000) << true;
    QTest::newRow("after 2038") << qint64(4102444800) << true;
  }
  void lastHeard() {
    QFETCH(qint64, seconds);
    QFETCH(bool, hasTime);
    QDomDocument document = createSettingsDocument();
    const QDomElement element = lastHeardToXml(&document, seconds);
    QCOMPARE(element.tagName(), QString("lastHeard"));
    QCOMPARE(!firstChildNamed(element, "time").isNull(), hasTime);
    QCOMPARE(lastHeardFromXml(element), seconds);
    // Text that is no number reads as 0, the same as never heard.
    QDomDocument bad;
    bad.setContent(QByteArray("<lastHeard><time>soon</time></lastHeard>"));
    QCOMPARE(lastHeardFromXml(bad.documentElement()), qint64(0));
  }

  // ---- Profile rules ---------------------------------------------------------------------

  void nameRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("index");
    QTest::newRow("exact") << "Default" << true << 0;
    QTest::newRow("lower case") << "default" << true << -1;
    QTest::newRow("spaces around") << "  DEFAULT \t" << true << -1;
    QTest::newRow("user profile") << "Night Mix" << true << 3;
    QTest::newRow("inner spaces differ") << "Night  Mix" << false << -1;
    QTest::newRow("prefix") << "Night" << false << -1;
    QTest::newRow("first duplicate wins") << "Rock" << true << 1;
    QTest::newRow("untrimmed lookup") << " Rock" << true << -1;
    QTest::newRow("empty") << "" << false << -1;
  }
  void nameRules() {
    QFETCH(QString, text);
    QFETCH(bool, exists);
    QFETCH(int, index);
    ProfileList list;
    QVERIFY(loadPresetProfiles(presetFile(), &list));
    // The list is now Default, Rock, Voice, Night Mix, Rock, so Night Mix is 3 and a search for
    // Rock must stop at 1, not 4.
    list.profileShouldBeAdded("Night Mix", false, ramp());
    list.profileShouldBeAdded("Rock", false, flat(1));
    QCOMPARE(list.nameExists(text), exists);
    QCOMPARE(list.indexOfName(text), index);
  }

  // The first profile with equal values wins, in list order: Default 0, Rock 1, Voice 2, Flat too
  // 3, Mine 4, Rock again 5. Length and order of the values both matter, and a search without a
  // match comes out as -1 through indexOf.
  void findByValues_data() {
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("index");
    QTest::newRow("flat finds Default before a flat user profile") << flat() << 0;
    QTest::newRow("preset before user profile") << Values{4, 3, 1, 0, -1, 0, 1, 3, 4, 5} << 1;
    QTest::newRow("user profile") << ramp() << 4;
    QTest::newRow("no match") << flat(7) << -1;
    QTest::newRow("shorter list") << flat().mid(0, 9) << -1;
    QTest::newRow("same entries other order") << Values{12, 9, 6, 3, 1, 0, -3, -6, -9, -12}
                                              << -1;
  }
  void findByValues() {
    QFETCH(Values, values);
    QFETCH(int, index);
    ProfileList list;
    QVERIFY(loadPresetProfiles(presetFile(), &list));
    list.profileShouldBeAdded("Flat too", false, flat());
    list.profileShouldBeAdded("Mine", false, ramp());
    list.profileShouldBeAdded("Rock again", false, {4, 3, 1, 0, -1, 0, 1, 3, 4, 5});
    QCOMPARE(list.indexOf(list.findByValues(values)), index);
  }

  // With Default at 0 and A, B, C behind it, index 4 is the first one past the end.
  void removal_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("middle shifts later ones down") << 1 << QStringList{"Default", "B", "C"};
    QTest::newRow("last") << 3 << QStringList{"Default", "A", "B"};
    QTest::newRow("negative") << -1 << QStringList{"Default", "A", "B", "C"};
    QTest::newRow("past the end") << 4 << QStringList{"Default", "A", "B", "C"};
  }
  void removal() {
    QFETCH(int, index);
    QFETCH(QStringList, remaining);
    ProfileList list;
    list.addDefaultProfile(kBandCount);
    for (const char* name : {"A", "B", "C"}) list.profileShouldBeAdded(name, false, flat());
    QSignalSpy removed(&list, &ProfileList::profileRemoved);
    list.profileShouldBeRemoved(index);
    // The signal comes once in every row, with the index as given, even for -1 and 4 where nothing
    // is removed. A listener therefore cannot take it as proof that an entry went away.
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toInt(), index);
    QCOMPARE(names(list), remaining);
  }

  void addingAndClearing() {
    ProfileList list;
    QSignalSpy added(&list, &ProfileList::profileAdded);
    QSignalSpy removed(&list, &ProfileList::profileRemoved);
    list.addDefaultProfile(kBandCount);
    list.profileShouldBeAdded("", false, {});  // the list itself checks nothing
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(0).at(0).toString(), QString("Default"));
    QVERIFY(list.isPredefined(0));
    QVERIFY(!list.isPredefined(1));
    // An index past the end is answered with false rather than being an error.
    QVERIFY(!list.isPredefined(2));
    QCOMPARE(list.at(0)->bandValues(), flat());
    QCOMPARE(list.at(0)->property("profileName").toString(), QString("Default"));
    QCOMPARE(list.at(0)->property("predefined").toBool(), true);
    QCOMPARE(list.at(0)->bandValue(9), 0);
    list.clear();
    QCOMPARE(list.count(), 0);
    // clear() is silent: it empties the list without announcing a removal, so whoever mirrors the
    // list has to reset its own copy.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(added.count(), 2);
  }

  void presetsAreNeverWritten() {
    ProfileList list;
    QVERIFY(loadPresetProfiles(presetFile(), &list));
    QDomDocument document = createSettingsDocument();
    QDomElement profiles = list.ProfilesToXml(&document);
    QCOMPARE(profiles.tagName(), QString("profiles"));
    QVERIFY(!profiles.hasChildNodes());
    list.profileShouldBeAdded("Mine", false, ramp());
    // Each call builds a new element from the list as it is now; the one obtained earlier does not
    // follow later additions.
    profiles = list.ProfilesToXml(&document);
    QCOMPARE(profiles.childNodes().count(), 1);
    QCOMPARE(firstChildNamed(profiles.firstChild(), "name").text(), QString("Mine"));
  }

  void settingsConnectBySignature() {
    // The panel connects the list by signature; the slots must be reachable that way.
    ProfileList list;
    QSignalSpy added(&list, SIGNAL(profileAdded(QString)));
    // Looks the slot up by name at run time, so it returns false if the slot or its argument types
    // no longer match. List and caller share a thread, so the call has finished before the next
    // line.
    QVERIFY(QMetaObject::invokeMethod(&list, "profileShouldBeAdded", Q_ARG(QString, "X"),
                                      Q_ARG(bool, false), Q_ARG(QList<int>, ramp())));
    QVERIFY(QMetaObject::invokeMethod(&list, "profileShouldBeRemoved", Q_ARG(int, 0)));
    QCOMPARE(added.count(), 1);
    QCOMPARE(list.count(), 0);
  }
};

// Runs the private slots one after another on a single DocumentTest; a slot with a _data partner
// runs once for each of its rows.
QTEST_MAIN(DocumentTest)
#include "document_test.moc"
