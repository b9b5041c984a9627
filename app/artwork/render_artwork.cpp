// Renders the panel's artwork from its SVG sources at build time.
//   tonedeck_render_artwork [--size N] SOURCE_DIR OUTPUT_DIR NAME...
// Each NAME (for example "dialog/new_mask") is read from SOURCE_DIR/NAME.svg and written to
// OUTPUT_DIR/NAME.png at the size the SVG declares, or N by N pixels with --size. Pictures whose name ends in "mask" become
// one-bit bitmaps: black where the window shows, white where it is cut away.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

namespace {

bool render(const QString& source, const QString& target, bool mask, int side) {
  QSvgRenderer renderer(source);
  if (!renderer.isValid()) return false;
  const QSize size = side > 0 ? QSize(side, side) : renderer.defaultSize();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(mask ? Qt::white : Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
  }
  if (mask) {
    image = image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither |
                                                           Qt::AvoidDither);
  }
  QDir().mkpath(QFileInfo(target).path());
  return image.save(target, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTextStream err(stderr);
  QStringList args = app.arguments();
  int side = 0;
  if (args.size() > 2 && args[1] == "--size") {
    bool ok = false;
    side = args[2].toInt(&ok);
    if (!ok || side <= 0 || side > 4096) {
      err << "--size takes a side in pixels from 1 to 4096\n";
      return 2;
    }
    args.remove(1, 2);
  }
  if (args.size() < 3) {
    err << "usage: tonedeck_render_artwork [--size N] SOURCE_DIR OUTPUT_DIR NAME...\n";
    return 2;
  }
  int failures = 0;
  for (int i = 3; i < args.size(); ++i) {
    const QString& name = args[i];
    const QString source = args[1] + "/" + name + ".svg";
    const QString target = args[2] + "/" + name + ".png";
    if (!render(source, target, name.endsWith("mask"), side)) {
      err << "cannot render " << source << "\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
