// The process level: the command line, the catalogue for each language, the one-panel lock
// and the close request on a bus of the test's own.
#include "app/start_up.h"

#include <unistd.h>

#include <cstdio>

#include <QDBusConnection>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "app/clock_watcher.h"
#include "app/close_request_watcher.h"
#include "app/instance_lock.h"
#include "app/style.h"
#include "app/tests/private_bus.h"
#include "testing/required_environment.h"

using Arguments = std::vector<std::string>;
// Lets a list of arguments travel in a QVariant, which is how addColumn and QFETCH hand table
// cells to the test. The macro has to stand at namespace scope, outside the class.
Q_DECLARE_METATYPE(Arguments)

class StartUpTest : public QObject {
  Q_OBJECT

 private slots:
  void commandLine_data() {
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<QString>("expected");  // the switches that are on: m h s ? v
    QTest::newRow("none") << Arguments{} << "";
    QTest::newRow("/minimized") << Arguments{"/minimized"} << "m";
    QTest::newRow("upper case") << Arguments{"/MINIMIZED"} << "m";
    // The expected letters follow the order of the checks in commandLine(), not that of the
    // arguments: --simulated comes first here, yet the result reads "ms". The stray "x" between
    // them must not end the parsing.
    QTest::newRow("mixed case, last") << Arguments{"--simulated", "x", "/Minimized"} << "ms";
    QTest::newRow("--minimized") << Arguments{"--minimized"} << "m";
    QTest::newRow("--hide") << Arguments{"--hide"} << "h";
    QTest::newRow("help and version") << Arguments{"-h", "--version"} << "?v";
    // All seven share one row because a single match would already make the result non-empty.
    // "--Hide" pins down that the dashed form is case-sensitive, while the rows above show that
    // /minimized is not.
    QTest::newRow("near misses") << Arguments{"/minimize",  "minimized",  "/minimized=1", "--Hide",
                                              "--simulate", "-minimized", "/ minimized"}
                                 << "";
    // An argument the parser does not know is passed over without turning on a switch, and so is
    // the value after it.
    QTest::newRow("Qt's own and unknown")
        << Arguments{"-platform", "offscreen", "--frobnicate"} << "";
    QTest::newRow("empty and odd bytes") << Arguments{"", "\xff\xfe", std::string(4096, '/')} << "";
  }
  void commandLine() {
    QFETCH(Arguments, arguments);
    QFETCH(QString, expected);
    const StartOptions options = parseStartOptions(arguments);
    // Folding the five flags into one string lets a single comparison also catch a switch that is
    // on but should not be, and a failure prints which ones were set.
    QString on;
    if (options.minimized) on += "m";
    if (options.hide) on += "h";
    if (options.simulated) on += "s";
    if (options.help) on += "?";
    if (options.version) on += "v";
    QCOMPARE(on, expected);
  }

  void argumentVector() {
    char program[] = "tonedeck";
    char minimized[] = "/MiniMized";
    char* argv[] = {program, minimized, nullptr};
    QVERIFY(parseStartOptions(2, argv).minimized);
    QVERIFY(!parseStartOptions(1, argv).minimized);  // the program's name is not an argument
    // The count of 3 includes the null entry, so the parser must step over it without reading it
    // and still reach /MiniMized behind it.
    char* withNull[] = {program, nullptr, minimized};
    QVERIFY(parseStartOptions(3, withNull).minimized);
  }

  void catalogues_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("Chinese") << QLocale("zh_CN") << ":/translation/Chinese";
    QTest::newRow("Traditional Chinese") << QLocale("zh_TW") << ":/translation/Chinese";
    QTest::newRow("French") << QLocale("fr_FR") << ":/translation/French";
    // Only the language counts, as catalogues() passes on locale.language() and drops the
    // territory: de_AT gives German just as de_DE would. A language with no catalogue of its own,
    // such as Dutch, falls back to English.
    QTest::newRow("German") << QLocale("de_AT") << ":/translation/German";
    QTest::newRow("Italian") << QLocale("it_IT") << ":/translation/Italian";
    QTest::newRow("Japanese") << QLocale("ja_JP") << ":/translation/Japanese";
    QTest::newRow("Korean") << QLocale("ko_KR") << ":/translation/Korean";
    QTest::newRow("Brazilian Portuguese") << QLocale("pt_BR") << ":/translation/Portuguese";
    QTest::newRow("Russian") << QLocale("ru_RU") << ":/translation/Russian";
    QTest::newRow("Spanish") << QLocale("es_MX") << ":/translation/Spanish";
    QTest::newRow("Dutch") << QLocale("nl_NL") << ":/translation/English";
    QTest::newRow("English") << QLocale("en_GB") << ":/translation/English";
    QTest::newRow("C") << QLocale::c() << ":/translation/English";
  }
  void catalogues() {
    QFETCH(QLocale, locale);
    QFETCH(QString, catalogue);
    QCOMPARE(translationCatalogue(locale.language()), catalogue);
    QTranslator translator;
    // A right path is not enough: the load fails if the catalogue was not built into this
    // program's resources.
    QVERIFY(translator.load(catalogue));
  }

  // ---- One panel per session ---------------------------------------------------------------

  void instanceLock() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("tonedeck.lock").toStdString();
    InstanceLock first;
    QCOMPARE(first.acquire(path), InstanceLock::kAcquired);
    // Both locks live in one process, yet the second must be refused. A lock owned by the process,
    // such as a POSIX fcntl record lock, would be granted again here.
    InstanceLock second;
    QCOMPARE(second.acquire(path), InstanceLock::kHeldElsewhere);
    QVERIFY(!second.held());
    first.release();
    // The same object that was refused before now succeeds, so a failed acquire must leave it fit
    // for another try.
    QCOMPARE(second.acquire(path), InstanceLock::kAcquired);
  }

  void instanceLockUnavailable_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing folder") << "no/such/folder/tonedeck.lock";
    QTest::newRow("symbolic link") << "link.lock";
    QTest::newRow("folder") << "folder";
  }
  void instanceLockUnavailable() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    // The link dangles on purpose: its target does not exist, so an open that followed the link
    // while creating the file would leave "target" behind, which the last check looks for.
    QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("link.lock")));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const std::string path = dir.filePath(name).toStdString();
    InstanceLock lock;
    std::string reason;
    QCOMPARE(lock.acquire(path, &reason), InstanceLock::kUnavailable);
    // find() gives 0 only when the reason starts with the path, so the message names the file
    // concerned.
    QVERIFY2(reason.find(path) == 0, reason.c_str());
    QVERIFY(!QFileInfo::exists(dir.filePath("target")));  // nothing made behind the link
  }

  void instanceLockPath() {
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    QCOMPARE(InstanceLock::defaultPath(), std::string("/run/user/4242/tonedeck.lock"));
    // A relative value is not used as a folder. The fallback name carries the user's id, for
    // example /tonedeck-1000.lock for uid 1000, which keeps users apart in a shared folder; only
    // the ending is compared, as the folder is left open.
    qputenv("XDG_RUNTIME_DIR", "relative/dir");
    const std::string fallback = InstanceLock::defaultPath();
    QVERIFY2(fallback.ends_with("/tonedeck-" + std::to_string(getuid()) + ".lock"),
             fallback.c_str());
    qputenv("XDG_RUNTIME_DIR", old);
  }

  // The clock watcher arms its timer; only a privileged test could set the clock to fire it.
  void clockWatcherArms() {
    ClockWatcher watcher;
    QVERIFY(watcher.watching());
  }

  // A change of zone is heard however the zone file changes; other changes of its folder and
  // a zone replaced by the same zone are not. Each case ends with a real change of zone.
  void timeZoneChange_data() {
    // A small command that timeZoneChange() splits at the space: the verb picks the branch, and
    // the second word, where there is one, names the zone or the file.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("heard");  // changes heard before the last one
    QTest::newRow("link replaced by one to another zone") << "relink Zone/B" << 1;
    QTest::newRow("link replaced by one to the same zone") << "relink Zone/A" << 0;
    QTest::newRow("another file of the folder") << "touch adjtime" << 0;
    QTest::newRow("link replaced by a written file") << "write" << 1;
  }
  void timeZoneChange() {
    QFETCH(QString, change);
    QFETCH(int, heard);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("zoneinfo/Zone"));
    QVERIFY(QDir(dir.path()).mkpath("etc"));
    for (const char* zone : {"A", "B", "C"}) {
      QFile file(dir.filePath(QString("zoneinfo/Zone/") + zone));
      QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray("TZif zone ") + zone) > 0);
    }
    const QString zoneFile = dir.filePath("etc/localtime");
    // As a zone tool does it: a new link beside the old one, renamed over it.
    const auto relink = [&](const QString& zone) {
      // The rename uses up the ".new" name, so the next call can create its link again;
      // QFile::link fails on a name that exists.
      const QString next = zoneFile + ".new";
      return QFile::link(dir.filePath("zoneinfo/" + zone), next) &&
             std::rename(qPrintable(next), qPrintable(zoneFile)) == 0;
    };
    // Done before the watcher is built, so that zone A is its starting point and not a change.
    QVERIFY(relink("Zone/A"));

    ClockWatcher watcher(nullptr, zoneFile);
    QSignalSpy changes(&watcher, &ClockWatcher::clockChanged);
    // The test's own watch on the folder has to exist before the change is made, or the wait below
    // could miss it.
    QFileSystemWatcher folder({dir.filePath("etc")});
    QSignalSpy folderChanges(&folder, &QFileSystemWatcher::directoryChanged);
    const QStringList words = change.split(' ');
    if (words[0] == "relink") {
      QVERIFY(relink(words[1]));
    } else if (words[0] == "touch") {
      QFile other(dir.filePath("etc/" + words[1]));
      QVERIFY(other.open(QIODevice::WriteOnly));
    } else {
      // The link must go first: opening it for writing would follow it and overwrite
      // zoneinfo/Zone/A. The removal and the new file together may count as one change only.
      QVERIFY(QFile::remove(zoneFile));
      QFile file(zoneFile);
      QVERIFY(file.open(QIODevice::WriteOnly) && file.write("TZif written") > 0);
    }
    QVERIFY(folderChanges.wait(10000));  // the change has reached every watcher of the folder
    QCoreApplication::processEvents();
    // With heard at 0 this passes at once, so it proves something only because the wait and
    // processEvents() above have let the folder's change arrive.
    QTRY_COMPARE(changes.count(), heard);
    // Shows that the watcher still listens after the file was replaced, and that a count of 0 did
    // not come from a deaf one: "touch adjtime" must go from 0 to 1, "relink Zone/B" from 1 to 2.
    QVERIFY(relink("Zone/C"));
    QTRY_COMPARE(changes.count(), heard + 1);
  }

  // --simulated keeps a settings file of its own, below the user's data folder.
  void simulatedSettingsApart() {
    QTemporaryDir data;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString folder = simulatedSettingsFolder();
    // Restored ahead of the checks, because a failed QCOMPARE returns from the function at once.
    qputenv("XDG_DATA_HOME", old);
    QCOMPARE(folder, data.path() + "/Quillon/Simulated/");
    QVERIFY(!folder.startsWith(data.path() + style::kSettingsFolder));
  }

  // ---- The close request -------------------------------------------------------------------

  void closeRequestOnTheBus() {
    PrivateBus bus;
    if (bus.address().isEmpty()) QUILLON_QSKIP_MISSING("dbus-daemon cannot start here");
    // Qt keeps connections by name, so three names give three separate clients of the bus. Watcher
    // and rival can then compete for the name as two processes would.
    QDBusConnection panelBus = QDBusConnection::connectToBus(bus.address(), "panel");
    QDBusConnection otherBus = QDBusConnection::connectToBus(bus.address(), "other");
    QDBusConnection callerBus = QDBusConnection::connectToBus(bus.address(), "caller");
    QString error;
    QVERIFY(!requestPanelClose(callerBus, &error));
    QCOMPARE(error, QString("no control panel is running in this session"));

    CloseRequestWatcher watcher(panelBus);
    QVERIFY(watcher.start());
    CloseRequestWatcher rival(otherBus);
    QVERIFY(!rival.start());  // the name is taken
    QSignalSpy requests(&watcher, &CloseRequestWatcher::closeRequested);
    QVERIFY2(requestPanelClose(callerBus, &error), qPrintable(error));
    QCOMPARE(requests.count(), 1);  // served before the answer came
    // One request per run: the second is answered and does nothing.
    QVERIFY2(requestPanelClose(callerBus, &error), qPrintable(error));
    QCOMPARE(requests.count(), 1);
    // Show is served every time.
    QSignalSpy shows(&watcher, &CloseRequestWatcher::showRequested);
    for (int i = 1; i <= 2; ++i) {
      QVERIFY2(requestPanelShow(callerBus, &error), qPrintable(error));
      QCOMPARE(shows.count(), i);
    }
    QCOMPARE(requests.count(), 1);

    watcher.stop();
    QVERIFY(!requestPanelClose(callerBus, &error));
    QVERIFY(!requestPanelShow(callerBus, &error));
    QCOMPARE(error, QString("no control panel is running in this session"));
    QVERIFY(rival.start());  // free again
    // Qt holds a named connection open until it is disconnected by name, even after the local
    // QDBusConnection objects are gone.
    for (const char* name : {"panel", "other", "caller"}) QDBusConnection::disconnectFromBus(name);
  }

  void closeRequestWithoutBus() {
    // A failed connect still returns an object, just one that is not connected, so both the
    // watcher and the request must cope with it.
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none");
    CloseRequestWatcher watcher(none);
    QVERIFY(!watcher.start());
    QString error;
    QVERIFY(!requestPanelClose(none, &error));
    QVERIFY2(error.startsWith("cannot reach the session bus: "), qPrintable(error));
    QDBusConnection::disconnectFromBus("none");
  }
};

// Runs with a QCoreApplication, so no display is needed, yet there is an event loop for the spies'
// waits, the file watchers and D-Bus.
QTEST_GUILESS_MAIN(StartUpTest)
#include "start_up_test.moc"
