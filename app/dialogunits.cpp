#include "dialogunits.h"

#include <QFontDatabase>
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
    font.setPointSize(9);
    return font;
}
