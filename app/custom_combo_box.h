// The image-styled drop-down of the profile box and the Source Type box, and the delegate that
// draws the rows of its list.
#pragma once

#include <QComboBox>
#include <QItemDelegate>

class CustomComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit CustomComboBox(QWidget* parent = nullptr);
};

class ItemDelegateClass : public QItemDelegate {
  Q_OBJECT

 public:
  explicit ItemDelegateClass(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Every row is 100 by 20 pixels.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
