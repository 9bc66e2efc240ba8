#include "dialogunits.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QStringList>

namespace {
int mulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }
}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    int sum = metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    baseX_ = (sum / 26 + 1) / 2;
    baseY_ = metrics.height();
}

int DialogUnits::x(int units) const { return mulDiv(units, baseX_, 4); }
int DialogUnits::y(int units) const { return mulDiv(units, baseY_, 8); }

QRect DialogUnits::rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
}

QFont dialogFont() {
    static const QString name = QStringLiteral("ＭＳ Ｐゴシック");
    static bool mapped = false;
    if (!mapped) {
        mapped = true;
        QStringList substitutes;
        const QStringList families = QFontDatabase::families();
        if (families.contains(QStringLiteral("IPAPGothic"))) substitutes << QStringLiteral("IPAPGothic");
        for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese))
            if (!substitutes.contains(family) && !QFontDatabase::isFixedPitch(family)) substitutes << family;
        for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese))
            if (!substitutes.contains(family)) substitutes << family;
        if (!substitutes.isEmpty()) QFont::insertSubstitutions(name, substitutes);
    }
    // IPAPGothic by name first: a locale's fontconfig alias (Droid Sans Fallback under
    // ja_JP) would otherwise win over the substitution and change every metric.
    QFont font(name);
    font.setFamilies({QStringLiteral("IPAPGothic"), name});
    // The size follows the desktop's font (9 points where it names none).
    static const qreal desktopSize = QGuiApplication::font().pointSizeF();
    font.setPointSizeF(desktopSize > 0 ? desktopSize : 9);
    return font;
}

void installDialogFont() {
    const QFont font = dialogFont();
    QApplication::setFont(font);
    // Message boxes, tooltips, menus and the file boxes, which a platform theme may give
    // fonts of their own.
    for (const char* widget : {"QMessageBox", "QTipLabel", "QMenu", "QFileDialog"})
        QApplication::setFont(font, widget);
}
