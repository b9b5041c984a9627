/*
 * Reads a correction file, has it fitted by fitCorrectionText() and copies the levels and errors
 * into the result. Each failure returns early with a translated message and no levels, so a result
 * holds either an error or the levels.
 */
#include "app/correction_import.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <string>

CorrectionImport importCorrectionFile(const QString& path, int sampleRate) {
  CorrectionImport result;
  const QString name = QFileInfo(path).fileName();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = QObject::tr("%1 cannot be read: %2").arg(name, file.errorString());
    return result;
  }
  // One byte more than the limit is asked for, so a file of exactly the limit passes and a longer
  // one is noticed without reading it all.
  QByteArray text = file.read(kLargestCorrectionFile + 1);
  if (file.error() != QFileDevice::NoError) {
    result.error = QObject::tr("%1 cannot be read: %2").arg(name, file.errorString());
    return result;
  }
  if (text.size() > kLargestCorrectionFile) {
    result.error = QObject::tr("%1 is larger than a correction curve can be.").arg(name);
    return result;
  }
  quillon::CorrectionFit fit;
  std::string error;
  if (!quillon::fitCorrectionText(std::string_view(text.constData(), size_t(text.size())),
                                  sampleRate, fit, &error)) {
    // The reader names the line as "line N: what"; the line number goes into our own words.
    const QString detail = QString::fromStdString(error);
    const QRegularExpressionMatch line = QRegularExpression("^line (\\d+): (.*)$").match(detail);
    result.error =
        line.hasMatch()
            ? QObject::tr("%1, line %2: %3").arg(name, line.captured(1), line.captured(2))
            : name + ": " + detail;
    return result;
  }
  for (int32_t level : fit.levels) result.levels.append(level);
  result.rmsErrorDb = fit.rmsErrorDb;
  result.maxErrorDb = fit.maxErrorDb;
  return result;
}
