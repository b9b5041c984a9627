#include "app/style.h"

bool sliderToolTipsEnabled = false;

namespace style {

QString windowStyleSheet() {
  return QString("QLabel {") + kWhiteText + "} QRadioButton {" + kWhiteText + "} QComboBox {" +
         kWhiteText + "} QListView {" + kWhiteText + "} QPushButton { " + kLightGreyText +
         "} QLabel {" + kFont18 + "} QLabel[smallLabel=\"true\"] {" + kBoldFont12 +
         "} QLabel[tinyLabel=\"true\"] {" + kBoldFont11 + "} *:disabled { " + kGreyText +
         "}  QToolTip {" + kWhiteText +
         "border: 1px solid rgb(0,130,162);  background: rgb(0,0,0); border-radius: 3px;   "
         "opacity: 200; }";
}

}  // namespace style
