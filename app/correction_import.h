// A headphone correction curve read from a file and fitted to the equalizer's ten bands, for a
// new profile. GUI thread; reads the whole file at once (they are a few kilobytes).
#pragma once

#include <QList>
#include <QString>

#include "driver/dsp/correction_curve.h"

using quillon::kDefaultCorrectionRate;
using quillon::kLargestCorrectionFile;

struct CorrectionImport {
  QList<int> levels;  // ten band levels, band 0 first; empty when the file cannot be used
  double rmsErrorDb = 0.0;
  double maxErrorDb = 0.0;
  QString error;  // translated, naming the file and, for a malformed one, the line

  bool ok() const { return error.isEmpty(); }
};

// Reads path, parses either curve format and fits the bands with the bank's filters at
// sampleRate (the default rate when 0).
CorrectionImport importCorrectionFile(const QString& path, int sampleRate);
