#include "seam.h"

#include <QFileDialog>
#include <QMessageBox>

#include "detailsdialog.h"
#include "resources.h"

DialogSeam::~DialogSeam() = default;

void DialogSeam::message(QWidget* parent, const QString& text, Icon icon) {
    QMessageBox box(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, applicationName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

bool DialogSeam::question(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

bool DialogSeam::openFile(QWidget* parent, const QString& filter, QString* path) {
    QString chosen = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    if (chosen.isEmpty()) return false;
    *path = chosen;
    return true;
}

bool DialogSeam::saveFile(QWidget* parent, const QString& filter, QString* path) {
    // An existing file must be confirmed before it is chosen (the dialog asks by default).
    QString chosen = QFileDialog::getSaveFileName(parent, QString(), QString(), filter);
    if (chosen.isEmpty()) return false;
    *path = chosen;
    return true;
}

bool DialogSeam::editDetails(QWidget* parent, DetailSettings& settings) {
    DetailsDialog dialog(settings, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    settings = dialog.settings();
    return true;
}

DialogSeam& defaultSeam() {
    static DialogSeam seam;
    return seam;
}
