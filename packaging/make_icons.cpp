// Writes the hicolor theme icons of vorrelwin from the dialog's own 32 x 32 icon, at build
// time: DIR/SIZExSIZE/NAME.png for each size and DIR/scalable/NAME.svg.
// Usage: make_icons DIR NAME (with QT_QPA_PLATFORM=offscreen where there is no display)
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTextStream>

#include <iostream>

#include "resources.h"

namespace {

// The icon is pixel art: whole multiples keep its pixels square and sharp; the other sizes
// are scaled smoothly from the nearest larger multiple.
QImage scaled(const QImage& icon, int size) {
    const int side = icon.width();
    if (size % side == 0) return icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const int up = side * ((size + side - 1) / side);
    return icon.scaled(up, up, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The same pixels as squares of a vector drawing: one rectangle per run of a colour in a row.
QString svgOf(const QImage& icon) {
    QString svg;
    QTextStream out(&svg);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << icon.width() << "\" height=\"" << icon.height()
        << "\" viewBox=\"0 0 " << icon.width() << ' ' << icon.height() << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width();) {
            const QRgb c = icon.pixel(x, y);
            int end = x + 1;
            while (end < icon.width() && icon.pixel(end, y) == c) ++end;
            if (qAlpha(c) != 0) {
                out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x << "\" height=\"1\" fill=\"#"
                    << QString::asprintf("%02x%02x%02x", qRed(c), qGreen(c), qBlue(c)) << '"';
                if (qAlpha(c) != 255) out << " fill-opacity=\"" << QString::number(qAlpha(c) / 255.0, 'f', 3) << '"';
                out << "/>\n";
            }
            x = end;
        }
    }
    out << "</svg>\n";
    return svg;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: make_icons DIR NAME\n";
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QImage icon = applicationIconPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2").arg(dir).arg(size);
        if (!QDir().mkpath(folder) || !scaled(icon, size).save(folder + '/' + name + ".png")) {
            std::cerr << "make_icons: cannot write " << qPrintable(folder) << '\n';
            return 1;
        }
    }
    QDir().mkpath(dir + "/scalable");
    QFile svg(dir + "/scalable/" + name + ".svg");
    if (!svg.open(QIODevice::WriteOnly) || svg.write(svgOf(icon).toUtf8()) < 0 || !svg.flush()) {
        std::cerr << "make_icons: cannot write " << qPrintable(svg.fileName()) << '\n';
        return 1;
    }
    return 0;
}
