// The main dialog (dialog template 102): input and output paths, the scene tree, the
// option check boxes and the convert button.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QMap>
#include <QString>
#include <QVector>
#include <atomic>
#include <thread>
#include <vector>

#include "vorrel/caligari.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class ConverterApp;
class DialogSeam;

class MainDialog : public QDialog {
    Q_OBJECT
public:
    // Control ids of the dialog template.
    enum ControlId {
        IDC_INPUT_PATH = 1000,
        IDC_BROWSE_INPUT = 1001,
        IDC_OUTPUT_PATH = 1002,
        IDC_BROWSE_OUTPUT = 1003,
        IDC_TREE = 1004,
        IDC_CONVERT = 1005,
        IDC_OUTPUT_FORMAT = 1006,
        IDC_EXPORT_ANIMATION = 1007,
        IDC_DETAILS = 1009,
        IDC_COPY_TEXTURES = 1010,
        IDC_TEXTURES_TO_PPM = 1011,
        IDC_WRITE_REPORT = 1013,
    };
    static constexpr int kAboutCommand = 0x0010;
    // The platform's path limit (PATH_MAX) for the input and output fields.
    static constexpr int kMaxInputPath = 4096;
    static constexpr int kMaxOutputFormat = 100;

    MainDialog(ConverterApp& app, DialogSeam& seam, QWidget* parent = nullptr);
    ~MainDialog() override;

    QWidget* control(int id) const { return controls_.value(id); }

    // Exchange between the fields and the controls: true copies the controls into the
    // fields, false the fields into the controls.
    bool UpdateData(bool saveAndValidate);
    void DoDataExchange(bool saveAndValidate);

    void onInputPathChanged();
    void onOutputPathChanged();
    void onBrowseInput();
    void onBrowseOutput();
    void onConvert();
    void onDetails();
    void onSystemCommand(int id);
    // Whether a conversion runs on its worker thread; waitForConversion returns once it has
    // ended and its outcome is shown.
    bool converting() const { return converting_; }
    void waitForConversion();
    // The status line at the bottom of the dialog and the progress bar shown while converting.
    QLabel* statusLine() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    // Fills the tree with the chunks whose parent id is parentId, below parentItem (null for
    // the top level), depth first in file order.
    void fillTree(std::uint32_t parentId, QTreeWidgetItem* parentItem);

    // Fields.
    QString inputPath;
    int exportAnimation = 0;
    QString outputFormat = QStringLiteral("DirectX Text");
    int copyTextures = 1;
    int writeReport = 1;
    int texturesToPpm = 0;
    QString outputPath;
    bool outputPathEdited = false;
    // The format combo box's item for glTF output.
    static constexpr const char* kGltfFormat = "glTF 2.0 (.glb)";
    QIcon icon;
    QVector<QIcon> imageList;
    QTreeWidget* tree = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void OnInitDialog();
    void setEnabled(std::initializer_list<int> ids, bool enabled);
    void fillLevel(std::uint32_t parentId, QTreeWidgetItem* parentItem);
    struct Outcome;
    void finishConversion(const Outcome& outcome);
    // Shows the lines on the status line, each fitted to its width (the middle elided), and
    // the whole text, with `detail` below it, as its tooltip.
    void showStatus(const QStringList& lines, const QString& detail = QString());
    void showStatus(const QString& text) { showStatus(text.isEmpty() ? QStringList() : QStringList{text}); }

    ConverterApp& app_;
    DialogSeam& seam_;
    QMap<int, QWidget*> controls_;
    QLineEdit* inputEdit_ = nullptr;
    QLineEdit* outputEdit_ = nullptr;
    QComboBox* formatCombo_ = nullptr;
    QCheckBox* animationCheck_ = nullptr;
    QCheckBox* copyTexturesCheck_ = nullptr;
    QCheckBox* ppmCheck_ = nullptr;
    QCheckBox* reportCheck_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool exchanging_ = false;
    bool gltfChosen() const;
    // Proposes the output name from the input's, unless the user has edited it.
    void proposeOutput();
    bool converting_ = false;
    std::thread worker_;
    std::atomic<int> shownPercent_{-1};
    // The output the user confirmed in the Save box, and the input it was chosen for.
    QString confirmedOutput_;
    QString confirmedFor_;
    // Chunks on the path of the current tree fill, so that looping parent links end.
    std::vector<const vorrel::CaligariChunk*> fillPath_;
    // The browse-time file's chunks by parent id, built once per fill.
    vorrel::ChildIndex fillIndex_;
};
