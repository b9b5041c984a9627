// quillonctl eq import: a correction curve from a file, fitted and applied.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "driver/dsp/correction_curve.h"
#include "tools/json_writer.h"
#include "tools/quillonctl_commands.h"
#include "tools/quillonctl_text.h"

namespace quillon {

using win32::BOOL;
using win32::DWORD;
using win32::LONG;
using Words = std::vector<std::string>;

int importCorrection(QuillonDevice& device, const Words& words, CommandOutput& output) {
  constexpr char kTakes[] = "eq import takes a file and, if wanted, --name NAME";
  // "import", then the file and --name NAME in either order.
  Words files;
  std::optional<std::string> given;
  bool shaped = !words.empty() && words[0] == "import";
  for (size_t i = 1; shaped && i < words.size(); ++i) {
    if (words[i] != "--name") {
      files.push_back(words[i]);
    } else if (i + 1 < words.size() && !given) {
      // Reached only with a word left and no name yet, so a trailing --name and a second --name
      // are both refused below.
      given = words[++i];
    } else {
      shaped = false;
    }
  }
  if (!shaped || files.size() != 1) {
    output.err += std::string("quillonctl: ") + kTakes +
                  (words.empty() ? std::string(", and got nothing") : ", not " + quoted(words)) +
                  "\n";
    return kExitUsage;
  }
  const std::string& path = files[0];
  std::string name = given ? *given : path.substr(path.find_last_of('/') + 1);
  if (!given) name = name.substr(0, name.find_last_of('.'));
  // Empty for a file called .txt, for a path that ends in a slash and for --name with an empty
  // word.
  if (name.empty()) {
    output.err += "quillonctl: the profile needs a name (--name NAME)\n";
    return kExitUsage;
  }

  std::ifstream file(path, std::ios::binary);
  // One byte more than the limit: if that byte gets filled, the file is too large, and the rest
  // need not be read.
  std::string text(kLargestCorrectionFile + 1, '\0');
  if (file) file.read(text.data(), kLargestCorrectionFile + 1);
  // A file shorter than the buffer sets failbit and eofbit together, which is the normal case.
  // Failure without eofbit means the file did not open or could not be read.
  if (!file && !file.eof()) {
    output.err += "quillonctl: cannot read " + path + ": " + std::strerror(errno) + "\n";
    return kExitFailure;
  }
  if (file.gcount() > kLargestCorrectionFile) {
    output.err += "quillonctl: " + path + " is larger than a correction curve can be\n";
    return kExitFailure;
  }
  // Drops the zero bytes that the read did not fill, so the parser sees the file's own bytes
  // alone.
  text.resize(static_cast<size_t>(file.gcount()));

  // The bank is fitted at the rate the headset's sink runs at.
  _QuillonSupportedDataFormats* formats = nullptr;
  if (DWORD e = device.GetDataFormatRange(&formats)) {
    return reportFailure("cannot read the headset's rate", "GetDataFormatRange", e, output);
  }
  const int32_t rate = correctionRate(int32_t(formats->maxSampleRate));
  // Only the rate is needed from the record, so it is freed before the steps that can return
  // early.
  QuillonDevice::Free(formats);

  CorrectionFit fit;
  std::string error;
  if (!fitCorrectionText(text, rate, fit, &error)) {
    output.err += "quillonctl: " + path + ": " + error + "\n";
    return kExitFailure;
  }
  std::array<LONG, kEqBandCount> levels;
  std::copy(fit.levels.begin(), fit.levels.end(), levels.begin());
  // First change to the headset: the words, the file and the fit have all been accepted by now.
  // The levels go before the switch, so an equalizer that was off comes on with the new curve. If
  // a later call fails, the new levels have already been sent.
  if (DWORD e = device.SetEQBands(levels.data())) {
    return reportFailure("cannot change eq-bands", "SetEQBands", e, output);
  }
  BOOL enabled = 0;
  if (DWORD e = device.GetEQState(enabled)) {
    return reportFailure("cannot read eq-state", "GetEQState", e, output);
  }
  if (!enabled) {
    if (DWORD e = device.EnableEQ(1)) {
      return reportFailure("cannot change eq-state", "EnableEQ", e, output);
    }
  }

  auto dB = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return std::string(buf);
  };
  if (output.json) {
    output.out += JsonWriter()
                      .beginObject()
                      .key("name")
                      .value(name)
                      .key("rate")
                      .value(int64_t{rate})
                      .key("eq-bands")
                      .array(levels)
                      .key("rmsErrorDb")
                      .value(fit.rmsErrorDb, 2)
                      .key("maxErrorDb")
                      .value(fit.maxErrorDb, 2)
                      .key("offsetDb")
                      .value(fit.offsetDb, 2)
                      .endObject()
                      .text() +
                  "\n";
  } else {
    output.out += name + ": " + joined(levels) + "\n";
    output.out += "remaining error " + dB(fit.rmsErrorDb) + " dB rms, " + dB(fit.maxErrorDb) +
                  " dB at most (20 Hz to 16 kHz at " + std::to_string(rate) + " Hz)\n";
    // The text leaves out an offset of zero, while the JSON carries offsetDb in either case.
    if (fit.offsetDb != 0.0) {
      output.out += "overall level " + dB(fit.offsetDb) + " dB left to the volume\n";
    }
  }
  return 0;
}

}  // namespace quillon
