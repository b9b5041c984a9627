#include "app/style.h"

#include <QStringList>

namespace style {

namespace {

bool toolTipsOn = false;

// The panel's own widgets: the window's direct children and everything inside its panels and
// its own dialogs. Standard dialogs the window opens (file and message dialogs) are outside,
// so they keep the desktop's look.
constexpr const char* kScopes[] = {"mainWindow > ", "LeftPanel ", "RightPanel ", "TopPanel ",
                                   "SmallDialog "};

struct Rule {
  QString selector;
  QString body;
};

QList<Rule> panelRules() {
  return {{"QLabel", kWhiteText},
          {"QRadioButton", kWhiteText},
          {"QComboBox", kWhiteText},
          {"QListView", kWhiteText},
          {"QPushButton", QString(" ") + kLightGreyText},
          {"QLabel", kFont18},
          {"QLabel[smallLabel=\"true\"]", kBoldFont12},
          {"QLabel[tinyLabel=\"true\"]", kBoldFont11},
          {"*:disabled", QString(" ") + kGreyText}};
}

QString styleSheet(const QStringList& scopes) {
  QString sheet;
  for (const Rule& rule : panelRules()) {
    QStringList selectors;
    for (const QString& scope : scopes) selectors << scope + rule.selector;
    sheet += selectors.join(", ") + " {" + rule.body + "} ";
  }
  return sheet + " QToolTip {" + kWhiteText +
         "border: 1px solid rgb(0,130,162);  background: rgb(0,0,0); border-radius: 3px;   "
         "opacity: 200; }";
}

}  // namespace

QString windowStyleSheet() {
  QStringList scopes;
  for (const char* scope : kScopes) scopes << scope;
  return styleSheet(scopes);
}

QString panelStyleSheet() { return styleSheet({QString()}); }

bool sliderToolTipsEnabled() { return toolTipsOn; }

void setSliderToolTipsEnabled(bool on) { toolTipsOn = on; }

SliderToolTipsHold::SliderToolTipsHold() : was_(toolTipsOn) { toolTipsOn = false; }

SliderToolTipsHold::~SliderToolTipsHold() { toolTipsOn = was_; }

}  // namespace style
