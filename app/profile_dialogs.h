// Frameless, picture-backed modal dialogs that the user drags by their background, and the three
// questions of the equalizer panel built on them. GUI thread only.
#pragma once

#include <QDialog>
#include <QPoint>

class QLabel;
class QLineEdit;
class QPushButton;

class SmallDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SmallDialog(QWidget* parent = nullptr);

  // A title label at x = 15 whose bottom edge is at y = 27.
  void addTitle(const QString& title);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

  // Shapes the window with its mask bitmap and takes exactly the bitmap's size.
  virtual void applyMask();
  // Builds the content; each derived class calls its own from its constructor.
  virtual void setupUi() = 0;

  // Fixes the size to the bitmap at resource and sets it as the window mask.
  void applyMaskFrom(const QString& resource);

 private:
  QPoint dragOffset_;
  bool dragging_ = false;
};

class AddProfile : public SmallDialog {
  Q_OBJECT

 public:
  explicit AddProfile(QWidget* parent = nullptr);

  // The entered text as typed (white space counts), or "My Profile" for an empty field.
  QString enteredName() const;
  // The text the name field opens with, selected so that typing replaces it; empty by default.
  void setSuggestedName(const QString& name) { suggestedName_ = name; }
  // A line under the name field; hidden while empty.
  void setNote(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;
  void setupUi() override;

 private:
  QPushButton* saveButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLabel* note_ = nullptr;
  QString suggestedName_;
};

class RemoveProfile : public SmallDialog {
  Q_OBJECT

 public:
  explicit RemoveProfile(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void applyMask() override;
  void setupUi() override;

 private:
  QPushButton* deleteButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

class ErrorProfile : public SmallDialog {
  Q_OBJECT

 public:
  explicit ErrorProfile(QWidget* parent = nullptr);

  void setErrorText(const QString& text);

 protected:
  void setupUi() override;

 private:
  QLabel* messageLabel_ = nullptr;
  QPushButton* exitButton_ = nullptr;
};
