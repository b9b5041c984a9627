// The process level of tonedeck: its command line, its version, the choice of the interface
// language and the types that travel through queued connections.
#pragma once

#include <QLocale>
#include <QString>

#include <string>
#include <vector>

class QTranslator;

inline constexpr char kApplicationVersion[] = "2.0.37";

struct StartOptions {
  bool minimized = false;  // "/minimized" in any case, or "--minimized": only the tray icon
  bool hide = false;       // "--hide": ask the running panel to hide its window, then exit
  bool simulated = false;  // "--simulated": the simulated Windows machine with a headset
  bool help = false;       // "--help" or "-h"
  bool version = false;    // "--version"
};

// Reads the arguments after the program name. Arguments it does not know are ignored, as are
// the ones QApplication takes for itself.
StartOptions parseStartOptions(const std::vector<std::string>& arguments);
StartOptions parseStartOptions(int argc, char** argv);

// The settings folder of a panel started with --simulated, "Quillon/Simulated/" in the user's
// data folder: apart from the real one, so that nothing set on the simulated headset reaches a
// real headset at its next binding.
QString simulatedSettingsFolder();

// The usage text for --help.
QString startUsage();

// The compiled catalogue for a language: ":/translation/" and the language's English name for
// the nine translated languages, the English catalogue for every other.
QString translationCatalogue(QLocale::Language language);
// Loads the catalogue of the system locale's language into translator; a catalogue that cannot
// be loaded leaves the source texts.
void loadTranslator(QTranslator* translator);

// Registers HumanWidget::SystemType and LeftPanel::MuteState under their own names, and the
// detector's instance pointer, for queued connections.
void registerPanelTypes();
