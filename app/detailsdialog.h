// The details dialog (詳細設定): the settings that have no place in the main dialog. Its values
// persist between runs (QSettings), beside the main dialog's memory.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;

struct DetailSettings {
    // Texture coordinates as "u;v;," for readers built on Assimp (and Irrlicht).
    bool standardSeparators = false;
    // v written as 1 - v: readers built on Assimp count v from the image's top edge.
    bool flipV = false;
    // The folder reports are written to; empty: beside the output file.
    QString reportFolder;

    static DetailSettings load();
    void save() const;
    // The report's path for an output file: NAME.log beside NAME.x, NAME.glb.log beside
    // NAME.glb (and so on), so the reports of an X and a glTF run of one input are two files.
    QString reportPathFor(const QString& outputPath) const;
};

class DetailsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DetailsDialog(const DetailSettings& settings, QWidget* parent = nullptr);
    DetailSettings settings() const;
    // OK: a report folder that is not an existing folder is refused, with the cause below
    // the field, and the dialog stays open.
    void accept() override;

    QCheckBox* separatorsCheck = nullptr;
    QCheckBox* flipVCheck = nullptr;
    QLineEdit* reportFolderEdit = nullptr;
    class QLabel* errorLabel = nullptr;
};
