#include "maindialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QUrl>
#include <QValidator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "aboutdialog.h"
#include "detailsdialog.h"
#include "vorrel/job.h"
#include "converterapp.h"
#include "dialogunits.h"
#include "resources.h"
#include "seam.h"
#include "vorrel/xfile.h"

namespace {

QString decodeName(const std::string& bytes) {
    // Names in trueSpace files are code page 932 (Shift-JIS); invalid bytes show as
    // replacement characters.
    QStringDecoder decoder("CP932");
    if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::System);
    return decoder.decode(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// The system's cause of a failed read or write, in Japanese where the cause is a common one.
QString systemCause(const std::string& detail) {
    struct Known {
        int error;
        StatusText text;
    };
    static const Known known[] = {{ENOENT, StatusText::NoSuchFolder}, {EACCES, StatusText::NoPermission},
                                  {EPERM, StatusText::NoPermission},  {ENOSPC, StatusText::NoSpace},
                                  {EROFS, StatusText::ReadOnly},      {ENAMETOOLONG, StatusText::NameTooLong},
                                  {EISDIR, StatusText::IsAFolder}};
    for (const Known& k : known)
        if (detail == std::strerror(k.error)) return statusText(k.text);
    return QString::fromStdString(detail);
}

QString failureText(const vorrel::JobResult& c, const QString& outputPath) {
    using vorrel::ConversionFailure;
    const QString detail = QString::fromStdString(c.failureDetail);
    switch (c.failure) {
    case ConversionFailure::CannotOpen: {
        QString cause = c.failureDetail == std::strerror(ENOENT) ? statusText(StatusText::NoSuchFile)
                                                                : systemCause(c.failureDetail);
        return statusText(StatusText::CannotOpenInput).arg(cause);
    }
    case ConversionFailure::NotAFile: return statusText(StatusText::NotAFile);
    case ConversionFailure::NotTrueSpace: return statusText(StatusText::NotTrueSpace);
    case ConversionFailure::UnknownExtension: return statusText(StatusText::UnknownExtension);
    case ConversionFailure::TooLarge: return statusText(StatusText::TooLarge);
    case ConversionFailure::BadText: {
        const int colon = detail.indexOf(QStringLiteral(": "));
        return statusText(StatusText::BadText).arg(detail.left(colon), detail.mid(colon + 2));
    }
    case ConversionFailure::AsciiScene: return statusText(StatusText::AsciiScene);
    case ConversionFailure::NoScene: return statusText(StatusText::NoScene);
    case ConversionFailure::TooDeep: return statusText(StatusText::TooDeep);
    case ConversionFailure::TooManyFrames: return statusText(StatusText::TooManyFrames);
    case ConversionFailure::CannotCreate:
    case ConversionFailure::CannotWrite:
        return statusText(StatusText::CannotWriteOutput).arg(outputPath, systemCause(c.failureDetail));
    default: return loadString(104);
    }
}

// The local path of a dropped URL, or of a text that names one.
QString droppedPath(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

bool isTrueSpaceName(const QString& path) {
    const QString ext = path.right(4).toLower();
    return ext == QStringLiteral(".cob") || ext == QStringLiteral(".scn");
}

}  // namespace

// What a conversion on the worker thread came to.
struct MainDialog::Outcome {
    bool ok = false;
    enum class Thrown { None, OutOfMemory, Other } thrown = Thrown::None;
    QString failure;     // the cause, for the status line and the message box
    QString truncation;  // the warning of a truncated input
    QStringList warnings;  // textures that were not found or not copied, the report
    QStringList detail;    // the converter's warnings in its own words
    QString report;      // where the report went
    qint64 size = 0;     // bytes written
};

MainDialog::~MainDialog() {
    // The worker may be waiting for an answer from this thread: serve it until it ends.
    waitForConversion();
    if (worker_.joinable()) worker_.join();
}

MainDialog::MainDialog(ConverterApp& app, DialogSeam& seam, QWidget* parent)
    : QDialog(parent), app_(app), seam_(seam) {
    setObjectName(QStringLiteral("mainDialog"));
    setWindowTitle(QStringLiteral("Vorrelwin"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    icon = applicationIcon();
    buildControls();
    OnInitDialog();
}

void MainDialog::buildControls() {
    setFont(dialogFont());
    const DialogUnits du(font());
    setFixedSize(du.x(285), du.y(246));

    auto place = [&](QWidget* w, int id, const char* name, int x, int y, int cx, int cy) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(du.rect(x, y, cx, cy));
        if (id) {
            w->setProperty("controlId", id);
            controls_.insert(id, w);
        }
        return w;
    };
    auto label = [&](const QString& text, int x, int y, int cx, int cy, const char* name) {
        auto l = new QLabel(text, this);
        place(l, 0, name, x, y, cx, cy);
        return l;
    };

    // Template order, which is also the tab order.
    inputEdit_ = new QLineEdit(this);
    place(inputEdit_, IDC_INPUT_PATH, "inputPathEdit", 70, 7, 180, 14);
    inputEdit_->setMaxLength(kMaxInputPath);  // a longer paste is cut at the limit
    QLabel* inputLabel = label(QStringLiteral("入力ファイル(&I)"), 18, 11, 44, 8, "inputPathLabel");
    auto browseInput = new QPushButton(QStringLiteral("..."), this);
    place(browseInput, IDC_BROWSE_INPUT, "browseInputButton", 259, 7, 19, 14);
    outputEdit_ = new QLineEdit(this);
    place(outputEdit_, IDC_OUTPUT_PATH, "outputPathEdit", 68, 204, 180, 14);
    outputEdit_->setMaxLength(kMaxInputPath);
    QLabel* outputLabel = label(QStringLiteral("出力ファイル(&O)"), 13, 208, 48, 8, "outputPathLabel");
    auto browseOutput = new QPushButton(QStringLiteral("..."), this);
    place(browseOutput, IDC_BROWSE_OUTPUT, "browseOutputButton", 254, 204, 19, 14);
    tree = new QTreeWidget(this);
    place(tree, IDC_TREE, "sceneTree", 14, 42, 127, 151);
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setIconSize(QSize(16, 16));
    tree->setAccessibleName(QStringLiteral("Tree1"));
    // Long names scroll sideways instead of being cut.
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto convert = new QPushButton(QStringLiteral("trueSpace -> X 変換（&V)"), this);
    place(convert, IDC_CONVERT, "convertButton", 146, 177, 125, 14);
    convert->setDefault(true);
    formatCombo_ = new QComboBox(this);
    formatCombo_->setEditable(true);
    place(formatCombo_, IDC_OUTPUT_FORMAT, "outputFormatCombo", 145, 153, 126, 14);
    formatCombo_->setMaxVisibleItems(5);  // the template's 65 units include the drop-down list
    formatCombo_->setInsertPolicy(QComboBox::NoInsert);  // Enter never adds the typed text
    QLabel* formatLabel = label(QStringLiteral("出力ファイルの形式(&T)"), 146, 140, 76, 8, "outputFormatLabel");
    animationCheck_ = new QCheckBox(QStringLiteral("アニメーションを出力(&A)"), this);
    place(animationCheck_, IDC_EXPORT_ANIMATION, "exportAnimationCheck", 150, 45, 121, 10);
    auto details = new QPushButton(QStringLiteral("詳細設定(&D)"), this);
    place(details, IDC_DETAILS, "detailsButton", 219, 118, 50, 14);
    copyTexturesCheck_ = new QCheckBox(QStringLiteral("テクスチャーを出力先ににコピー(&C)"), this);
    place(copyTexturesCheck_, IDC_COPY_TEXTURES, "copyTexturesCheck", 150, 63, 121, 10);
    ppmCheck_ = new QCheckBox(QStringLiteral("テクスチャーをppmに変換(&P)"), this);
    place(ppmCheck_, IDC_TEXTURES_TO_PPM, "texturesToPpmCheck", 150, 81, 118, 10);
    ppmCheck_->setVisible(false);  // never shown
    QLabel* treeLabel = label(QStringLiteral("出力対象(&U)"), 7, 30, 47, 9, "treeLabel");
    reportCheck_ = new QCheckBox(QStringLiteral("レポートファイルの出力(&R)"), this);
    place(reportCheck_, IDC_WRITE_REPORT, "writeReportCheck", 150, 99, 115, 10);
    auto frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched
    place(frame, 0, "optionsFrame", 146, 39, 132, 97);
    frame->lower();

    // A label's mnemonic moves the focus to the control it labels; it never clicks a button
    // or toggles a box.
    inputLabel->setBuddy(inputEdit_);
    outputLabel->setBuddy(outputEdit_);
    formatLabel->setBuddy(formatCombo_);
    treeLabel->setBuddy(tree);

    // The outcome of the last conversion or load, and the progress of a running one.
    status_ = new QLabel(this);
    place(status_, 0, "statusLine", 7, 222, 271, 20);  // two lines: the outcome and a warning
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar(this);
    place(progress_, 0, "progressBar", 7, 223, 271, 11);
    progress_->setRange(0, 100);
    progress_->setVisible(false);

    // Drops anywhere on the dialog, text fields included, reach the dialog.
    inputEdit_->setAcceptDrops(false);
    outputEdit_->setAcceptDrops(false);
    if (formatCombo_->lineEdit()) formatCombo_->lineEdit()->setAcceptDrops(false);

    const int order[] = {IDC_INPUT_PATH, IDC_BROWSE_INPUT, IDC_OUTPUT_PATH, IDC_BROWSE_OUTPUT,
                         IDC_TREE, IDC_CONVERT, IDC_OUTPUT_FORMAT, IDC_EXPORT_ANIMATION,
                         IDC_DETAILS, IDC_COPY_TEXTURES, IDC_TEXTURES_TO_PPM, IDC_WRITE_REPORT};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(control(order[i]), control(order[i + 1]));
    for (int id : order) {
        // Enter on a focused push button presses that button, as on Windows; elsewhere it
        // presses the default button.
        if (auto button = qobject_cast<QPushButton*>(control(id))) button->setAutoDefault(true);
        control(id)->setFocusPolicy(id == IDC_TREE ? Qt::StrongFocus : control(id)->focusPolicy());
    }
    convert->setDefault(true);

    // Controls that start disabled.
    setEnabled({IDC_OUTPUT_PATH, IDC_BROWSE_OUTPUT, IDC_TREE, IDC_CONVERT, IDC_OUTPUT_FORMAT, IDC_EXPORT_ANIMATION,
                IDC_DETAILS, IDC_COPY_TEXTURES, IDC_TEXTURES_TO_PPM, IDC_WRITE_REPORT},
               false);

    connect(inputEdit_, &QLineEdit::textChanged, this, [this] {
        if (!exchanging_) onInputPathChanged();
    });
    connect(outputEdit_, &QLineEdit::textChanged, this, [this] {
        if (!exchanging_) onOutputPathChanged();
    });
    // A proposed output name follows the format: .x, or .glb for glTF.
    connect(formatCombo_, &QComboBox::currentTextChanged, this, [this] {
        if (exchanging_ || outputPathEdited || inputPath.isEmpty()) return;
        UpdateData(true);
        proposeOutput();
        UpdateData(false);
    });
    connect(browseInput, &QPushButton::clicked, this, &MainDialog::onBrowseInput);
    connect(browseOutput, &QPushButton::clicked, this, &MainDialog::onBrowseOutput);
    connect(convert, &QPushButton::clicked, this, &MainDialog::onConvert);
    connect(details, &QPushButton::clicked, this, &MainDialog::onDetails);
    // 1007 and 1011 have no command of their own; the check box toggles itself.
}

void MainDialog::OnInitDialog() {
    formatCombo_->addItem(QStringLiteral("DirectX Text"));
    formatCombo_->addItem(QStringLiteral("DirectX Text with template"));
    formatCombo_->addItem(QString::fromUtf8(kGltfFormat));
    UpdateData(false);
    setWindowIcon(icon);
    imageList = treeImages();
    inputEdit_->setFocus();
}

void MainDialog::setEnabled(std::initializer_list<int> ids, bool enabled) {
    for (int id : ids) control(id)->setEnabled(enabled);
}

bool MainDialog::UpdateData(bool saveAndValidate) {
    exchanging_ = true;
    DoDataExchange(saveAndValidate);
    exchanging_ = false;
    return true;
}

void MainDialog::DoDataExchange(bool in) {
    auto tooLong = [this](QWidget* w, int limit) {
        seam_.message(this, QStringLiteral("%1 文字以内で入力してください。").arg(limit), DialogSeam::Icon::Exclamation);
        w->setFocus();
    };
    // Row 1: the tree control is bound once, at construction.
    // Row 2: input path, at most PATH_MAX bytes. A field is written back only when its text
    // differs, so the caret and the undo history stay where the user left them.
    if (in) {
        QString text = inputEdit_->text();
        if (QFile::encodeName(text).size() > kMaxInputPath) return tooLong(inputEdit_, kMaxInputPath);
        inputPath = text;
    } else if (inputEdit_->text() != inputPath) {
        inputEdit_->setText(inputPath);
    }
    // Row 3: animation check box.
    if (in)
        exportAnimation = animationCheck_->isChecked() ? 1 : 0;
    else
        animationCheck_->setChecked(exportAnimation != 0);
    // Row 4: output format, at most 100 characters.
    if (in) {
        QString text = formatCombo_->currentText();
        if (text.size() > kMaxOutputFormat) return tooLong(formatCombo_, kMaxOutputFormat);
        outputFormat = text;
    } else {
        int found = formatCombo_->findText(outputFormat, Qt::MatchStartsWith);
        if (found >= 0)
            formatCombo_->setCurrentIndex(found);
        else
            formatCombo_->setEditText(outputFormat);
    }
    // Rows 5 to 7: the other check boxes.
    for (auto [box, field] : {std::pair{copyTexturesCheck_, &copyTextures}, std::pair{reportCheck_, &writeReport},
                              std::pair{ppmCheck_, &texturesToPpm}}) {
        if (in)
            *field = box->isChecked() ? 1 : 0;
        else
            box->setChecked(*field != 0);
    }
    // Row 8: output path.
    if (in)
        outputPath = outputEdit_->text();
    else if (outputEdit_->text() != outputPath)
        outputEdit_->setText(outputPath);
}

void MainDialog::onInputPathChanged() {
    tree->clear();
    UpdateData(true);
    bool usable = false;
    if (!inputPath.isEmpty()) {
        const QByteArray path = QFile::encodeName(inputPath);
        QByteArray ext = path.size() < 4 ? path : path.right(4);
        ext = ext.toLower();
        if (ext == ".cob" || ext == ".scn") {
            proposeOutput();
            QFile file(inputPath);
            usable = file.open(QIODevice::ReadOnly);
            file.close();
        }
    }
    if (!usable) {
        setEnabled({IDC_TREE, IDC_COPY_TEXTURES, IDC_EXPORT_ANIMATION, IDC_CONVERT, IDC_DETAILS, IDC_OUTPUT_FORMAT,
                    IDC_TEXTURES_TO_PPM, IDC_OUTPUT_PATH, IDC_WRITE_REPORT, IDC_BROWSE_OUTPUT},
                   false);
    } else if (!app_.loadBrowseFile(QFile::encodeName(inputPath))) {
        // The tree stays empty; the status line says why.
        const vorrel::CaligariFile& file = *app_.browseFile;
        switch (file.error) {
        case vorrel::ReadError::NotTrueSpace: showStatus(statusText(StatusText::NotTrueSpace)); break;
        case vorrel::ReadError::NotAFile: showStatus(statusText(StatusText::NotAFile)); break;
        case vorrel::ReadError::TooLarge: showStatus(statusText(StatusText::TooLarge)); break;
        case vorrel::ReadError::BadText:
            showStatus(statusText(StatusText::BadText).arg(file.errorLine).arg(QString::fromStdString(file.errorText)));
            break;
        default: showStatus(statusText(StatusText::CannotOpenInput).arg(systemCause(file.errorText))); break;
        }
    } else {
        if (app_.browseFile->truncation.found)
            showStatus({statusText(StatusText::Truncated).arg(statusText(StatusText::TruncatedInput))},
                       QStringLiteral("%1 is truncated: %2")
                           .arg(inputPath, QString::fromStdString(app_.browseFile->truncation.describe())));
        else
            showStatus(QString());
        fillTree(0, nullptr);
        tree->setCurrentItem(tree->topLevelItem(0));
        if (tree->topLevelItemCount() == 0) tree->clearSelection();
        bool hasMesh = false, hasAnimation = false;
        for (const auto& chunk : app_.browseFile->chunks) {
            hasMesh = hasMesh || chunk->kind() == vorrel::ChunkKind::Polyhedron;
            hasAnimation = hasAnimation || chunk->kind() == vorrel::ChunkKind::Channel;
        }
        control(IDC_COPY_TEXTURES)->setEnabled(hasMesh);
        control(IDC_EXPORT_ANIMATION)->setEnabled(hasAnimation);
        if (!hasAnimation) exportAnimation = 0;
        setEnabled({IDC_TREE, IDC_CONVERT, IDC_DETAILS, IDC_BROWSE_OUTPUT, IDC_OUTPUT_FORMAT, IDC_OUTPUT_PATH,
                    IDC_WRITE_REPORT, IDC_TEXTURES_TO_PPM},
                   true);
    }
    UpdateData(false);
}

void MainDialog::onOutputPathChanged() { outputPathEdited = true; }

bool MainDialog::gltfChosen() const { return outputFormat.startsWith(QString::fromUtf8(kGltfFormat)); }

void MainDialog::proposeOutput() {
    if (outputPathEdited) return;
    const QByteArray path = QFile::encodeName(inputPath);
    const QByteArray ext = path.right(4).toLower();
    if (path.size() < 4 || (ext != ".cob" && ext != ".scn")) return;
    outputPath = QFile::decodeName(path.left(path.size() - 4) + (gltfChosen() ? ".glb" : ".x"));
}

void MainDialog::onBrowseInput() {
    // The controls are read first, so that the write-back after the box keeps every change.
    UpdateData(true);
    QString chosen;
    // Qt separates the patterns with blanks; the box matches them without letter case.
    if (seam_.openFile(this, QStringLiteral("trueSpace (*.scn *.cob *.SCN *.COB)"), &chosen)) inputPath = chosen;
    UpdateData(false);
    onInputPathChanged();
}

void MainDialog::onBrowseOutput() {
    UpdateData(true);
    QString chosen;
    if (seam_.saveFile(this, QStringLiteral("Direct3DRM (*.x)"), &chosen)) {
        outputPath = chosen;
        // The Save box asked before an existing file was chosen: no second question.
        confirmedOutput_ = chosen;
        confirmedFor_ = inputPath;
    }
    UpdateData(false);
    onOutputPathChanged();
}

void MainDialog::onConvert() {
    if (converting_) return;  // one conversion at a time
    UpdateData(true);
    if (outputPath.isEmpty() || inputPath.isEmpty() || !app_.browseFile) {
        seam_.message(this, loadString(102), DialogSeam::Icon::Exclamation);
        return;
    }
    // An existing output is replaced only when the user said so, in the Save box for this
    // input or here.
    const bool confirmed = confirmedOutput_ == outputPath && confirmedFor_ == inputPath;
    if (!confirmed && QFileInfo::exists(outputPath) &&
        !seam_.question(this, statusText(StatusText::Overwrite).arg(outputPath)))
        return;
    const int mode = exportAnimation == 0 ? 1 : 0;
    converting_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    control(IDC_CONVERT)->setEnabled(false);
    control(IDC_INPUT_PATH)->setEnabled(false);
    shownPercent_ = -1;
    progress_->setValue(0);
    status_->setVisible(false);
    progress_->setVisible(true);

    const std::string input = QFile::encodeName(inputPath).toStdString();
    const std::string output = QFile::encodeName(outputPath).toStdString();
    const QString outputName = outputPath;
    const DetailSettings details = DetailSettings::load();
    vorrel::JobOptions options;
    options.mode = mode;
    options.standardSeparators = details.standardSeparators;
    options.templates = outputFormat.startsWith(QStringLiteral("DirectX Text with template"));
    // glTF: binary, or the JSON form with its files beside it for an output named .gltf.
    options.format = gltfChosen() ? vorrel::gltfFormatFor(output) : vorrel::OutputFormat::X;
    options.copyTextures = copyTextures != 0 && control(IDC_COPY_TEXTURES)->isEnabled();
    options.report = writeReport != 0;
    options.reportPath = QFile::encodeName(details.reportPathFor(outputPath)).toStdString();
    // A texture with other bytes in the output folder is replaced only when the user says so;
    // the question is asked on the GUI thread while the conversion waits for the answer.
    options.replaceTexture = [this](const std::string& target) {
        bool yes = false;
        QMetaObject::invokeMethod(
            this,
            [this, &target, &yes] {
                QApplication::restoreOverrideCursor();
                yes = seam_.question(this, statusText(StatusText::ReplaceTexture).arg(QFile::decodeName(target.c_str())));
                QApplication::setOverrideCursor(Qt::WaitCursor);
            },
            Qt::BlockingQueuedConnection);
        return yes;
    };
    options.progress = [this](vorrel::ConversionStage stage, std::uint64_t written, std::uint64_t expected) {
        int percent = stage == vorrel::ConversionStage::Reading    ? 0
                      : stage == vorrel::ConversionStage::Building ? 5
                      : stage == vorrel::ConversionStage::Done     ? 100
                      : 10 + int(89 * (expected ? double(written) / double(expected) : 0.0));
        if (percent == shownPercent_.exchange(percent)) return;
        QMetaObject::invokeMethod(progress_, [this, percent] { progress_->setValue(percent); }, Qt::QueuedConnection);
    };
    if (worker_.joinable()) worker_.join();
    // The conversion runs off the GUI thread, so the window keeps answering and repainting.
    worker_ = std::thread([this, input, output, outputName, options] {
        Outcome outcome;
        try {
            seam_.beforeConversion();
            const vorrel::JobResult r = vorrel::runConversion(input, output, options);
            outcome.ok = r.ok;
            outcome.size = qint64(r.outputSize);
            if (!r.ok) outcome.failure = failureText(r, outputName);
            if (r.truncation.found)
                outcome.truncation = QStringLiteral("%1 is truncated: %2")
                                         .arg(QFile::decodeName(input.c_str()),
                                              QString::fromStdString(r.truncation.describe()));
            // The warnings in the interface's language; the converter's own words go to the
            // tooltip and the report.
            for (const vorrel::TextureOutcome& t : r.textures) {
                using State = vorrel::TextureOutcome::State;
                const QString stored = QString::fromStdString(t.stored);
                // glTF carries its textures itself: a missing one matters without the copy box.
                if (!options.copyTextures && options.format == vorrel::OutputFormat::X) continue;
                if (t.state == State::Missing) outcome.warnings << statusText(StatusText::TextureMissing).arg(stored);
                if (t.state == State::Kept)
                    outcome.warnings << statusText(StatusText::TextureKept).arg(QFile::decodeName(t.target.c_str()));
                if (t.state == State::Refused)
                    outcome.warnings << statusText(StatusText::TextureRefused).arg(QString::fromStdString(t.name));
                if (t.state == State::Failed)
                    outcome.warnings << statusText(StatusText::TextureFailed)
                                            .arg(QFile::decodeName(t.source.c_str()), systemCause(t.detail));
            }
            for (const std::string& w : r.warnings) outcome.detail << QString::fromStdString(w);
            if (options.report && !r.reportWritten)
                outcome.warnings << statusText(StatusText::ReportNotWritten)
                                        .arg(QFile::decodeName(r.reportPath.c_str()), systemCause(r.reportError));
        } catch (const std::bad_alloc&) {
            outcome.thrown = Outcome::Thrown::OutOfMemory;
        } catch (...) {
            outcome.thrown = Outcome::Thrown::Other;
        }
        QMetaObject::invokeMethod(this, [this, outcome] { finishConversion(outcome); }, Qt::QueuedConnection);
    });
}

void MainDialog::finishConversion(const Outcome& outcome) {
    if (worker_.joinable()) worker_.join();
    progress_->setVisible(false);
    status_->setVisible(true);
    control(IDC_INPUT_PATH)->setEnabled(true);
    control(IDC_CONVERT)->setEnabled(true);
    // The wait cursor is gone before any message box shows.
    QApplication::restoreOverrideCursor();
    converting_ = false;
    switch (outcome.thrown) {
    case Outcome::Thrown::OutOfMemory:
        // The out-of-memory failure shows its own standard text.
        showStatus(QStringLiteral("メモリが不足しています。"));
        seam_.message(this, QStringLiteral("メモリが不足しています。"), DialogSeam::Icon::None);
        break;
    case Outcome::Thrown::Other:
        showStatus(loadString(104));
        seam_.message(this, loadString(104), DialogSeam::Icon::Exclamation);
        break;
    case Outcome::Thrown::None:
        if (outcome.ok) {
            QStringList warnings = outcome.warnings;
            if (!outcome.truncation.isEmpty()) warnings.prepend(statusText(StatusText::TruncatedInput));
            QStringList lines = {statusText(StatusText::Converted).arg(outputPath).arg(outcome.size)};
            if (!warnings.isEmpty()) {
                QString second = statusText(StatusText::Truncated).arg(warnings.first());
                if (warnings.size() > 1) second += statusText(StatusText::MoreWarnings).arg(warnings.size() - 1);
                lines << second;
            }
            QStringList detail = warnings.mid(1);
            detail << outcome.detail;
            showStatus(lines, detail.join(QLatin1Char('\n')));
        } else {
            showStatus(outcome.failure);
            seam_.message(this, outcome.failure, DialogSeam::Icon::Exclamation);
        }
        break;
    }
    UpdateData(false);
    inputEdit_->setFocus();
}

void MainDialog::onDetails() {
    // The settings that have no place here; they persist between runs.
    DetailSettings settings = DetailSettings::load();
    if (seam_.editDetails(this, settings)) settings.save();
}

void MainDialog::waitForConversion() {
    while (converting_) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

void MainDialog::showStatus(const QStringList& lines, const QString& detail) {
    // A long path gives up its middle, so the start and the end (the size, the cause) stay
    // readable; the tooltip has everything.
    const QFontMetrics metrics(status_->font());
    QStringList fitted;
    for (const QString& line : lines) fitted << metrics.elidedText(line, Qt::ElideMiddle, status_->width());
    status_->setText(fitted.join(QLatin1Char('\n')));
    QString tip = lines.join(QLatin1Char('\n'));
    if (!detail.isEmpty()) tip += QLatin1Char('\n') + detail;
    status_->setToolTip(tip);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    // Closing during a conversion waits for it, so nothing half-written stays behind.
    waitForConversion();
    QDialog::closeEvent(event);
}

void MainDialog::reject() {
    waitForConversion();
    QDialog::reject();
}

void MainDialog::fillTree(std::uint32_t parentId, QTreeWidgetItem* parentItem) {
    // A call for the top level (no parent item) indexes the chunks once for the whole fill.
    const bool top = parentItem == nullptr;
    if (top) {
        fillPath_.clear();
        fillIndex_ = vorrel::indexChildren(*app_.browseFile);
    }
    fillLevel(parentId, parentItem);
    if (top) fillIndex_.clear();
}

void MainDialog::fillLevel(std::uint32_t parentId, QTreeWidgetItem* parentItem) {
    QString label;
    QTreeWidgetItem* under = parentItem ? parentItem : tree->invisibleRootItem();
    if (fillPath_.size() >= std::size_t(vorrel::XFileConverter::kMaxDepth)) return;
    auto found = fillIndex_.find(parentId);
    if (found == fillIndex_.end()) return;
    for (const vorrel::CaligariChunk* child : found->second) {
        const vorrel::CaligariChunk& chunk = *child;
        const vorrel::ChunkKind kind = chunk.kind();
        if (kind == vorrel::ChunkKind::Group || kind == vorrel::ChunkKind::Polyhedron ||
            kind == vorrel::ChunkKind::Camera || kind == vorrel::ChunkKind::Light) {
            vorrel::NameRecord name = vorrel::NameRecord::read(chunk.reader());
            // A malformed record keeps the label built before it in this call.
            if (name.valid) {
                QString text = name.length == 0 ? QStringLiteral("名前なし") : decodeName(name.text);
                label = name.duplicateNumber == 0 ? text : QStringLiteral("%1,%2").arg(text).arg(name.duplicateNumber);
            }
        }
        under->setExpanded(true);
        int image = -1;
        QString text = label;
        switch (kind) {
        case vorrel::ChunkKind::Group: image = 3; break;
        case vorrel::ChunkKind::Polyhedron: image = 0; break;
        case vorrel::ChunkKind::Camera: image = 2; break;
        case vorrel::ChunkKind::Light: image = 1; break;
        case vorrel::ChunkKind::Scene:
            image = 4;
            text = QStringLiteral("シーン");
            break;
        default: continue;
        }
        // Parent links that loop stop at a chunk already being filled.
        if (std::find(fillPath_.begin(), fillPath_.end(), &chunk) != fillPath_.end()) continue;
        auto item = new QTreeWidgetItem(under, QStringList(text));
        item->setIcon(0, imageList.value(image));
        item->setData(0, Qt::UserRole, image);
        if (kind == vorrel::ChunkKind::Group || kind == vorrel::ChunkKind::Scene) {
            fillPath_.push_back(&chunk);
            fillLevel(chunk.id(), item);
            fillPath_.pop_back();
        }
    }
}

void MainDialog::onSystemCommand(int id) {
    if ((id & 0xFFF0) == kAboutCommand) {
        AboutDialog about(this);
        about.exec();
    }
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
    // Stands in for the window menu, which Linux desktops do not let programs extend.
    QString about = loadString(101);
    if (about.isEmpty()) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    menu.addSeparator();
    QAction* action = menu.addAction(about);
    connect(action, &QAction::triggered, this, [this] { onSystemCommand(kAboutCommand); });
    menu.exec(event->globalPos());
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void MainDialog::dropEvent(QDropEvent* event) {
    // File URLs, or a text that names them one a line.
    QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() && event->mimeData()->hasText()) {
        for (const QString& line : event->mimeData()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString text = line.trimmed();
            urls << (text.startsWith(QStringLiteral("file:")) ? QUrl(text) : QUrl::fromLocalFile(text));
        }
    }
    // The first local trueSpace file becomes the input, as if typed; every other dropped
    // path is shown in a message box of its own.
    bool taken = false;
    for (const QUrl& url : urls) {
        const QString path = droppedPath(url);
        if (!taken && url.isLocalFile() && isTrueSpaceName(path) && !converting_) {
            taken = true;
            inputPath = path;
            UpdateData(false);
            onInputPathChanged();
            continue;
        }
        seam_.message(this, path, DialogSeam::Icon::None);
    }
    event->acceptProposedAction();
}
