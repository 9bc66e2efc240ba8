/*
 * Puts messages, questions, file choices and detail settings to the user in modal Qt boxes and
 * returns the answer to the caller. Each call blocks until its box closes. The bool results tell
 * whether the user agreed or chose something; the choice itself goes out through the pointer or
 * reference argument, which the file and folder boxes leave untouched on cancel. The class holds
 * no data, so one shared default object serves all callers.
 */
#include "seam.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QSize>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <QMessageBox>
#include <QPushButton>

#include "detailsdialog.h"
#include "dialogunits.h"
#include "resources.h"

DialogSeam::~DialogSeam() = default;

void DialogSeam::message(QWidget* parent, const QString& text, Icon icon) {
    QMessageBox box(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, windowName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

bool DialogSeam::question(QWidget* parent, const QString& text, const QString& yes, const QString& no) {
    QMessageBox box(QMessageBox::Question, windowName(), text, QMessageBox::NoButton, parent);
    QPushButton* yesButton = box.addButton(yes, QMessageBox::AcceptRole);
    QPushButton* noButton = box.addButton(no, QMessageBox::RejectRole);
    box.setDefaultButton(noButton);
    box.setEscapeButton(noButton);
    box.exec();
    // Compares the clicked button itself, because exec() gives no standard button code for custom
    // buttons. Escape counts as a click on `noButton`, hence false.
    return box.clickedButton() == yesButton;
}

bool DialogSeam::replaceQuestion(QWidget* parent, const QString& text, bool* forAll) {
    QMessageBox box(QMessageBox::Question, windowName(), text, QMessageBox::NoButton, parent);
    QPushButton* replace = box.addButton(QStringLiteral("置き換える(&R)"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("置き換えない(&K)"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    auto all = new QCheckBox(QStringLiteral("すべてに適用(&A)"), &box);
    box.setCheckBox(all);
    // The tick is read whichever button closes the box: keeping with it ticked, even by Escape,
    // gives false with `forAll` true.
    box.exec();
    *forAll = all->isChecked();
    return box.clickedButton() == replace;
}

namespace {
// A file box wide enough for its columns (name, size, type, date) to be read whole: the size,
// type and date columns take what their text needs, the name the rest.
void fitFileBox(QFileDialog& box) {
    const DialogUnits du(box.font());
    // Grows each dimension separately: a hint of 700 x 300 against a minimum of 640 x 400 gives
    // 700 x 400.
    box.resize(box.sizeHint().expandedTo(QSize(du.x(420), du.y(240))));
    // Looks up the list inside Qt's own file box by its object name. Where there is none, as with
    // a native box, only the resize applies.
    if (auto view = box.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        // Otherwise the last column would also stretch and take width meant for the name.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < 4; ++column) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}
}  // namespace

bool DialogSeam::openFiles(QWidget* parent, const QString& filter, const QString& folder, QStringList* chosen) {
    // The box itself rather than the static call, so that it opens wide enough for its columns
    // (name, size, type, date) to be read.
    QFileDialog box(parent, QStringLiteral("入力ファイルを開く"), folder, filter);
    box.setFileMode(QFileDialog::ExistingFiles);
    fitFileBox(box);
    if (box.exec() != QDialog::Accepted) return false;
    *chosen = box.selectedFiles();
    return !chosen->isEmpty();
}

bool DialogSeam::chooseFolder(QWidget* parent, QString* path) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, QStringLiteral("出力フォルダーを選ぶ"), *path);
    if (chosen.isEmpty()) return false;
    *path = chosen;
    return true;
}

bool DialogSeam::saveFile(QWidget* parent, const QString& filter, const QString& suffix, QString* path) {
    // For "/out/a.x" the box opens in "/out", and selectFile below fills in the name.
    QFileDialog box(parent, QStringLiteral("出力ファイルを保存"), QFileInfo(*path).path(), filter);
    fitFileBox(box);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setDefaultSuffix(suffix);  // an existing file is confirmed before it is chosen
    if (!path->isEmpty()) box.selectFile(*path);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    *path = box.selectedFiles().first();
    return true;
}

bool DialogSeam::editDetails(QWidget* parent, DetailSettings& settings) {
    DetailsDialog dialog(settings, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    settings = dialog.settings();
    return true;
}

DialogSeam& defaultSeam() {
    // Built on the first call and kept until the program ends, so the reference stays valid
    // meanwhile.
    static DialogSeam seam;
    return seam;
}
