// The strip across the top of the main window: the window title in the middle and four
// picture buttons on the right (information, help, web, minimise). GUI thread only.
#pragma once

#include <QWidget>

#include "app/settings_document.h"

class QLabel;
class QPushButton;

class TopPanel : public QWidget {
  Q_OBJECT

 public:
  // The information button calls the parent's ShowAboutDialog() slot when it has one, and the
  // minimise button calls the parent's MinimizeWindow() slot when it has one, else hides the
  // parent. The web pages come from the preset file.
  explicit TopPanel(QWidget* parent = nullptr);

  // Clicks the minimise button.
  void ClickMinimize();

  const WebPages& webPages() const { return webPages_; }
  void setWebPages(const WebPages& pages) { webPages_ = pages; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  // Open the pages with the desktop's handler (see openPage).
  void ShowHelpWebPage();
  void ShowMainWebPage();

 private:
  // A local page missing from where it is named is looked for in the "doc" folder beside the
  // program, where the build tree keeps the pages.
  static QUrl pageToOpen(const QUrl& page);
  // Opens the page; a page that cannot be found or opened is reported in the panel's error
  // dialog (window-modal, not waited for).
  void openPage(const QUrl& page);

  void createButtons();
  void applyStyles();
  void createLayout();
  void connectButtons();

  QLabel* title_ = nullptr;
  QPushButton* informationButton_ = nullptr;
  QPushButton* helpButton_ = nullptr;
  QPushButton* webButton_ = nullptr;
  QPushButton* minimizeButton_ = nullptr;
  WebPages webPages_;
};
