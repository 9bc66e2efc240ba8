// Dialog units to pixels, computed from the dialog font the way the Windows dialog manager
// does: the horizontal base unit is the average advance of "a".."z" and "A".."Z", rounded as
// (sum / 26 + 1) / 2; the vertical base unit is the font's height.
#pragma once

#include <QFont>
#include <QRect>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }
    int x(int units) const;  // horizontal dialog units to pixels
    int y(int units) const;  // vertical dialog units to pixels
    QRect rect(int left, int top, int width, int height) const;

private:
    int baseX_;
    int baseY_;
};

// The dialog font: "ＭＳ Ｐゴシック" at the desktop font's size, mapped to IPAPGothic or,
// failing that, to any Japanese proportional font present, so Japanese text never lacks
// glyphs.
QFont dialogFont();
// Makes the dialog font the application's, message boxes, tooltips and file boxes included.
void installDialogFont();
