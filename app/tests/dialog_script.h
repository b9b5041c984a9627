// Answers the modal dialogs a panel opens, one scripted step per dialog, and notes what it
// saw; and the check that none is left open once the event loop has run. Test code.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the modal dialogs the panel opens, one step per dialog, and notes what it saw.
class DialogScript : public QObject {
 public:
  using Step = std::function<void(QDialog*)>;

  explicit DialogScript(QList<Step> steps) : steps_(std::move(steps)) {
    connect(&timer_, &QTimer::timeout, this, &DialogScript::poll);
    timer_.start(5);
  }

  QStringList seen;      // class names, in order
  QStringList messages;  // the error dialogs' texts
  QList<bool> blurred;   // whether the window behind was blurred

 private:
  void poll() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || dialog == current_) return;
    current_ = dialog;
    seen << dialog->metaObject()->className();
    blurred << (qobject_cast<QGraphicsBlurEffect*>(dialog->parentWidget()->graphicsEffect()) !=
                nullptr);
    if (auto* message = dialog->findChild<QLabel*>("message");
        message && seen.last() == "ErrorProfile") {
      messages << message->text();
    }
    // A step may open the next dialog, whose event loop would keep this timer from firing
    // again; so the step runs from a timer of its own.
    const Step step = steps_.isEmpty() ? Step([](QDialog* d) { d->reject(); }) : steps_.takeFirst();
    QTimer::singleShot(0, dialog, [step, dialog] { step(dialog); });
  }

  QList<Step> steps_;
  QPointer<QDialog> current_;
  QTimer timer_;
};

inline DialogScript::Step typeAndSave(const QString& name) {
  return [name](QDialog* dialog) {
    dialog->findChild<QLineEdit*>("nameField")->setText(name);
    dialog->findChild<QPushButton*>("saveButton")->click();
  };
}

inline DialogScript::Step press(const QString& button) {
  return [button](QDialog* dialog) { dialog->findChild<QPushButton*>(button)->click(); };
}

// Runs the queued work (a dialog posted for later included), then names the dialogs still
// shown; empty when none is.
inline QStringList dialogsLeftOpen() {
  QTest::qWait(50);
  QCoreApplication::processEvents();
  QStringList open;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(widget) && widget->isVisible()) {
      open << widget->metaObject()->className();
    }
  }
  if (QApplication::activeModalWidget() != nullptr && open.isEmpty()) open << "(modal widget)";
  return open;
}
