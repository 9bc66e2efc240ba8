/*
 * Edits the settings that persist between runs. DetailSettings reads and writes the store, while
 * the dialog works on a copy: the constructor fills the widgets from it, accept() checks the
 * report folder, and settings() reads the widgets back. The dialog does not save anything itself,
 * so after it is accepted the caller has to take settings() and call save(); after Cancel the old
 * values simply remain.
 */
#include "detailsdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "dialogunits.h"
#include "resources.h"

DetailSettings DetailSettings::load() {
    // The organisation, application and key names must match those in save(), or stored values are
    // not found. A key that is absent gives the default: false, or an empty folder.
    QSettings s(QStringLiteral("Vorrel"), QStringLiteral("vorrelwin"));
    DetailSettings d;
    d.standardSeparators = s.value(QStringLiteral("standardSeparators"), false).toBool();
    d.flipV = s.value(QStringLiteral("flipV"), false).toBool();
    d.reportFolder = s.value(QStringLiteral("reportFolder")).toString();
    return d;
}

void DetailSettings::save() const {
    QSettings s(QStringLiteral("Vorrel"), QStringLiteral("vorrelwin"));
    s.setValue(QStringLiteral("standardSeparators"), standardSeparators);
    s.setValue(QStringLiteral("flipV"), flipV);
    s.setValue(QStringLiteral("reportFolder"), reportFolder);
    s.sync();
}

QString DetailSettings::reportPathFor(const QString& outputPath) const {
    const QFileInfo output(outputPath);
    // completeBaseName cuts the last suffix only, so "cup.v2.x" gives "cup.v2.log". The suffix
    // test ignores case, and "cup.X" gives "cup.log" too.
    const QString name = (output.suffix().compare(QStringLiteral("x"), Qt::CaseInsensitive) == 0
                              ? output.completeBaseName()
                              : output.fileName()) +
                         QStringLiteral(".log");
    // A report folder replaces the output's folder; just the file name is carried over.
    return reportFolder.isEmpty() ? output.dir().filePath(name) : QDir(reportFolder).filePath(name);
}

DetailsDialog::DetailsDialog(const DetailSettings& settings, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("detailsDialog"));
    setWindowTitle(QStringLiteral("詳細設定"));
    setFont(dialogFont());
    auto layout = new QGridLayout(this);
    separatorsCheck = new QCheckBox(QStringLiteral("テクスチャー座標を Assimp 系のリーダー向けに区切る (u;v;,)(&S)"), this);
    separatorsCheck->setObjectName(QStringLiteral("standardSeparatorsCheck"));
    separatorsCheck->setChecked(settings.standardSeparators);
    separatorsCheck->setToolTip(
        QStringLiteral("Assimp、Irrlicht などで読む X ファイル向けです。アニメーションの速さ（AnimTicksPerSecond）も書きます"));
    layout->addWidget(separatorsCheck, 0, 0, 1, 3);
    flipVCheck = new QCheckBox(QStringLiteral("テクスチャー座標の v を上下反転する (1 − v)(&F)"), this);
    flipVCheck->setObjectName(QStringLiteral("flipVCheck"));
    flipVCheck->setChecked(settings.flipV);
    flipVCheck->setToolTip(
        QStringLiteral("Assimp 系のリーダーは v を画像の上端から数えます。上の区切りと合わせて使うと、テクスチャーが正しい向きになります"));
    layout->addWidget(flipVCheck, 1, 0, 1, 3);
    auto label = new QLabel(QStringLiteral("レポートの保存先(&L)"), this);
    reportFolderEdit = new QLineEdit(settings.reportFolder, this);
    reportFolderEdit->setObjectName(QStringLiteral("reportFolderEdit"));
    reportFolderEdit->setPlaceholderText(QStringLiteral("空欄: 出力ファイルと同じフォルダー"));
    reportFolderEdit->setAccessibleName(QStringLiteral("レポートの保存先"));
    reportFolderEdit->setToolTip(QStringLiteral("レポートを書くフォルダー。空欄なら出力ファイルと同じフォルダーです"));
    // The label cannot take the focus itself; as its buddy, the field gets it on the label's
    // shortcut, Alt+L.
    label->setBuddy(reportFolderEdit);
    auto browse = new QPushButton(QStringLiteral("参照(&B)..."), this);
    browse->setObjectName(QStringLiteral("reportFolderBrowse"));
    browse->setAccessibleName(QStringLiteral("レポートの保存先を選ぶ"));
    browse->setToolTip(QStringLiteral("レポートの保存先をフォルダーのボックスで選びます"));
    layout->addWidget(label, 2, 0);
    layout->addWidget(reportFolderEdit, 2, 1);
    layout->addWidget(browse, 2, 2);
    errorLabel = new QLabel(this);
    errorLabel->setObjectName(QStringLiteral("reportFolderError"));
    // The message will contain the folder as typed, and plain text keeps characters such as "<"
    // from being read as markup.
    errorLabel->setTextFormat(Qt::PlainText);
    // A hidden widget takes no room in the layout; the row appears when accept() refuses a folder.
    errorLabel->setVisible(false);
    layout->addWidget(errorLabel, 3, 1, 1, 2);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QString(), reportFolderEdit->text());
        // An empty result means that the folder box was cancelled, and the field keeps its text.
        if (!folder.isEmpty()) reportFolderEdit->setText(folder);
    });
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons, 4, 0, 1, 3);
    // accept is virtual, so OK reaches DetailsDialog::accept and its folder check although
    // QDialog's is named here. Cancel closes without a check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Taken after setFont, so the width follows the dialog font: with a base unit of 6 pixels, 260
    // units are 390 pixels. The height is left to the layout.
    setMinimumWidth(DialogUnits(font()).x(260));
}

void DetailsDialog::accept() {
    // Trimmed as in settings(), so the folder checked is the one handed back. A field of spaces
    // counts as empty, which is valid and puts reports beside the output.
    const QString folder = reportFolderEdit->text().trimmed();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        errorLabel->setText(statusText(StatusText::ReportFolderMissing).arg(folder));
        errorLabel->setVisible(true);
        reportFolderEdit->setFocus();
        // Returning without QDialog::accept() is what keeps the dialog open for a correction.
        return;
    }
    QDialog::accept();
}

// Reads the widgets as they stand at the call; the folder is known to have passed the check only
// once accept() has closed the dialog.
DetailSettings DetailsDialog::settings() const {
    DetailSettings d;
    d.standardSeparators = separatorsCheck->isChecked();
    d.flipV = flipVCheck->isChecked();
    d.reportFolder = reportFolderEdit->text().trimmed();
    return d;
}
