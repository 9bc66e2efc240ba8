#include "maindialog.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "aboutdialog.h"
#include "batchinputs.h"
#include "converterapp.h"
#include "detailsdialog.h"
#include "dialogunits.h"
#include "resources.h"
#include "scenetree.h"
#include "seam.h"
#include "vorrel/job.h"

namespace {

// What the scene tree is for, for screen readers and the tooltip.
const QString kTreeDescription =
    QStringLiteral("入力ファイルのグループ、メッシュ、カメラ、ライト。チェックを外したものは、その下のものとともに変換されません");


// The folder part of a path with its slash ("" for a bare name).
QString folderPart(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/')) + 1); }

QSettings memory() { return QSettings(QStringLiteral("Vorrel"), QStringLiteral("vorrelwin")); }

// What a widget is for: its accessible name and its tooltip.
void describe(QWidget* w, const QString& name, const QString& tip) {
    w->setAccessibleName(name);
    w->setToolTip(tip);
}

}  // namespace

const QStringList& MainDialog::formatNames() {
    static const QStringList names = {QStringLiteral("DirectX Text"), QStringLiteral("DirectX Text with template"),
                                      QStringLiteral("glTF 2.0 (.glb)")};
    return names;
}

MainDialog::~MainDialog() {
    saveMemory();
    // A running job is stopped; a texture question it waits for is answered "keep" without
    // being shown, so the worker thread can end.
    cancelRequested_ = true;
    if (worker_) worker_->requestCancel();
    thread_.quit();
    while (!thread_.wait(20)) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

MainDialog::MainDialog(ConverterApp& app, DialogSeam& seam, QWidget* parent)
    : QDialog(parent), app_(app), seam_(seam) {
    setObjectName(QStringLiteral("mainDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setAcceptDrops(true);
    icon = applicationIcon();
    buildControls();
    OnInitDialog();

    // The conversion runs on a thread of its own, so the window keeps answering; the worker
    // reports through signals, which arrive on this thread.
    qRegisterMetaType<ConversionRequest>();
    qRegisterMetaType<ConversionOutcome>();
    qRegisterMetaType<QList<ConversionRequest>>();
    worker_ = new ConversionWorker(seam_);
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &MainDialog::startConversion, worker_, &ConversionWorker::run);
    connect(worker_, &ConversionWorker::progress, progress_, [this](int percent) {
        // A range of 0 to 0 shows a busy bar.
        progress_->setRange(0, percent == ConversionWorker::kBusy ? 0 : 100);
        if (percent != ConversionWorker::kBusy) progress_->setValue(percent);
    });
    connect(worker_, &ConversionWorker::finished, this, &MainDialog::finishConversion);
    connect(this, &MainDialog::startBatch, worker_, &ConversionWorker::runBatch);
    connect(worker_, &ConversionWorker::itemFinished, this, &MainDialog::finishBatchItem);
    connect(worker_, &ConversionWorker::batchFinished, this, &MainDialog::finishBatch);
    thread_.setObjectName(QStringLiteral("conversion"));
    thread_.start();
}

void MainDialog::buildControls() {
    setFont(dialogFont());
    const DialogUnits du(font());

    auto label = [&](const QString& text, const char* name) {
        auto l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };

    inputEdit_ = new QLineEdit(this);
    inputEdit_->setObjectName(QStringLiteral("inputPathEdit"));
    inputEdit_->setMaxLength(kMaxInputPath);  // a longer paste is cut at the limit
    inputEdit_->setPlaceholderText(statusText(StatusText::InputHint));
    describe(inputEdit_, QStringLiteral("入力ファイル"),
             QStringLiteral("変換する trueSpace のファイル（.cob / .scn）。file: の URL や ~ で始まるパスも使えます"));
    auto completer = new QCompleter(this);
    auto files = new QFileSystemModel(completer);
    files->setRootPath(QString());
    files->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    // Folders and trueSpace files only, any letter case.
    files->setNameFilters({QStringLiteral("*.cob"), QStringLiteral("*.scn")});
    files->setNameFilterDisables(false);
    completer->setModel(files);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    inputEdit_->setCompleter(completer);
    // Enter while the list of completions shows, with none of them picked, converts as it
    // does without the list (the completer would otherwise keep the key from the dialog).
    connect(inputEdit_, &QLineEdit::returnPressed, this, [this, completer] {
        if (completer->popup()->isVisible() && !completer->popup()->currentIndex().isValid())
            QTimer::singleShot(0, convert_, [this] {
                if (convert_->isEnabled() && !converting()) convert_->click();
            });
    });
    historyMenu_ = new QMenu(this);
    historyMenu_->setObjectName(QStringLiteral("historyMenu"));
    QAction* historyAction =
        inputEdit_->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QLineEdit::TrailingPosition);
    historyAction->setObjectName(QStringLiteral("historyAction"));
    historyAction->setText(QStringLiteral("最近使ったファイル"));
    historyAction->setToolTip(QStringLiteral("最近使ったファイル"));
    connect(historyAction, &QAction::triggered, this, [this] {
        fillHistoryMenu();
        historyMenu_->popup(inputEdit_->mapToGlobal(inputEdit_->rect().bottomRight()) -
                            QPoint(historyMenu_->sizeHint().width(), 0));
    });
    QLabel* inputLabel = label(QStringLiteral("入力ファイル(&I)"), "inputPathLabel");
    browseInput_ = new QPushButton(QStringLiteral("参照(&B)..."), this);
    browseInput_->setObjectName(QStringLiteral("browseInputButton"));
    describe(browseInput_, QStringLiteral("入力ファイルを選ぶ"), QStringLiteral("入力ファイルを開くボックスで選びます"));

    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("sceneTree"));
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setIconSize(QSize(16, 16));
    tree->setSelectionMode(QAbstractItemView::NoSelection);  // its check boxes choose what converts
    describe(tree, QStringLiteral("出力対象"), kTreeDescription);
    // The focus shows as a frame, since no item is ever selected.
    tree->setStyleSheet(QStringLiteral("QTreeWidget:focus { border: 2px solid palette(highlight); }"));
    // Long names scroll sideways instead of being cut.
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setMinimumSize(du.x(90), du.y(40));
    QLabel* treeLabel = label(QStringLiteral("出力対象(&U)"), "treeLabel");
    treeLabel_ = treeLabel;

    formatCombo_ = new QComboBox(this);
    formatCombo_->setObjectName(QStringLiteral("outputFormatCombo"));
    describe(formatCombo_, QStringLiteral("出力ファイルの形式"),
             QStringLiteral("DirectX の X（テンプレート宣言つきも）か glTF 2.0"));
    QLabel* formatLabel = label(QStringLiteral("出力ファイルの形式(&T)"), "outputFormatLabel");
    animationCheck_ = new QCheckBox(QStringLiteral("アニメーションを出力(&A)"), this);
    animationCheck_->setObjectName(QStringLiteral("exportAnimationCheck"));
    describe(animationCheck_, QStringLiteral("アニメーションを出力"),
             QStringLiteral("入力ファイルのアニメーションも書き出します（アニメーションのあるファイルだけ）"));
    copyTexturesCheck_ = new QCheckBox(QStringLiteral("テクスチャーを出力先にコピー(&C)"), this);
    copyTexturesCheck_->setObjectName(QStringLiteral("copyTexturesCheck"));
    describe(copyTexturesCheck_, QStringLiteral("テクスチャーを出力先にコピー"),
             QStringLiteral("マテリアルのテクスチャーを出力ファイルのフォルダーへコピーします"));
    reportCheck_ = new QCheckBox(QStringLiteral("レポートファイルの出力(&R)"), this);
    reportCheck_->setObjectName(QStringLiteral("writeReportCheck"));
    describe(reportCheck_, QStringLiteral("レポートファイルの出力"),
             QStringLiteral("変換の内容と警告をレポート（.log）に書きます"));
    details_ = new QPushButton(QStringLiteral("詳細設定(&D)..."), this);
    details_->setObjectName(QStringLiteral("detailsButton"));
    describe(details_, QStringLiteral("詳細設定"), QStringLiteral("テクスチャー座標の区切りとレポートの保存先"));

    outputEdit_ = new QLineEdit(this);
    outputEdit_->setObjectName(QStringLiteral("outputPathEdit"));
    outputEdit_->setMaxLength(kMaxInputPath);
    describe(outputEdit_, QStringLiteral("出力ファイル"),
             QStringLiteral("書き出すファイル。.glb / .gltf で glTF、.x で X になります"));
    QLabel* outputLabel = label(statusText(StatusText::OutputFileLabel), "outputPathLabel");
    outputLabel_ = outputLabel;
    browseOutput_ = new QPushButton(QStringLiteral("参照(&E)..."), this);
    browseOutput_->setObjectName(QStringLiteral("browseOutputButton"));
    describe(browseOutput_, QStringLiteral("出力ファイルを選ぶ"), QStringLiteral("保存するボックスで出力ファイルを選びます"));
    convert_ = new QPushButton(this);
    convert_->setObjectName(QStringLiteral("convertButton"));
    convert_->setDefault(true);
    updateConvertCaption();

    // The outcome of the last conversion or load, and the progress of a running one, in one
    // place: the progress bar stands in for the status line while converting.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLine"));
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setMinimumWidth(du.x(120));
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setAccessibleName(QStringLiteral("状態"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progressBar"));
    progress_->setRange(0, 100);
    describe(progress_, QStringLiteral("変換の進み具合"), QStringLiteral("変換の進み具合"));
    bottom_ = new QStackedWidget(this);
    bottom_->setObjectName(QStringLiteral("statusArea"));
    bottom_->addWidget(status_);
    auto progressPage = new QWidget(bottom_);
    auto progressLayout = new QVBoxLayout(progressPage);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(progress_);
    progressLayout->addStretch();
    bottom_->addWidget(progressPage);
    // Three lines: the outcome, a warning, the report.
    bottom_->setFixedHeight(QFontMetrics(font()).lineSpacing() * 3 + 4);

    // A label's mnemonic moves the focus to the control it labels; it never clicks a button
    // or toggles a box.
    inputLabel->setBuddy(inputEdit_);
    outputLabel->setBuddy(outputEdit_);
    formatLabel->setBuddy(formatCombo_);
    treeLabel->setBuddy(tree);

    // The layout, in reading order: the input, the tree with the options beside it, the
    // output, the convert button, the status. It grows with the window.
    auto grid = new QGridLayout(this);
    grid->setContentsMargins(du.x(7), du.y(5), du.x(7), du.y(4));
    grid->setVerticalSpacing(du.y(3));
    grid->addWidget(inputLabel, 0, 0);
    grid->addWidget(inputEdit_, 0, 1, 1, 2);
    grid->addWidget(browseInput_, 0, 3);
    grid->addWidget(treeLabel, 1, 0, 1, 2);
    grid->addWidget(tree, 2, 0, 1, 2);
    auto options = new QGroupBox(this);
    options->setObjectName(QStringLiteral("optionsFrame"));
    options->setFlat(false);
    auto optionsLayout = new QVBoxLayout(options);
    optionsLayout->setSpacing(du.y(2));
    optionsLayout->addWidget(formatLabel);
    optionsLayout->addWidget(formatCombo_);
    optionsLayout->addWidget(animationCheck_);
    optionsLayout->addWidget(copyTexturesCheck_);
    optionsLayout->addWidget(reportCheck_);
    optionsLayout->addWidget(details_, 0, Qt::AlignRight);
    optionsLayout->addStretch();
    grid->addWidget(options, 1, 2, 2, 2);
    grid->addWidget(outputLabel, 3, 0);
    grid->addWidget(outputEdit_, 3, 1, 1, 2);
    grid->addWidget(browseOutput_, 3, 3);
    grid->addWidget(convert_, 4, 2, 1, 2, Qt::AlignRight);
    grid->addWidget(bottom_, 5, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);

    // Tab order follows the reading order, the convert button last.
    QWidget* order[] = {inputEdit_, browseInput_, tree, formatCombo_, animationCheck_, copyTexturesCheck_,
                        reportCheck_, details_, outputEdit_, browseOutput_, convert_};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    tree->setFocusPolicy(Qt::StrongFocus);
    // Enter on a focused push button presses that button, as on Windows; elsewhere it
    // presses the default button.
    for (QPushButton* b : {browseInput_, details_, browseOutput_, convert_}) b->setAutoDefault(true);
    convert_->setDefault(true);

    // Drops anywhere on the dialog, text fields included, reach the dialog.
    inputEdit_->setAcceptDrops(false);
    outputEdit_->setAcceptDrops(false);

    connect(inputEdit_, &QLineEdit::textChanged, this, [this] {
        if (!exchanging_) onInputPathChanged();
    });
    connect(outputEdit_, &QLineEdit::textChanged, this, [this] {
        if (!exchanging_) onOutputPathChanged();
    });
    connect(formatCombo_, &QComboBox::currentIndexChanged, this, [this] {
        if (!exchanging_) onFormatChanged();
    });
    connect(browseInput_, &QPushButton::clicked, this, &MainDialog::onBrowseInput);
    connect(browseOutput_, &QPushButton::clicked, this, &MainDialog::onBrowseOutput);
    connect(convert_, &QPushButton::clicked, this, &MainDialog::onConvert);
    connect(details_, &QPushButton::clicked, this, &MainDialog::onDetails);
    // F1 opens the version box, as the window menu's item does.
    auto help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { onSystemCommand(kAboutCommand); });

    // The first size fits the screen less room for the window's frame and a panel.
    QSize size(du.x(300), du.y(250));
    if (const QScreen* shown = screen()) size = size.boundedTo(shown->availableSize() - QSize(16, 64));
    resize(size.expandedTo(minimumSizeHint()));
}

void MainDialog::OnInitDialog() {
    exchanging_ = true;
    formatCombo_->addItems(formatNames());
    exchanging_ = false;
    loadMemory();
    UpdateData(false);
    setWindowIcon(icon);
    imageList = treeImages();
    enterState(State::Idle);
    // The input and the output the last run was closed with, if the input is still there.
    QSettings s = memory();
    const QString input = s.value(QStringLiteral("dialog/input")).toString();
    const QString output = s.value(QStringLiteral("dialog/output")).toString();
    if (!input.isEmpty() && QFileInfo(input).isFile()) {
        inputPath = input;
        UpdateData(false);
        onInputPathChanged();
        if (!output.isEmpty()) {
            outputPath = output;
            UpdateData(false);
            onOutputPathChanged();
        }
    }
    updateTitle();
    inputEdit_->setFocus();
}

void MainDialog::loadMemory() {
    // What the last run left: folders, the format, the boxes, the window's size, the history
    // (the input and output follow once the controls are set).
    QSettings s = memory();
    s.beginGroup(QStringLiteral("dialog"));
    lastInputFolder_ = s.value(QStringLiteral("inputFolder")).toString();
    lastOutputFolder_ = s.value(QStringLiteral("outputFolder")).toString();
    const QString format = s.value(QStringLiteral("format")).toString();
    if (formatNames().contains(format)) outputFormat = format;
    exportAnimation = s.value(QStringLiteral("exportAnimation"), exportAnimation).toInt() ? 1 : 0;
    copyTextures = s.value(QStringLiteral("copyTextures"), copyTextures).toInt() ? 1 : 0;
    writeReport = s.value(QStringLiteral("writeReport"), writeReport).toInt() ? 1 : 0;
    history_ = s.value(QStringLiteral("history")).toStringList().mid(0, kHistorySize);
    const QByteArray geometry = s.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
}

void MainDialog::saveMemory() const {
    QSettings s = memory();
    s.beginGroup(QStringLiteral("dialog"));
    s.setValue(QStringLiteral("inputFolder"), lastInputFolder_);
    s.setValue(QStringLiteral("outputFolder"), lastOutputFolder_);
    s.setValue(QStringLiteral("format"), formatCombo_->currentText());
    // A file without animation greys the box out and clears it: the choice stays the user's.
    if (animationCheck_->isEnabled()) s.setValue(QStringLiteral("exportAnimation"), animationCheck_->isChecked() ? 1 : 0);
    s.setValue(QStringLiteral("copyTextures"), copyTexturesCheck_->isChecked() ? 1 : 0);
    s.setValue(QStringLiteral("writeReport"), reportCheck_->isChecked() ? 1 : 0);
    s.setValue(QStringLiteral("history"), history_);
    const bool single = batch_.isEmpty() && inputUsable_;
    s.setValue(QStringLiteral("input"), single ? QFileInfo(inputFile()).absoluteFilePath() : QString());
    s.setValue(QStringLiteral("output"), single && outputPathEdited ? outputPath : QString());
    s.setValue(QStringLiteral("geometry"), saveGeometry());
    s.endGroup();
    s.sync();
}

void MainDialog::remember(const QString& input) {
    const QString absolute = QFileInfo(input).absoluteFilePath();
    history_.removeAll(absolute);
    history_.prepend(absolute);
    while (history_.size() > kHistorySize) history_.removeLast();
    lastInputFolder_ = QFileInfo(absolute).path();
    saveMemory();
}

void MainDialog::fillHistoryMenu() {
    historyMenu_->clear();
    if (history_.isEmpty()) historyMenu_->addAction(QStringLiteral("（履歴はありません）"))->setEnabled(false);
    for (const QString& path : history_) {
        QAction* a = historyMenu_->addAction(path);
        connect(a, &QAction::triggered, this, [this, path] {
            if (converting()) return;
            inputPath = path;
            UpdateData(false);
            onInputPathChanged();
        });
    }
}

void MainDialog::enterState(State state) {
    state_ = state;
    const bool idle = state != State::Converting;
    const bool ready = idle && (inputUsable_ || state == State::Batch);
    inputEdit_->setEnabled(idle);
    browseInput_->setEnabled(idle);
    tree->setEnabled(ready);
    formatCombo_->setEnabled(ready);
    animationCheck_->setEnabled(ready && hasAnimation_);
    copyTexturesCheck_->setEnabled(ready && hasMesh_);
    reportCheck_->setEnabled(ready);
    details_->setEnabled(ready);
    outputEdit_->setEnabled(ready);
    browseOutput_->setEnabled(ready);
    // While converting the convert button is the stop button, the one control left.
    convert_->setEnabled(ready || !idle);
    setAcceptDrops(idle);
    bottom_->setCurrentIndex(idle ? 0 : 1);
    if (idle) {
        if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    } else {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    updateConvertCaption();
}

void MainDialog::updateConvertCaption() {
    if (converting()) {
        convert_->setText(QStringLiteral("中止(&V)"));
        describe(convert_, QStringLiteral("変換を中止"), QStringLiteral("変換を中止します。出力ファイルは元のままです"));
        return;
    }
    const QString format = gltfChosen() ? QStringLiteral("glTF") : QStringLiteral("X");
    if (!batch_.isEmpty()) {
        convert_->setText(QStringLiteral("%1 個を %2 に変換(&V)").arg(batch_.size()).arg(format));
        describe(convert_, QStringLiteral("%1 個を %2 に変換").arg(batch_.size()).arg(format),
                 QStringLiteral("一覧のファイルを %1 に変換して出力フォルダーに書きます").arg(format));
        return;
    }
    convert_->setText(QStringLiteral("trueSpace -> %1 変換(&V)").arg(format));
    describe(convert_, QStringLiteral("%1 に変換").arg(format),
             QStringLiteral("入力ファイルを %1 に変換して出力ファイルに書きます").arg(format));
}

void MainDialog::updateTitle() {
    if (!batch_.isEmpty()) {
        setWindowTitle(QStringLiteral("%1 — Vorrel").arg(statusText(StatusText::BatchInput).arg(batch_.size()).section(QChar(0xFF08), 0, 0)));
        return;
    }
    // Named once it is a file the dialog can convert, not while a path is being typed.
    const QString input = inputUsable_ ? inputFile() : QString();
    setWindowTitle(input.isEmpty() ? QStringLiteral("Vorrel")
                                   : QStringLiteral("%1 — Vorrel").arg(QFileInfo(input).fileName()));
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
    // The input path, at most PATH_MAX bytes. A field is written back only when its text
    // differs, so the caret and the undo history stay where the user left them.
    if (in) {
        QString text = inputEdit_->text();
        if (QFile::encodeName(text).size() > kMaxInputPath) return tooLong(inputEdit_, kMaxInputPath);
        inputPath = text;
    } else if (inputEdit_->text() != inputPath) {
        inputEdit_->setText(inputPath);
    }
    if (in)
        exportAnimation = animationCheck_->isChecked() ? 1 : 0;
    else
        animationCheck_->setChecked(exportAnimation != 0);
    // The format: one of the list's items.
    if (in) {
        outputFormat = formatCombo_->currentText();
    } else {
        const int found = formatCombo_->findText(outputFormat);
        if (found >= 0) formatCombo_->setCurrentIndex(found);
    }
    for (auto [box, field] : {std::pair{copyTexturesCheck_, &copyTextures}, std::pair{reportCheck_, &writeReport}}) {
        if (in)
            *field = box->isChecked() ? 1 : 0;
        else
            box->setChecked(*field != 0);
    }
    if (in)
        outputPath = outputEdit_->text();
    else if (outputEdit_->text() != outputPath)
        outputEdit_->setText(outputPath);
}

QString MainDialog::inputFile() const {
    QString text = inputPath;
    if (text.isEmpty() || QFileInfo::exists(text)) return text;
    // What a paste or a drop from elsewhere brings: blanks and line ends around the path,
    // quotes around it, a file: URL, a path from the home folder.
    text = text.trimmed();
    if (text.size() >= 2 && (text.front() == QLatin1Char('"') || text.front() == QLatin1Char('\'')) &&
        text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    if (text.startsWith(QStringLiteral("file:"))) {
        const QUrl url(text);
        if (url.isLocalFile()) text = url.toLocalFile();
    }
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/"))) text = QDir::homePath() + text.mid(1);
    return text;
}

void MainDialog::openInputs(const QStringList& paths, const QStringList& notLocal) {
    if (converting()) return;
    const OpenedPaths opened = sortOpenedPaths(paths);
    const QList<BatchItem>& items = opened.items;
    if (items.size() == 1 && !opened.folders) {
        inputPath = items.first().input;
        UpdateData(false);
        onInputPathChanged();
    } else if (!items.isEmpty()) {
        enterBatch(items, defaultOutputFolder(paths));
    } else if (!opened.emptyFolders.isEmpty()) {
        showStatus(statusText(StatusText::NoTrueSpaceFiles).arg(opened.emptyFolders.first()));
    }
    const QStringList others = opened.others + notLocal;
    if (!others.isEmpty())
        seam_.message(this, statusText(StatusText::DroppedOthers).arg(others.join(QLatin1Char('\n'))),
                      DialogSeam::Icon::None);
}

void MainDialog::enterBatch(const QList<BatchItem>& items, const QString& outputFolder) {
    batch_ = items;
    batchResults_.clear();
    tree->clear();
    for (const BatchItem& item : batch_) {
        auto row = new QTreeWidgetItem(tree, QStringList(item.relative));
        // A scene file shows as a scene, an object file as an object.
        row->setIcon(0, imageList.value(item.relative.toLower().endsWith(QStringLiteral(".scn")) ? 4 : 0));
        row->setToolTip(0, item.input);
    }
    tree->setCurrentItem(tree->topLevelItem(0));
    exchanging_ = true;
    inputEdit_->setText(statusText(StatusText::BatchInput).arg(batch_.size()));
    exchanging_ = false;
    inputPath = inputEdit_->text();
    outputPath = outputFolder;
    outputPathEdited = false;
    UpdateData(false);
    outputLabel_->setText(statusText(StatusText::OutputFolderLabel));
    treeLabel_->setText(QStringLiteral("変換するファイル(&U)"));
    describe(tree, QStringLiteral("変換するファイル"), QStringLiteral("まとめて変換するファイルと、変換の結果"));
    describe(outputEdit_, QStringLiteral("出力フォルダー"),
             QStringLiteral("一覧のファイルを書き出すフォルダー。フォルダーの中のファイルは、その中の場所のまま書きます"));
    hasMesh_ = hasAnimation_ = true;  // each file decides for itself
    showStatus(statusText(StatusText::BatchLoaded).arg(batch_.size()));
    enterState(State::Batch);
    updateTitle();
}

void MainDialog::leaveBatch() {
    if (batch_.isEmpty()) return;
    batch_.clear();
    batchResults_.clear();
    outputLabel_->setText(statusText(StatusText::OutputFileLabel));
    treeLabel_->setText(QStringLiteral("出力対象(&U)"));
    describe(tree, QStringLiteral("出力対象"), kTreeDescription);
    describe(outputEdit_, QStringLiteral("出力ファイル"),
             QStringLiteral("書き出すファイル。.glb / .gltf で glTF、.x で X になります"));
    outputPath.clear();
    outputPathEdited = false;
    exchanging_ = true;
    outputEdit_->clear();
    exchanging_ = false;
}

void MainDialog::convertBatch() {
    UpdateData(true);
    const QString folder = outputPath.trimmed();
    auto refuse = [this](const QString& cause) {
        showStatus(cause);
        seam_.message(this, cause, DialogSeam::Icon::Exclamation);
    };
    if (folder.isEmpty()) return refuse(statusText(StatusText::NoOutput));
    if (QFileInfo::exists(folder) && !QFileInfo(folder).isDir())
        return refuse(statusText(StatusText::NotAFolder).arg(folder));
    const DetailSettings details = DetailSettings::load();
    QList<ConversionRequest> requests;
    QMap<QString, QString> byOutput;
    QStringList existing;
    for (const BatchItem& item : batch_) {
        ConversionRequest request;
        request.input = item.input;
        request.output = batchOutputFor(item, folder, gltfChosen());
        // Two inputs that would write one output: nothing is converted, as with the
        // command-line tool.
        const QString key = QFileInfo(request.output).absoluteFilePath();
        if (byOutput.contains(key))
            return refuse(statusText(StatusText::BatchCollision).arg(byOutput.value(key), item.input, request.output));
        byOutput.insert(key, item.input);
        fillOptions(request, details);
        if (vorrel::sameFile(QFile::encodeName(item.input).toStdString(), QFile::encodeName(request.output).toStdString()))
            request.refusal = statusText(StatusText::SameAsInput).arg(request.output);
        else if (QFileInfo::exists(request.output))
            existing << request.output;
        requests << request;
    }
    if (!existing.isEmpty()) {
        QStringList shown = existing.mid(0, 10);
        if (existing.size() > 10) shown << QStringLiteral("…");
        if (!seam_.question(this, statusText(StatusText::BatchOverwrite).arg(existing.size()).arg(shown.join('\n')),
                            QStringLiteral("置き換える(&R)"), QStringLiteral("キャンセル")))
            return;
    }
    lastOutputFolder_ = QFileInfo(folder).absoluteFilePath();
    saveMemory();
    textureAnswerForAll_.reset();
    cancelRequested_ = false;
    batchResults_.clear();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setText(0, batch_[i].relative);
    progress_->setValue(0);
    batchRunning_ = true;
    enterState(State::Converting);
    convert_->setFocus();
    worker_->arm();
    emit startBatch(requests);
}

void MainDialog::finishBatchItem(int index, const ConversionOutcome& outcome) {
    batchResults_ << outcome;
    QTreeWidgetItem* row = tree->topLevelItem(index);
    if (!row) return;
    const QString name = batch_.value(index).relative;
    QString cause = outcome.failure;
    if (outcome.thrown == ConversionOutcome::Thrown::OutOfMemory) cause = QStringLiteral("メモリが不足しています。");
    if (outcome.thrown == ConversionOutcome::Thrown::Other) cause = loadString(104);
    // The written file as a path below the output folder, which the output field shows; the
    // tooltip has it whole.
    QString written = outcome.output;
    const QString below = QDir(outputPath).relativeFilePath(outcome.output);
    if (!outputPath.isEmpty() && !below.startsWith(QStringLiteral(".."))) written = below;
    row->setText(0, outcome.ok ? statusText(StatusText::ItemDone).arg(name, written, sizeText(outcome.totalSize()))
                               : statusText(StatusText::ItemFailed).arg(name, cause));
    row->setToolTip(0, outcome.ok ? statusText(StatusText::ItemDone).arg(name, outcome.output, sizeText(outcome.totalSize()))
                                  : row->text(0));
}

void MainDialog::finishBatch() {
    batchRunning_ = false;
    enterState(State::Batch);
    int converted = 0, failed = 0, skipped = 0;
    qint64 total = 0;
    QString firstCause;
    QStringList detail;
    for (int i = 0; i < batchResults_.size(); ++i) {
        const ConversionOutcome& o = batchResults_[i];
        detail << tree->topLevelItem(i)->text(0);
        if (o.ok) {
            ++converted;
            total += o.totalSize();
        } else if (o.cancelled) {
            ++skipped;
        } else {
            ++failed;
            if (firstCause.isEmpty()) firstCause = QStringLiteral("%1: %2").arg(batch_.value(i).relative, o.failure);
        }
    }
    QStringList lines = {statusText(StatusText::BatchSummary).arg(batch_.size()).arg(converted).arg(sizeText(total))};
    if (failed) lines << statusText(StatusText::BatchFailures).arg(failed).arg(firstCause);
    if (skipped) lines << statusText(StatusText::BatchCancelled).arg(skipped);
    showStatus(lines, detail.join(QLatin1Char('\n')));
    inputEdit_->setFocus();
    if (closeWhenDone_) {
        closeWhenDone_ = false;
        close();
    }
}

void MainDialog::onInputPathChanged() {
    // Typing or choosing one input ends a batch.
    leaveBatch();
    tree->clear();
    UpdateData(true);
    // Every change clears what the last input or conversion said.
    showStatus(QString());
    inputUsable_ = hasMesh_ = hasAnimation_ = false;
    const QString file = inputFile();
    const QFileInfo info(file);
    auto cannotOpen = [this](StatusText cause) {
        showStatus(statusText(StatusText::CannotOpenInput).arg(statusText(cause)));
    };
    // What is there comes first: a path still being typed is missing, not misnamed.
    if (isTrueSpaceName(file)) proposeOutput();
    if (file.isEmpty()) {
        // Nothing to say: the field's placeholder says what to do.
    } else if (!info.exists()) {
        cannotOpen(info.dir().exists() ? StatusText::NoSuchFile : StatusText::NoSuchFolder);
    } else if (info.isDir()) {
        cannotOpen(StatusText::IsAFolder);
    } else if (!isTrueSpaceName(file)) {
        showStatus(statusText(StatusText::UnknownExtension));
    } else {
        if (QFile probe(file); !probe.open(QIODevice::ReadOnly)) {
            cannotOpen(probe.error() == QFileDevice::PermissionsError ? StatusText::NoPermission
                                                                       : StatusText::NoSuchFile);
        } else if (info.isFile() && info.size() == 0) {
            showStatus(statusText(StatusText::EmptyFile));
        } else if (!app_.loadBrowseFile(QFile::encodeName(file))) {
            // The tree stays empty; the status line says why.
            const vorrel::CaligariFile& browse = *app_.browseFile;
            switch (browse.error) {
            case vorrel::ReadError::NotTrueSpace: showStatus(statusText(StatusText::NotTrueSpace)); break;
            case vorrel::ReadError::NotAFile: showStatus(statusText(StatusText::NotAFile)); break;
            case vorrel::ReadError::TooLarge: showStatus(statusText(StatusText::TooLarge)); break;
            case vorrel::ReadError::BadText:
                showStatus(
                    statusText(StatusText::BadText).arg(browse.errorLine).arg(QString::fromStdString(browse.errorText)));
                break;
            default: showStatus(statusText(StatusText::CannotOpenInput).arg(systemCause(browse.errorText))); break;
            }
        } else {
            inputUsable_ = true;
            if (app_.browseFile->truncation.found)
                showStatus({statusText(StatusText::Truncated).arg(statusText(StatusText::TruncatedInput))},
                           QStringLiteral("%1 is truncated: %2")
                               .arg(file, QString::fromStdString(app_.browseFile->truncation.describe())));
            if (!fillSceneTree(tree, *app_.browseFile, imageList))
                showStatus({statusText(StatusText::TreeCut)},
                           QStringLiteral("the hierarchy expands past the conversion's bound; the tree stops there"));
            tree->setCurrentItem(tree->topLevelItem(0));
            for (const auto& chunk : app_.browseFile->chunks) {
                hasMesh_ = hasMesh_ || chunk->kind() == vorrel::ChunkKind::Polyhedron;
                hasAnimation_ = hasAnimation_ || chunk->kind() == vorrel::ChunkKind::Channel;
            }
            if (!hasAnimation_) exportAnimation = 0;
        }
    }
    UpdateData(false);
    enterState(State::Idle);
    updateTitle();
}

void MainDialog::onOutputPathChanged() {
    UpdateData(true);
    // An emptied field is proposed again at the next input.
    outputPathEdited = !outputPath.isEmpty();
    if (!batch_.isEmpty()) return;  // a batch's output is a folder
    // The extension chooses the format, as with the command-line tool.
    const QString lower = outputPath.toLower();
    int index = formatCombo_->currentIndex();
    if ((lower.endsWith(QStringLiteral(".glb")) || lower.endsWith(QStringLiteral(".gltf"))) && !gltfChosen())
        index = 2;
    else if (lower.endsWith(QStringLiteral(".x")) && gltfChosen())
        index = 0;
    if (index != formatCombo_->currentIndex()) {
        exchanging_ = true;
        formatCombo_->setCurrentIndex(index);
        exchanging_ = false;
        UpdateData(true);
        updateConvertCaption();
    }
}

bool MainDialog::gltfChosen() const { return formatCombo_->currentIndex() == 2; }

QString MainDialog::outputExtension() const {
    if (!gltfChosen()) return QStringLiteral(".x");
    return outputPath.toLower().endsWith(QStringLiteral(".gltf")) ? QStringLiteral(".gltf") : QStringLiteral(".glb");
}

void MainDialog::proposeOutput() {
    const QString file = inputFile();
    if (!isTrueSpaceName(file)) return;
    // The name comes from the input; the folder is the one the user chose, else the input's.
    const QString folder = outputPathEdited ? folderPart(outputPath) : folderPart(file);
    const QString base = file.mid(folderPart(file).size());
    outputPath = folder + base.left(base.size() - 4) + outputExtension();
}

void MainDialog::onFormatChanged() {
    UpdateData(true);
    // The output's extension follows the format, whoever chose the name.
    if (!batch_.isEmpty()) {
        // A batch's output is its folder.
    } else if (!outputPath.isEmpty()) {
        const QString name = outputPath.mid(folderPart(outputPath).size());
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? outputPath.left(outputPath.size() - (name.size() - dot)) : outputPath;
        outputPath = stem + outputExtension();
    } else if (inputUsable_) {
        proposeOutput();
    }
    UpdateData(false);
    updateConvertCaption();
}

void MainDialog::onBrowseInput() {
    // The controls are read first, so that the write-back after the box keeps every change.
    UpdateData(true);
    // The box starts in the typed input's folder, else in the last one used.
    const QFileInfo typed(inputFile());
    const QString start =
        batch_.isEmpty() && !inputFile().isEmpty() && typed.dir().exists() ? typed.absolutePath() : lastInputFolder_;
    // Qt separates the patterns with blanks; the box matches them without letter case. It
    // takes several files: a batch.
    QStringList chosen;
    if (seam_.openFiles(this, QStringLiteral("trueSpace (*.scn *.cob *.SCN *.COB)"), start, &chosen) &&
        chosen.size() > 1) {
        UpdateData(false);
        openInputs(chosen);
        return;
    }
    if (!chosen.isEmpty()) inputPath = chosen.first();
    UpdateData(false);
    onInputPathChanged();
}

void MainDialog::onBrowseOutput() {
    UpdateData(true);
    if (!batch_.isEmpty()) {
        QString folder = outputPath;
        if (seam_.chooseFolder(this, &folder)) outputPath = folder;
        UpdateData(false);
        return;
    }
    QString chosen = outputPath;
    if (chosen.isEmpty() && !lastOutputFolder_.isEmpty()) chosen = lastOutputFolder_ + QLatin1Char('/');
    const QString filter = gltfChosen() ? QStringLiteral("glTF 2.0 (*.glb *.gltf)") : QStringLiteral("DirectX (*.x)");
    if (seam_.saveFile(this, filter, outputExtension().mid(1), &chosen)) {
        outputPath = chosen;
        outputPathEdited = true;
        // The Save box asked before an existing file was chosen: no second question.
        confirmedOutput_ = chosen;
        confirmedFor_ = inputFile();
        UpdateData(false);
        onOutputPathChanged();
    } else {
        UpdateData(false);
    }
}

void MainDialog::onConvert() {
    if (converting()) {
        askToCancel();
        return;
    }
    if (!batch_.isEmpty()) return convertBatch();
    UpdateData(true);
    const QString input = inputFile();
    if (outputPath.isEmpty() || input.isEmpty() || !app_.browseFile) {
        showStatus(loadString(102));
        seam_.message(this, loadString(102), DialogSeam::Icon::Exclamation);
        return;
    }
    auto refuse = [this](const QString& cause) {
        showStatus(cause);
        seam_.message(this, cause, DialogSeam::Icon::Exclamation);
    };
    const QFileInfo out(outputPath);
    // The input itself, also through a link or another name: refused before anything is
    // written, as the command-line tool refuses it.
    if (vorrel::sameFile(QFile::encodeName(input).toStdString(), QFile::encodeName(outputPath).toStdString()))
        return refuse(statusText(StatusText::SameAsInput).arg(outputPath));
    if (out.isDir()) return refuse(statusText(StatusText::OutputIsFolder).arg(outputPath));
    // An existing output is replaced only when the user said so, in the Save box for this
    // input or here.
    const bool confirmed = confirmedOutput_ == outputPath && confirmedFor_ == input;
    if (!confirmed && out.exists() &&
        !seam_.question(this, statusText(StatusText::Overwrite).arg(outputPath), QStringLiteral("置き換える(&R)"),
                        QStringLiteral("キャンセル")))
        return;

    ConversionRequest request;
    request.input = input;
    request.output = outputPath;
    fillOptions(request, DetailSettings::load());
    textureAnswerForAll_.reset();
    remember(input);
    lastOutputFolder_ = QFileInfo(outputPath).absolutePath();
    cancelRequested_ = false;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    enterState(State::Converting);
    convert_->setFocus();
    worker_->arm();
    emit startConversion(request);
}

void MainDialog::fillOptions(ConversionRequest& request, const DetailSettings& details) {
    vorrel::JobOptions& options = request.options;
    options.mode = exportAnimation == 0 ? 1 : 0;
    options.standardSeparators = details.standardSeparators;
    options.flipV = details.flipV;
    options.templates = formatCombo_->currentIndex() == 1;
    // glTF: binary, or the JSON form with its files beside it for an output named .gltf.
    options.format = gltfChosen() ? vorrel::gltfFormatFor(QFile::encodeName(request.output).toStdString())
                                  : vorrel::OutputFormat::X;
    request.formatName = options.format == vorrel::OutputFormat::X
                             ? (options.templates ? QStringLiteral("X、テンプレートつき") : QStringLiteral("X"))
                         : options.format == vorrel::OutputFormat::Glb ? QStringLiteral("glTF バイナリ")
                                                                       : QStringLiteral("glTF JSON");
    options.copyTextures = copyTextures != 0 && hasMesh_;
    // In a batch the tree lists the files; otherwise its unchecked nodes are left out.
    if (batch_.isEmpty()) options.exclude = uncheckedPaths(tree);
    options.report = writeReport != 0;
    options.reportPath = QFile::encodeName(details.reportPathFor(request.output)).toStdString();
    // A texture with other bytes in the output folder is replaced only when the user says so;
    // the question is asked on this thread while the job waits for the answer.
    options.replaceTexture = [this](const std::string& target) {
        bool yes = false;
        const QString path = QFile::decodeName(target.c_str());
        QMetaObject::invokeMethod(this, [this, &yes, path] { yes = askReplaceTexture(path); },
                                  Qt::BlockingQueuedConnection);
        return yes;
    };
}

bool MainDialog::askReplaceTexture(const QString& target) {
    if (cancelRequested_) return false;
    if (textureAnswerForAll_) return *textureAnswerForAll_;
    QApplication::restoreOverrideCursor();
    bool forAll = false;
    const bool yes = seam_.replaceQuestion(this, statusText(StatusText::ReplaceTexture).arg(target), &forAll);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (forAll) textureAnswerForAll_ = yes;
    return yes;
}

bool MainDialog::askToCancel() {
    if (!converting()) return false;
    const bool stop = seam_.question(this, statusText(StatusText::CancelQuestion), QStringLiteral("中止する(&S)"),
                                     QStringLiteral("続ける(&C)"));
    // The job may have ended while the question was shown.
    if (stop && converting()) cancelConversion();
    return stop;
}

void MainDialog::cancelConversion() {
    if (!converting()) return;
    cancelRequested_ = true;
    worker_->requestCancel();
    convert_->setEnabled(false);  // asked once; the job stops at its next step
}

void MainDialog::finishConversion(const ConversionOutcome& outcome) {
    enterState(State::Idle);
    switch (outcome.thrown) {
    case ConversionOutcome::Thrown::OutOfMemory:
        // The out-of-memory failure shows its own standard text.
        showStatus(QStringLiteral("メモリが不足しています。"));
        seam_.message(this, QStringLiteral("メモリが不足しています。"), DialogSeam::Icon::None);
        break;
    case ConversionOutcome::Thrown::Other:
        showStatus(loadString(104));
        seam_.message(this, loadString(104), DialogSeam::Icon::Exclamation);
        break;
    case ConversionOutcome::Thrown::None:
        if (outcome.cancelled) {
            showStatus(statusText(StatusText::Cancelled));
        } else if (outcome.ok) {
            // What the job wrote: its paths, format and sizes, as it started, whatever the
            // fields hold now.
            QStringList warnings = outcome.warnings;
            if (!outcome.truncation.isEmpty()) warnings.prepend(statusText(StatusText::TruncatedInput));
            const QString size = sizeText(outcome.totalSize());
            QStringList lines = {
                outcome.files.size() <= 1
                    ? statusText(StatusText::Converted).arg(outcome.output, outcome.formatName, size)
                    : statusText(StatusText::ConvertedMore)
                          .arg(outcome.output)
                          .arg(outcome.files.size() - 1)
                          .arg(outcome.formatName, size)};
            if (!warnings.isEmpty()) {
                QString second = statusText(StatusText::Truncated).arg(warnings.first());
                if (warnings.size() > 1) second += statusText(StatusText::MoreWarnings).arg(warnings.size() - 1);
                lines << second;
            }
            if (!outcome.report.isEmpty()) lines << statusText(StatusText::ReportWritten).arg(outcome.report);
            QStringList detail;
            for (const WrittenFile& f : outcome.files) detail << QStringLiteral("%1: %2").arg(f.path, sizeText(f.size));
            if (detail.size() < 2) detail.clear();
            detail << warnings.mid(1) << outcome.detail;
            showStatus(lines, detail.join(QLatin1Char('\n')));
        } else {
            showStatus(outcome.failure);
            seam_.message(this, outcome.failure, DialogSeam::Icon::Exclamation);
        }
        break;
    }
    UpdateData(false);
    inputEdit_->setFocus();
    if (closeWhenDone_) {
        closeWhenDone_ = false;
        close();
    }
}

void MainDialog::onDetails() {
    // The settings that have no place here; they persist between runs.
    DetailSettings settings = DetailSettings::load();
    if (seam_.editDetails(this, settings)) settings.save();
}

void MainDialog::showStatus(const QStringList& lines, const QString& detail) {
    // A long path gives up its middle, so the start and the end (the size, the cause) stay
    // readable; the tooltip has everything.
    const QFontMetrics metrics(status_->font());
    const int width = std::max(status_->width(), bottom_->width()) - 2;
    QStringList fitted;
    for (const QString& line : lines) fitted << metrics.elidedText(line, Qt::ElideMiddle, width);
    status_->setText(fitted.join(QLatin1Char('\n')));
    QString tip = lines.join(QLatin1Char('\n'));
    if (!detail.isEmpty()) tip += QLatin1Char('\n') + detail;
    status_->setToolTip(tip);
    status_->setAccessibleDescription(lines.join(QLatin1Char('\n')));
    // Assistive tools announce the change.
    if (!lines.isEmpty()) {
        QAccessibleEvent changed(status_, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
        QAccessibleEvent alert(status_, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

void MainDialog::closeEvent(QCloseEvent* event) {
    // The window's × during a conversion asks first; the window closes once the job stopped.
    if (converting()) {
        event->ignore();
        if (askToCancel()) {
            // The job may have ended while the question was shown: then nothing is left to
            // wait for, and the window closes now.
            if (converting())
                closeWhenDone_ = true;
            else
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        }
        return;
    }
    saveMemory();
    QDialog::closeEvent(event);
}

void MainDialog::reject() {
    // Escape during a conversion asks whether to stop it; when idle it closes the dialog,
    // and what was typed and chosen is remembered.
    if (converting()) {
        askToCancel();
        return;
    }
    saveMemory();
    QDialog::reject();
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
    if (converting()) return;
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) event->acceptProposedAction();
}

void MainDialog::dropEvent(QDropEvent* event) {
    if (converting()) return;
    // File URLs, or a text that names them one a line.
    QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() && event->mimeData()->hasText()) {
        for (const QString& line : event->mimeData()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString text = line.trimmed();
            urls << (text.startsWith(QStringLiteral("file:")) ? QUrl(text) : QUrl::fromLocalFile(text));
        }
    }
    // Local files and folders are opened together: one trueSpace file becomes the input, as
    // if typed; several, or folders, a batch. Anything else is named in a message.
    QStringList paths, remote;
    for (const QUrl& url : urls) (url.isLocalFile() ? paths : remote) << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    event->acceptProposedAction();
    openInputs(paths, remote);
}
