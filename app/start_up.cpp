/*
 * Turns the command line into independent flags, and supplies the settings folder, usage text,
 * translation path and type registrations that start-up needs. The argc/argv overload only
 * converts its input and hands it to the vector overload, where the matching is done. Nothing here
 * keeps state between calls.
 */
#include "app/start_up.h"

#include <QMetaType>
#include <QStandardPaths>
#include <QTranslator>

#include <algorithm>

#include "app/human_widget.h"
#include "app/left_panel.h"
#include "devicelib/device_detector.h"

namespace {

// Changes only A to Z, whatever the locale: 'M' (77) becomes 77 - 65 + 97 = 109, 'm'. Bytes above
// 127, as in UTF-8 text, pass through unchanged.
std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  });
  return text;
}

}  // namespace

StartOptions parseStartOptions(const std::vector<std::string>& arguments) {
  StartOptions options;
  for (const std::string& argument : arguments) {
    const std::string lower = lowerAscii(argument);
    // Only this switch is compared in lower case, so "/MINIMIZED" matches while "--HIDE" is
    // ignored. Flags add up, and repeating one changes nothing.
    if (lower == "/minimized" || lower == "--minimized") {
      options.minimized = true;
    } else if (argument == "--hide") {
      options.hide = true;
    } else if (argument == "--simulated") {
      options.simulated = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    }
  }
  return options;
}

StartOptions parseStartOptions(int argc, char** argv) {
  std::vector<std::string> arguments;
  // Skips the program name. A null entry becomes an empty string, which matches no option, because
  // a std::string must not be built from null.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  return parseStartOptions(arguments);
}

QString simulatedSettingsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         "/Quillon/Simulated/";
}

QString startUsage() {
  return QStringLiteral(
      "usage: tonedeck [/minimized | --minimized] [--simulated]\n"
      "       tonedeck --hide\n"
      "\n"
      "The headset's control panel. It stays in the tray until \"Exit\" in the tray menu;\n"
      "a second start in the same session shows the running panel's window (with\n"
      "/minimized it leaves the running panel alone).\n"
      "\n"
      "  /minimized, --minimized  start with only the tray icon\n"
      "  --simulated              run on the simulated Windows machine with a plugged\n"
      "                           headset instead of sonavexd's sockets; its settings\n"
      "                           are kept apart from the real ones, in\n"
      "                           $XDG_DATA_HOME/Quillon/Simulated/Quillon.ini\n"
      "  --hide                   ask the running panel to hide its window\n"
      "  --version                print the version\n");
}

QString translationCatalogue(QLocale::Language language) {
  // English is absent because it is the fallback: German gives ":/translation/German", while Dutch
  // is not listed and gives ":/translation/English".
  static constexpr QLocale::Language kTranslated[] = {
      QLocale::Chinese, QLocale::French,     QLocale::German,  QLocale::Italian, QLocale::Japanese,
      QLocale::Korean,  QLocale::Portuguese, QLocale::Russian, QLocale::Spanish};
  const bool translated =
      std::find(std::begin(kTranslated), std::end(kTranslated), language) != std::end(kTranslated);
  return ":/translation/" + QLocale::languageToString(translated ? language : QLocale::English);
}

void loadTranslator(QTranslator* translator) {
  (void)translator->load(translationCatalogue(QLocale::system().language()));
}

void registerPanelTypes() {
  qRegisterMetaType<HumanWidget::SystemType>("HumanWidget::SystemType");
  qRegisterMetaType<LeftPanel::MuteState>("LeftPanel::MuteState");
  // The pointer is registered without its namespace, a different spelling from the C++ type. Only
  // the pointer travels in a queued call, so the instance must outlive the delivery.
  qRegisterMetaType<quillon::DeviceInstance*>("DeviceInstance*");
}
