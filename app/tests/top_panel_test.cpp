// The top bar, its web pages from the preset file, and the about box with what it reads from
// the driver, the detected headset and the audio server.
#include "app/top_panel.h"

#include <QBitmap>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/about_dialog.h"
#include "app/audio_server.h"
#include "app/profile_dialogs.h"
#include "app/settings_document.h"
#include "app/style.h"
#include "app/tests/in_process_headset.h"
#include "app/texts.h"
#include "testing/required_environment.h"

// The main window as the top bar sees it: a parent with the about box's slot.
class FakeMainWindow : public QWidget {
  Q_OBJECT

 public:
  int aboutRequests = 0;

 public slots:
  // The panel reaches this slot through a parent whose class it does not know, so the name and the
  // slot declaration must both stay as they are.
  void ShowAboutDialog() { ++aboutRequests; }
};

// Takes the pages the desktop would open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  // QDesktopServices calls this by name with the address as its one argument, so the name must
  // match the "open" given to setUrlHandler().
  void open(const QUrl& url) { opened << url; }
};

namespace {

// Serves as the panel's pages and as the fallback in the XML test. The addresses differ from those
// in the XML rows, so a result shows whether it came from the XML or from here.
const WebPages kPages = {QUrl("https://help.example.org/panel"), QUrl("file:///opt/q/index.html")};

// The label must exist: a name that is not found gives a null pointer, which is used at once.
QString line(const QWidget& dialog, const char* name) {
  return dialog.findChild<QLabel*>(name)->text();
}

// Sets an environment variable for as long as it lives.
class ScopedEnv {
 public:
  // The old state is read in the initializers, before the body overwrites the variable.
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  // A variable that was set to an empty value is set to it again, while one that did not exist is
  // removed.
  ~ScopedEnv() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  // Needed beside old_, because qgetenv() returns an empty array both for an empty variable and
  // for a missing one.
  bool had_;
  QByteArray old_;
};

}  // namespace

// Tests the bar through its child widgets, found by object name, and its helper functions
// directly. For the whole run the recorder stands in for the desktop, so a click that opens a page
// leaves an address in recorder_ instead of starting a browser. The later tests build the about
// box on a headset simulated in the process, on none at all, and with or without an audio server.
class TopPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCoreApplication::setApplicationVersion("2.0.37");
    for (const char* scheme : {"file", "https", "http"}) {
      // The three schemes are those the test pages use. A scheme without a handler would go to the
      // real desktop.
      QDesktopServices::setUrlHandler(scheme, &recorder_, "open");
    }
  }
  void cleanupTestCase() {
    // The handlers point to recorder_, which goes away with this object, so they are taken out
    // first.
    for (const char* scheme : {"file", "https", "http"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Starts each test row with an empty list, so no address is left from an earlier one.
  void init() { recorder_.opened.clear(); }

  // ---- TopPanel ----------------------------------------------------------------------------

  void layout_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("window width") << QSize(794, 35);
    // The odd width and the changed height show that the positions follow the size of the panel
    // and are not fixed for 794 by 35.
    QTest::newRow("narrower, taller") << QSize(601, 48);
    QTest::newRow("wider") << QSize(1000, 35);
  }
  void layout() {
    QFETCH(QSize, size);
    FakeMainWindow window;
    auto* panel = new TopPanel(&window);
    window.show();
    panel->setGeometry(QRect(QPoint(0, 0), size));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(panel->minimumHeight(), 35);
    const QLabel* title = panel->findChild<QLabel*>("title");
    QCOMPARE(title->text(), QString("Quillon Gaming Headset Control Panel"));
    // Both halves are rounded down separately, which is not the same as halving the difference: in
    // 794 px, a title of 301 starts at 397 - 150 = 247, while (794 - 301) / 2 would give 246.
    QCOMPARE(title->pos(), QPoint(size.width() / 2 - title->width() / 2,
                                  size.height() / 2 - title->height() / 2));
    // Four buttons one pixel apart, the last 32 pixels from the right edge.
    int x = size.width() - 32;
    // Goes from right to left, with x one past the expected right edge of the next button. At 794
    // px x starts at 762, so the first button ends at 761. If it is 16 wide it starts at 746, x
    // becomes 745 and the next one ends at 744, leaving pixel 745 free.
    for (const char* name : {"minimizeButton", "webButton", "helpButton", "informationButton"}) {
      const auto* button = panel->findChild<QPushButton*>(name);
      QCOMPARE(button->geometry().right(), x - 1);
      QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
      x = button->x() - 1;
    }
  }

  void buttons() {
    FakeMainWindow window;
    auto* panel = new TopPanel(&window);
    panel->setWebPages(kPages);
    window.show();
    QTest::mouseClick(panel->findChild<QPushButton*>("informationButton"), Qt::LeftButton);
    QCOMPARE(window.aboutRequests, 1);
    QVERIFY(window.isVisible());
    QTest::mouseClick(panel->findChild<QPushButton*>("minimizeButton"), Qt::LeftButton);
    // A minimized window still counts as visible in Qt, so this shows that the button hides the
    // window.
    QVERIFY(!window.isVisible());
    window.show();
    // Called directly, the slot must do the same as the click.
    panel->ClickMinimize();
    QVERIFY(!window.isVisible());
  }

  // Both buttons open their pages; a local page that is not where it is named comes from the
  // build tree's doc folder beside the program, and one found nowhere is reported in the
  // panel's own error dialog.
  void openPages_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("opened");   // "": nothing opened
    QTest::addColumn<QString>("problem");  // the error dialog's text, "": none
    const QString beside = QCoreApplication::applicationDirPath() + "/doc/";
    QTest::newRow("web page") << "https://help.example.org/panel"
                              << "https://help.example.org/panel"
                              << "";
    QTest::newRow("local page") << QUrl::fromLocalFile(beside + "index.html").toString()
                                << QUrl::fromLocalFile(beside + "index.html").toString() << "";
    // Only the file name of the missing page is kept and looked up in the folder beside the
    // program.
    QTest::newRow("build tree") << "file:///nonexistent/share/doc/quillon/tonedeck.html"
                                << QUrl::fromLocalFile(beside + "tonedeck.html").toString() << "";
    // The message shows the path alone, without the scheme.
    QTest::newRow("missing page") << "file:///nonexistent/share/doc/quillon/missing.html"
                                  << ""
                                  << "This page cannot be found:\n"
                                     "/nonexistent/share/doc/quillon/missing.html";
  }
  void openPages() {
    QFETCH(QString, page);
    QFETCH(QString, opened);
    QFETCH(QString, problem);
    // Both pages are set to the same address, so one row holds for either button. Each round has a
    // window of its own, so an error dialog can only come from the click just made.
    for (const char* button : {"helpButton", "webButton"}) {
      recorder_.opened.clear();
      FakeMainWindow window;
      auto* panel = new TopPanel(&window);
      panel->setWebPages({QUrl(page), QUrl(page)});
      window.show();
      QTest::mouseClick(panel->findChild<QPushButton*>(button), Qt::LeftButton);
      // The whole list is compared, which also catches a page that is opened twice.
      QCOMPARE(recorder_.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
      auto* dialog = window.findChild<ErrorProfile*>("pageErrorDialog");
      QCOMPARE(dialog != nullptr, !problem.isEmpty());
      if (dialog == nullptr) continue;
      QVERIFY(dialog->isVisible());
      QCOMPARE(dialog->findChild<QLabel*>("message")->text(), problem);
      QTest::mouseClick(dialog->findChild<QPushButton*>("exitButton"), Qt::LeftButton);
      // The dialog must be destroyed and not just hidden. That may take another turn of the event
      // loop, so the check is repeated until the dialog is gone.
      QTRY_VERIFY(window.findChild<ErrorProfile*>("pageErrorDialog") == nullptr);
    }
  }

  // A parent without the about box's slot: the button does nothing.
  void informationWithoutAboutBox() {
    QWidget window;
    auto* panel = new TopPanel(&window);
    window.show();
    QTest::mouseClick(panel->findChild<QPushButton*>("informationButton"), Qt::LeftButton);
    QVERIFY(window.isVisible());
  }

  void defaultWebPages() {
    // The leading :: is needed, because the test method of the same name hides the free function.
    // The same goes for webPagesFromXml() and loadWebPages() below.
    const WebPages pages = ::defaultWebPages();
    QVERIFY(pages.help.isLocalFile());
    QVERIFY(pages.home.isLocalFile());
    // The pages the build installs.
    QVERIFY(!QFINDTESTDATA("doc/" + pages.help.fileName()).isEmpty());
    // QFINDTESTDATA gives an empty string for a file it cannot find, so a default page that is
    // renamed without its file in doc fails here.
    QVERIFY(!QFINDTESTDATA("doc/" + pages.home.fileName()).isEmpty());
    QCOMPARE(TopPanel().webPages(), pages);  // no preset file beside the test
  }

  void webPagesFromXml_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("help");  // "-": the fallback
    QTest::addColumn<QString>("home");
    QTest::newRow("both") << "<webPages><help>https://a.example/h</help>"
                             "<home>file:///usr/share/doc/q/index.html</home></webPages>"
                          << "https://a.example/h"
                          << "file:///usr/share/doc/q/index.html";
    // White space and line breaks around an address are dropped, and home may come before help.
    QTest::newRow("padded, order free") << "<webPages><home> http://b.example/ </home>"
                                           "<help>\n https://a.example/x \n</help></webPages>"
                                        << "https://a.example/x"
                                        << "http://b.example/";
    // Each page falls back by itself, so a missing home does not discard a good help.
    QTest::newRow("only help") << "<webPages><help>https://a.example/h</help></webPages>"
                               << "https://a.example/h"
                               << "-";
    // The document stays empty and its root is a null element, which must give both fallbacks.
    QTest::newRow("no element") << ""
                                << "-"
                                << "-";
    QTest::newRow("empty texts") << "<webPages><help/><home></home></webPages>"
                                 << "-"
                                 << "-";
    QTest::newRow("script address") << "<webPages><help>javascript:alert(1)</help>"
                                       "<home>data:text/html,hi</home></webPages>"
                                    << "-"
                                    << "-";
    // These are well-formed addresses and are still turned down because of their scheme.
    QTest::newRow("other schemes") << "<webPages><help>ftp://a.example/x</help>"
                                      "<home>smb://server/share</home></webPages>"
                                   << "-"
                                   << "-";
    // The second address names a host but no scheme, so it counts as relative as well.
    QTest::newRow("relative") << "<webPages><help>doc/help.html</help>"
                                 "<home>//a.example/x</home></webPages>"
                              << "-"
                              << "-";
    // The scheme alone is not enough: the https address lacks a host and the file address lacks a
    // path.
    QTest::newRow("no host or path") << "<webPages><help>https://</help><home>file:</home>"
                                        "</webPages>"
                                     << "-"
                                     << "-";
    // A space in the host and an IPv6 bracket that is never closed make both addresses invalid.
    QTest::newRow("malformed") << "<webPages><help>https://a b.example/</help>"
                                  "<home>http://[::1/</home></webPages>"
                               << "-"
                               << "-";
    // The first help wins over the second, and home, which is missing, comes from the fallback.
    QTest::newRow("first of each only") << "<webPages><help>https://a.example/1</help>"
                                           "<help>https://a.example/2</help></webPages>"
                                        << "https://a.example/1"
                                        << "-";
  }
  void webPagesFromXml() {
    QFETCH(QString, xml);
    QFETCH(QString, help);
    QFETCH(QString, home);
    QDomDocument document;
    // Parsing an empty string would fail, so that row leaves the document as it was created.
    if (!xml.isEmpty()) QVERIFY(document.setContent(xml));
    const WebPages pages = ::webPagesFromXml(document.documentElement(), kPages);
    QCOMPARE(pages.help, help == "-" ? kPages.help : QUrl(help));
    QCOMPARE(pages.home, home == "-" ? kPages.home : QUrl(home));
  }

  void loadWebPages_data() {
    QTest::addColumn<QByteArray>("file");  // empty: no file
    QTest::addColumn<bool>("read");
    // The pages are found although another element comes before them. Home is left out, so it has
    // to come from the defaults even when the file is read.
    QTest::newRow("preset file") << QByteArray(
                                        "<!DOCTYPE SOLACE><SOLACE><profiles/><webPages>"
                                        "<help>https://a.example/h</help></webPages>"
                                        "</SOLACE>")
                                 << true;
    QTest::newRow("no file") << QByteArray() << false;
    // The help address is complete in the text, but the elements are never closed, so nothing may
    // be taken from it.
    QTest::newRow("not XML") << QByteArray("<SOLACE><webPages><help>https://a.example/h") << false;
    // The name of the root element is compared with its case: "solace" is not "SOLACE".
    QTest::newRow("other root") << QByteArray(
                                       "<solace><webPages><help>https://a.example/h"
                                       "</help></webPages></solace>")
                                << false;
    // The length is given because the data begins with a zero byte. Without it the array would be
    // empty, which in this table means that there is no file.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<SOLACE>", 10) << false;
  }
  void loadWebPages() {
    QFETCH(QByteArray, file);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath("Quillon.ini");
    if (!file.isEmpty()) {
      // The file is closed at the end of this block, so its contents are written out before
      // loadWebPages() reads them.
      QFile out(path);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(file);
    }
    const WebPages pages = ::loadWebPages(path);
    QCOMPARE(pages.help, read ? QUrl("https://a.example/h") : ::defaultWebPages().help);
    // No row names a home page, so the default is expected throughout.
    QCOMPARE(pages.home, ::defaultWebPages().home);
  }

  // ---- AboutDialog -------------------------------------------------------------------------

  void aboutWithHeadset() {
    InProcessHeadsetRig headset;
    // The driver version below is read from the device, so a rig that did not open ends the test
    // here.
    QVERIFY(headset.opened());
    AboutDialog dialog(nullptr, headset.device(), headset.instance(), "PipeWire 1.2.3");
    QCOMPARE(line(dialog, "softwareVersion"),
             QString("Quillon Gaming Headset Software Version: 2.0.37"));
    QCOMPARE(line(dialog, "driverVersion"), QString("Audio Driver Version: 1.0.0.30"));
    QCOMPARE(line(dialog, "audioController"), QString("Audio Controller: Quillon Gaming Headset"));
    QCOMPARE(line(dialog, "audioServer"), QString("Audio Server: PipeWire 1.2.3"));
  }

  void aboutWithoutAnswers_data() {
    QTest::addColumn<int>("device");    // 0: none, 1: one that was never opened
    // The two columns are flags that select what the test passes: a null pointer, or an object
    // that has nothing to tell.
    QTest::addColumn<int>("instance");  // 0: none, 1: one without a name
    QTest::newRow("nothing bound") << 0 << 0;
    QTest::newRow("driver does not answer") << 1 << 1;
  }
  void aboutWithoutAnswers() {
    QFETCH(int, device);
    QFETCH(int, instance);
    InProcessHeadsetRig headset;
    // Built on the rig's interface but never opened, so asking it for a version gets no answer.
    quillon::QuillonDevice closed(headset.api());
    quillon::DeviceInstance nameless{nullptr};
    AboutDialog dialog(nullptr, device ? &closed : nullptr, instance ? &nameless : nullptr,
                       QString());
    // The caption stays, with its colon and space, and nothing follows it. An error text or a
    // made-up value would fail the comparison.
    QCOMPARE(line(dialog, "driverVersion"), QString("Audio Driver Version: "));
    QCOMPARE(line(dialog, "audioController"), QString("Audio Controller: "));
    QCOMPARE(line(dialog, "audioServer"), QString("Audio Server: "));
  }

  void aboutLayout() {
    AboutDialog dialog(nullptr, nullptr, nullptr, QString());
    QCOMPARE(dialog.findChild<QLabel*>("title")->text(), QString("Information"));
    dialog.show();
    QCOMPARE(dialog.size(), QSize(470, 448));
    // The mask is empty unless one was set, so this proves that the window has a shape of its own.
    QVERIFY(!dialog.mask().isEmpty());
    const auto* notice = dialog.findChild<QLabel*>("licenceNotice");
    QCOMPARE(notice->text(), QString(kLicenceNotice));
    QCOMPARE(notice->pos(), QPoint(40, 244));
    QCOMPARE(notice->width(), 390);
    // The height is a minimum because the wrapped notice grows with the font. At 116 it ends at
    // 244 + 116 = 360 of the dialog's 448.
    QVERIFY(notice->height() >= 116);
    QVERIFY(notice->wordWrap());
    const auto* ok = dialog.findChild<QPushButton*>("okButton");
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(ok->isDefault());
    // The button never takes the focus, so Enter reaches it only because it is the dialog's
    // default button.
    QCOMPARE(ok->focusPolicy(), Qt::NoFocus);
    for (const char* name :
         {"softwareVersion", "driverVersion", "audioController", "audioServer"}) {
      const auto* label = dialog.findChild<QLabel*>(name);
      QVERIFY(label->property("smallLabel").toBool());
      QVERIFY(label->wordWrap());
      // From x = 30 a width of 400 reaches 430, the same right edge as the notice with 40 + 390.
      QVERIFY(label->width() >= 400);
      QCOMPARE(label->x(), 30);
    }
  }

  void aboutCloses_data() {
    QTest::addColumn<bool>("enter");
    QTest::newRow("Enter") << true;
    QTest::newRow("OK clicked") << false;
  }
  void aboutCloses() {
    QFETCH(bool, enter);
    AboutDialog dialog(nullptr, nullptr, nullptr, QString());
    // exec() blocks until the dialog closes, so the input is queued first and delivered once the
    // dialog's own event loop runs.
    QTimer::singleShot(0, &dialog, [&] {
      if (enter) {
        QTest::keyClick(&dialog, Qt::Key_Return);
      } else {
        QTest::mouseClick(dialog.findChild<QPushButton*>("okButton"), Qt::LeftButton);
      }
    });
    // An ordinary close gives 0 or 1, so 42 can come only from this timer and tells a dialog that
    // did not react from one that closed.
    QTimer::singleShot(5000, &dialog, [&] { dialog.done(42); });  // a fault must not hang
    const int result = dialog.exec();
    QVERIFY(result != 42);
    QVERIFY(!dialog.isVisible());
  }

  // ---- The audio server --------------------------------------------------------------------

  void noAudioServer() {
    // Points PipeWire clients to a server name that does not exist, for the direct query and for
    // the dialog's. The old value returns at the end of the test, so later tests see the real
    // setting.
    const ScopedEnv remote("PIPEWIRE_REMOTE", "quillon-test-no-such-server");
    QCOMPARE(audioServerDescription(), QString());
    // The about box asks the server itself when it is not told.
    AboutDialog dialog(nullptr, nullptr, nullptr);
    QCOMPARE(line(dialog, "audioServer"), QString("Audio Server: "));
  }

  void runningAudioServer() {
    // Without the variable set to 1 there is no session of the test's own to ask.
    if (qgetenv("QUILLON_PIPEWIRE") != "1") {
      QUILLON_QSKIP_MISSING("no private PipeWire session (scripts/test.sh)");
    }
    const QString text = audioServerDescription();
    // Only the start is fixed: the name and at least two parts of a version, so "PipeWire 1.2.3"
    // matches and an empty answer does not.
    QVERIFY2(QRegularExpression("^PipeWire \\d+\\.\\d+").match(text).hasMatch(), qPrintable(text));
  }

 private:
  // A member, because the handlers set in initTestCase() keep its address until cleanupTestCase().
  UrlRecorder recorder_;
};

QTEST_MAIN(TopPanelTest)
#include "top_panel_test.moc"
