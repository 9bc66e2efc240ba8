// The details dialog (詳細設定): the settings that have no place in the main dialog. Its values
// persist between runs (QSettings); the main dialog's own fields keep their defaults.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;

struct DetailSettings {
    // Texture coordinates as "u;v;," for readers built on Assimp (and Irrlicht).
    bool standardSeparators = false;
    // The folder reports are written to; empty: beside the output file.
    QString reportFolder;

    static DetailSettings load();
    void save() const;
    // The report's path for an output file.
    QString reportPathFor(const QString& outputPath) const;
};

class DetailsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DetailsDialog(const DetailSettings& settings, QWidget* parent = nullptr);
    DetailSettings settings() const;

    QCheckBox* separatorsCheck = nullptr;
    QLineEdit* reportFolderEdit = nullptr;
};
