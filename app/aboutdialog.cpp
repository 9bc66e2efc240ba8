/*
 * Builds the version box in its constructor: the dialog font is set first, the window and its
 * widgets are placed in units measured from it, and OK ends the dialog through accept(). The
 * widgets have the dialog as parent, which deletes them with itself.
 */
#include "aboutdialog.h"

#include <QLabel>
#include <QPushButton>

#include "dialogunits.h"
#include "resources.h"
#include "vorrel/version.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("バージョン情報 Vorrelwin"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(dialogFont());
    // Measured after setFont, so the units follow the dialog font. With base units of 6 by 12
    // pixels, for example, 255 by 59 units become 383 by 89 pixels.
    const DialogUnits du(font());
    setFixedSize(du.x(255), du.y(59));

    auto icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(applicationIconPixmap());
    // The position scales with the font; the icon's box stays 32 pixels square.
    icon->setGeometry(du.x(11), du.y(17), 32, 32);

    auto version = new QLabel(QStringLiteral("Vorrelwin Version " VORREL_VERSION), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(du.rect(40, 10, 119, 8));

    auto rights = new QLabel(QStringLiteral("Copyright (C) 1997 The Vorrel authors"), this);
    rights->setObjectName(QStringLiteral("aboutRights"));
    rights->setTextFormat(Qt::PlainText);
    rights->setGeometry(du.rect(40, 25, 185, 8));

    auto ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    ok->setGeometry(du.rect(216, 7, 32, 14));
    ok->setAccessibleName(QStringLiteral("閉じる"));
    ok->setToolTip(QStringLiteral("バージョン情報を閉じます"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
