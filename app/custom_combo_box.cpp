/*
 * Styles a combo box with pictures and gives its list a delegate that draws the selected row
 * itself. The delegate lets the base class paint each row first and then covers a selected one
 * with the highlight and its text. Its fixed row height and the limit of eight visible rows set
 * the size of the open list.
 */
#include "app/custom_combo_box.h"

#include <QAbstractItemView>
#include <QPainter>

#include "app/style.h"

CustomComboBox::CustomComboBox(QWidget* parent) : QComboBox(parent) {
  setMaxVisibleItems(8);
  setCursor(Qt::PointingHandCursor);
  setStyleSheet(
      styleSheet() + "QComboBox { " + style::kFont14 +
      "min-height: 28px; min-width: 140 px; border-image: url(:/combobox/text); "
      "padding-left: 8px; } "
      "QComboBox::drop-down { height: 22px; width: 22px; "
      "border-image: url(:/combobox/button_N); margin: 3px 3px 3px 4px; } "
      "QComboBox::drop-down:hover { border-image: url(:/combobox/button_H); } "
      "QComboBox::drop-down:pressed, QComboBox::drop-down:on { "
      "border-image: url(:/combobox/button_P); } "
      "QComboBox::drop-down:disabled { border-image: url(:/combobox/button_D); } "
      "QScrollBar:vertical { width: 25px; border-image: url(:/combobox/sidebar); } "
      "QScrollBar::handle:vertical { width: 22px; "
      "border-image: url(:/combobox/shuttle_new) stretch; } "
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical, "
      "QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical, "
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { background: none; "
      "height: 0px; } "
      "QListView { border-image: url(:/combobox/background); border: 2px; "
      "background-color: #005172; selection-background-color: qlineargradient(x1: 0, y1: 0, "
      "x2: 1, y2: 0, stop: 0.0 #005172, stop: 0.5 #005172, stop: 0.58 #00425D, "
      "stop: 0.74 #00161F, stop: 0.83 #000405, stop: 0.86 #000000); } "
      // A list popup of at most eight rows with a scroll bar, also in styles whose own popup
      // is a menu showing every row.
      "QComboBox { combobox-popup: 0; } ");
  view()->setCursor(Qt::PointingHandCursor);
  view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The view does not take ownership of a delegate, so the combo box is made its parent and
  // deletes it.
  view()->setItemDelegate(new ItemDelegateClass(this));
}

ItemDelegateClass::ItemDelegateClass(QObject* parent) : QItemDelegate(parent) {}

void ItemDelegateClass::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QItemDelegate::paint(painter, option, index);
  if (!(option.state & QStyle::State_Selected)) return;
  // The palette group follows the row's state: disabled rows use Disabled, enabled ones Active or
  // Inactive depending on whether the window has the focus.
  const QPalette::ColorGroup group =
      (option.state & QStyle::State_Enabled)
          ? ((option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive)
          : QPalette::Disabled;
  // Fills the whole row, over what the base class drew, with the brush rather than a plain colour,
  // so a gradient highlight is kept. The text must therefore be drawn again.
  painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
  // The text is taken from column 0 of the row, whichever column is being painted.
  const QString text = index.model()->index(index.row(), 0, index.parent()).data().toString();
  drawDisplay(painter, option, option.rect, text);
}

QSize ItemDelegateClass::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // At 20 pixels a row, eight visible rows take 160 pixels.
  return QSize(100, 20);
}
