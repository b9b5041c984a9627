// Style sheet fragments shared by every widget of the control panel, the window-wide style
// sheet built from them, and the process-wide switch for the sliders' value tooltips.
#pragma once

#include <QString>

// Literals, so that the fragments below are plain compile-time strings.
#define TONEDECK_WHITE_TEXT " color: rgb(255, 255, 255); "
#define TONEDECK_FONT_FAMILY " \"Tahoma\""

namespace style {

inline constexpr char kWhiteText[] = TONEDECK_WHITE_TEXT;
inline constexpr char kLightGreyText[] = " color: rgb(192, 192, 192); ";
inline constexpr char kGreyText[] = " color: rgb(150, 150, 150); ";
inline constexpr char kFontFamily[] = TONEDECK_FONT_FAMILY;
inline constexpr char kFont18[] = "font: 18px " TONEDECK_FONT_FAMILY "; ";
inline constexpr char kBoldFont12[] = "font: bold 12px " TONEDECK_FONT_FAMILY "; ";
inline constexpr char kBoldFont11[] = "font: bold 11px " TONEDECK_FONT_FAMILY "; ";
inline constexpr char kFont20[] = "font: 20px " TONEDECK_FONT_FAMILY "; ";
inline constexpr char kFont14[] = "font: 14px " TONEDECK_FONT_FAMILY "; ";

// Label styles of the speaker display: blue headings and white values.
inline constexpr char kBlueHeadingLabel[] =
    "QLabel { color: rgb(0, 162, 232); font: normal 16px " TONEDECK_FONT_FAMILY " }";
inline constexpr char kWhiteValueLabel[] =
    "QLabel { " TONEDECK_WHITE_TEXT " font: normal 14px " TONEDECK_FONT_FAMILY " }";

// The settings document lives in this folder below the user's data location.
inline constexpr char kSettingsFolder[] = "/Quillon/Headset/";
inline constexpr char kSettingsFileName[] = "Quillon.ini";

// The style sheet set on the main window: it reaches the window's own widgets and dialogs,
// never the standard dialogs it opens.
QString windowStyleSheet();
// The same rules for every widget below the one that carries them: for a stand-in backdrop
// that holds only panel widgets.
QString panelStyleSheet();

// The process-wide switch that lets the sliders pop up their value tooltips; while it is off
// they update their tooltip text only. Off at start; the window turns it on once a headset is
// bound and off when the last one goes. GUI thread only.
bool sliderToolTipsEnabled();
void setSliderToolTipsEnabled(bool on);

// Holds the switch off while the panel itself moves sliders, and puts it back as it was.
class SliderToolTipsHold {
 public:
  SliderToolTipsHold();
  ~SliderToolTipsHold();
  SliderToolTipsHold(const SliderToolTipsHold&) = delete;
  SliderToolTipsHold& operator=(const SliderToolTipsHold&) = delete;

 private:
  bool was_;
};

}  // namespace style
