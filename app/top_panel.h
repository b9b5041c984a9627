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
  // minimise button hides the parent. The web pages come from the preset file.
  explicit TopPanel(QWidget* parent = nullptr);

  // Clicks the minimise button, which hides the parent.
  void ClickMinimize();

  const WebPages& webPages() const { return webPages_; }
  void setWebPages(const WebPages& pages) { webPages_ = pages; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  // Open the pages with the desktop's handler; a page that cannot be opened is not reported.
  void ShowHelpWebPage();
  void ShowMainWebPage();

 private:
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
