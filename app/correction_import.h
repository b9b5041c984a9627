// A headphone correction curve read from a file and fitted to the equalizer's ten bands, for a
// new profile. GUI thread; reads the whole file at once (they are a few kilobytes).
#pragma once

#include <QList>
#include <QString>

// Correction files are a few kilobytes; anything above this is not one.
inline constexpr qint64 kLargestCorrectionFile = 1 << 20;
// The rate the bands are fitted at when the headset's is not known.
inline constexpr int kDefaultCorrectionRate = 48000;

struct CorrectionImport {
  QList<int> levels;  // ten band levels, band 0 first; empty when the file cannot be used
  double rmsErrorDb = 0.0;
  double maxErrorDb = 0.0;
  QString error;  // translated, naming the file and, for a malformed one, the line

  bool ok() const { return error.isEmpty(); }
};

// Reads path, parses either curve format and fits the bands with the bank's filters at
// sampleRate.
CorrectionImport importCorrectionFile(const QString& path, int sampleRate);
