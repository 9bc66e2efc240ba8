// The main dialog: input and output paths, the scene tree, the format and option boxes and
// the convert button, which stops a running conversion.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <optional>

#include "batchinputs.h"
#include "conversionworker.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class ConverterApp;
class DialogSeam;

class MainDialog : public QDialog {
    Q_OBJECT
public:
    // The form's states: idle (what can be used follows the input), a batch of files ready
    // to convert into one folder, or converting, where every control but the convert button
    // (then the stop button) is locked.
    enum class State { Idle, Batch, Converting };

    static constexpr int kAboutCommand = 0x0010;
    // The platform's path limit (PATH_MAX) for the input and output fields.
    static constexpr int kMaxInputPath = 4096;
    // Recent inputs kept in the history.
    static constexpr int kHistorySize = 10;
    // The format box's items; the first two write X, the third glTF.
    static const QStringList& formatNames();

    MainDialog(ConverterApp& app, DialogSeam& seam, QWidget* parent = nullptr);
    ~MainDialog() override;

    // Exchange between the fields and the controls: true copies the controls into the
    // fields, false the fields into the controls.
    bool UpdateData(bool saveAndValidate);
    void DoDataExchange(bool saveAndValidate);

    // Opens paths given together (a drop, the Open box, the command line): one trueSpace
    // file becomes the input; several, or folders (searched for .cob and .scn below them),
    // become a batch. Other paths are named in a message.
    // `notLocal`: what was dropped but names no local file (only named in the message).
    void openInputs(const QStringList& paths, const QStringList& notLocal = {});
    using BatchItem = ::BatchItem;
    const QList<BatchItem>& batch() const { return batch_; }
    void onInputPathChanged();
    void onOutputPathChanged();
    void onBrowseInput();
    void onBrowseOutput();
    // Starts a conversion, or asks to stop the running one.
    void onConvert();
    void onDetails();
    void onSystemCommand(int id);
    State state() const { return state_; }
    bool converting() const { return state_ == State::Converting; }
    // Sets every control for the state (and, when idle, for what the input allows).
    void enterState(State state);
    // Asks the running conversion to stop at its next progress step.
    void cancelConversion();
    // The status line at the bottom of the dialog and the progress bar shown while converting.
    QLabel* statusLine() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    // The input as a path: the field's text with a file: URL decoded, a leading ~ expanded and
    // surrounding quotes dropped.
    QString inputFile() const;
    // The recent inputs, newest first.
    QStringList history() const { return history_; }

    // Fields.
    QString inputPath;
    int exportAnimation = 0;
    QString outputFormat = formatNames().first();
    int copyTextures = 1;
    int writeReport = 1;
    QString outputPath;
    // Whether the user chose the output (typed, pasted or picked it): its folder is then kept
    // for the next input.
    bool outputPathEdited = false;
    QIcon icon;
    QVector<QIcon> imageList;
    QTreeWidget* tree = nullptr;

signals:
    void startConversion(const ConversionRequest& request);
    void startBatch(const QList<ConversionRequest>& requests);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void OnInitDialog();
    void finishConversion(const ConversionOutcome& outcome);
    void enterBatch(const QList<BatchItem>& items, const QString& outputFolder);
    void leaveBatch();
    void convertBatch();
    void finishBatchItem(int index, const ConversionOutcome& outcome);
    void finishBatch();
    // Shows the lines on the status line, each fitted to its width (the middle elided), and
    // the whole text, with `detail` below it, as its tooltip; announced to assistive tools.
    void showStatus(const QStringList& lines, const QString& detail = QString());
    void showStatus(const QString& text) { showStatus(text.isEmpty() ? QStringList() : QStringList{text}); }
    // Asks whether to stop the running conversion; true when it was asked to stop.
    bool askToCancel();
    bool gltfChosen() const;
    // The output's extension for the chosen format (an output named .gltf keeps it).
    QString outputExtension() const;
    // Proposes the output name from the input's, in the folder the user chose, if any.
    void proposeOutput();
    void onFormatChanged();
    void updateConvertCaption();
    void updateTitle();
    void loadMemory();
    void saveMemory() const;
    void remember(const QString& input);
    void fillHistoryMenu();
    // The job's options from the form and the details, for the request's output.
    void fillOptions(ConversionRequest& request, const struct DetailSettings& details);
    // The texture question of a running job, asked on this thread.
    bool askReplaceTexture(const QString& target);

    ConverterApp& app_;
    DialogSeam& seam_;
    QLineEdit* inputEdit_ = nullptr;
    QLineEdit* outputEdit_ = nullptr;
    QComboBox* formatCombo_ = nullptr;
    QCheckBox* animationCheck_ = nullptr;
    QCheckBox* copyTexturesCheck_ = nullptr;
    QCheckBox* reportCheck_ = nullptr;
    QPushButton* browseInput_ = nullptr;
    QPushButton* browseOutput_ = nullptr;
    QPushButton* convert_ = nullptr;
    QPushButton* details_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* outputLabel_ = nullptr;
    QLabel* treeLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QStackedWidget* bottom_ = nullptr;
    QMenu* historyMenu_ = nullptr;
    bool exchanging_ = false;
    State state_ = State::Idle;
    // What the input allows: a readable trueSpace file, with meshes, with animation.
    bool inputUsable_ = false;
    bool hasMesh_ = false;
    bool hasAnimation_ = false;
    QStringList history_;
    QList<BatchItem> batch_;
    QList<ConversionOutcome> batchResults_;
    bool batchRunning_ = false;
    QString lastInputFolder_;
    QString lastOutputFolder_;
    // The output the user confirmed in the Save box, and the input it was chosen for.
    QString confirmedOutput_;
    QString confirmedFor_;
    // The running job's answer for every further texture ("すべてに適用").
    std::optional<bool> textureAnswerForAll_;
    bool cancelRequested_ = false;
    bool closeWhenDone_ = false;
    QThread thread_;
    ConversionWorker* worker_ = nullptr;
};
