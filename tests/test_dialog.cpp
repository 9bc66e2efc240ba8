// The main dialog's commands, exchange rules and scene tree, driven without a person.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <new>
#include <optional>
#include <QSettings>
#include <thread>
#include <unistd.h>
#include <QAccessible>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QSignalSpy>
#include <functional>

#include "aboutdialog.h"
#include "conversionworker.h"
#include "converterapp.h"
#include "detailsdialog.h"
#include "dialogunits.h"
#include "fixture.h"
#include "maindialog.h"
#include "resources.h"
#include "seam.h"
#include "vorrel/job.h"
#include "vorrel/version.h"
#include "vorrel/xfile.h"

using namespace fixture;

namespace {

// Answers the boxes the dialog would show from fields a test sets beforehand, and records what was
// asked. One instance serves the whole run, so reset() has to bring it back between tests. The
// dialog's job calls beforeConversion while the test goes on, which is why the fields changed
// during a job are atomic and the plain ones are set before the click that starts it.
class RecordingSeam : public DialogSeam {
public:
    struct Message {
        QString text;
        Icon icon;
    };
    // Once a message shows under an override cursor, cursorAtMessage stays true until reset(). One
    // check at the end of a test therefore covers the messages before it, even if the test cleared
    // the list in between.
    void message(QWidget*, const QString& text, Icon icon) override {
        messages.push_back({text, icon});
        cursorAtMessage = cursorAtMessage || QApplication::overrideCursor() != nullptr;
    }
    // A list in answers wins over the single answer. With both empty the list handed back is empty
    // and the result is false, which is how a cancelled box looks. With answer "d.scn" and no
    // answers, the caller gets one file and true.
    bool openFiles(QWidget*, const QString& filter, const QString& folder, QStringList* chosen) override {
        filters.push_back(filter);
        starts.push_back(folder);
        *chosen = answers.isEmpty() && !answer.isEmpty() ? QStringList{answer} : answers;
        return !chosen->isEmpty();
    }
    // On entry path holds where the box would start, so it is recorded before the answer replaces
    // it. Filter, suffix and start are recorded for a cancelled box too, which lets a test inspect
    // a box by clicking its button with no answer set.
    bool saveFile(QWidget*, const QString& filter, const QString& suffix, QString* path) override {
        filters.push_back(filter);
        suffixes.push_back(suffix);
        starts.push_back(*path);
        // Returning before the assignment leaves the caller's path as it was, so a cancelled box
        // cannot change the output.
        if (answer.isEmpty()) return false;
        *path = answer;
        return true;
    }
    bool chooseFolder(QWidget*, QString* path) override {
        starts.push_back(*path);
        if (answer.isEmpty()) return false;
        *path = answer;
        return true;
    }
    QStringList answers;  // the Open box's files, when several
    // The count rises even when the box is cancelled. Without a value in details the caller's
    // settings are left untouched; with one they are replaced as a whole, not merged.
    bool editDetails(QWidget*, DetailSettings& settings) override {
        ++detailsShown;
        if (!details) return false;
        settings = *details;
        return true;
    }
    int detailsShown = 0;
    std::optional<DetailSettings> details;  // empty: the user cancels
    // The question is recorded first, then onQuestion runs, and answerYes is read last. A callback
    // can therefore look at the question, let the job move on, or still change the answer that is
    // returned.
    bool question(QWidget*, const QString& text, const QString& yes, const QString& no) override {
        questions.push_back(text);
        buttons.push_back(yes + "|" + no);
        if (onQuestion) onQuestion();
        return answerYes;
    }
    // The texture question. forAll is set whatever the answer is, so "no" can also stand for the
    // remaining textures. It adds to questions but not to buttons and does not run onQuestion, so
    // the two lists share an index only as long as no texture question came first.
    bool replaceQuestion(QWidget*, const QString& text, bool* forAll) override {
        questions.push_back(text);
        *forAll = answerForAll;
        return answerYes;
    }
    // Runs at the start of a job. The count is raised before any waiting, so a held job already
    // counts as started. The waits come before the throws, so a test can delay a job and still
    // make it fail.
    void beforeConversion() override {
        ++conversions;
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (throwOutOfMemory) throw std::bad_alloc();
        // An int is not derived from std::exception, so only a catch-all handler can stop it. That
        // separates this case from the bad_alloc above, which has a message of its own.
        if (throwOther) throw 42;
    }
    // Atomic, like hold below, because the job raises it while the test reads it. The sleeping
    // loop in beforeConversion also needs to see hold change without any other synchronisation.
    std::atomic<int> conversions{0};
    std::atomic<bool> hold{false};  // the job waits before it starts until this is cleared
    // Brings back the state a new instance would have. A field added to this class must be added
    // here as well, or a value set by one test would reach the next one through the shared
    // instance.
    void reset() {
        messages.clear();
        filters.clear();
        answer.clear();
        questions.clear();
        answerYes = true;
        throwOutOfMemory = throwOther = false;
        conversions = 0;
        hold = false;
        delayMs = 0;
        detailsShown = 0;
        details.reset();
        cursorAtMessage = false;
        starts.clear();
        answers.clear();
        suffixes.clear();
        buttons.clear();
        answerForAll = false;
        onQuestion = nullptr;
    }
    QStringList starts;    // where each file box started
    QStringList suffixes;  // the Save box's default suffix
    QStringList buttons;   // each question's buttons, "yes|no"
    bool answerForAll = false;
    std::function<void()> onQuestion;  // runs while a question is shown
    int delayMs = 0;
    bool cursorAtMessage = false;  // whether a wait cursor was up when a message box showed
    QVector<Message> messages;
    QStringList filters;
    QString answer;  // empty: the user cancels
    QStringList questions;
    bool answerYes = true;
    bool throwOutOfMemory = false;
    bool throwOther = false;
};

// Every control of the main dialog, by object name.
const char* const kAll[] = {"inputPathEdit",     "browseInputButton",    "outputPathEdit", "browseOutputButton",
                            "sceneTree",         "convertButton",        "outputFormatCombo", "exportAnimationCheck",
                            "detailsButton",     "copyTexturesCheck",    "writeReportCheck"};
const QString kIdle = "11000000000";  // only the input and its browse button
// Digit n stands for the control at index n of kAll, here and in the literal masks of the tests.
// "00000100000" has its one at index 5, the convert button; "11111110111" has its zero at index 7,
// the animation box. Reordering kAll changes the meaning of every mask.
const QString kReady = "11111111111";

// A file that is missing or cannot be opened reads as an empty string. A check such as
// startsWith("xof ") therefore also proves that the file was written. The bytes are decoded as
// UTF-8, so for a binary glTF file the tests look only at its leading text.
QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Sends each character as a key event carrying its text (non-ASCII included).
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        // Key code 0 leaves the character to the event's text alone, so no key code has to exist
        // for it. The event goes straight to the widget and meets the handling a person's typing
        // would, including a disabled field ignoring it.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Texts of the direct children only, in tree order; deeper levels need a further call. Given the
// tree's invisible root item, it lists the top-level items, which is how the batch test uses it.
QStringList labels(const QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each test. The tests share one folder, one app and one seam, but each starts with a new
// dialog and empty settings. A slot added here becomes a test by itself.
class DialogTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files written by one test are still there for later
    // ones. An output left over under the same name would bring up the replace question, so a test
    // that counts questions or checks that a file is absent needs a name of its own or a
    // subfolder.
    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    ConverterApp app;
    RecordingSeam seam;
    // Declared after app and seam, so it is destroyed before them. cleanup() normally empties it
    // earlier; the order matters when the test object itself goes away.
    std::unique_ptr<MainDialog> dialog;
    qreal desktopPointSize = 0;

    QString path(const QString& name) const { return dir.filePath(name); }
    // Returns the full path, so the result can be passed straight to setInput(). The name may
    // contain subfolders, which the tests create with mkpath before they write into them.
    QString write(const QString& name, const Bytes& bytes) {
        save(bytes, path(name).toStdString());
        return path(name);
    }
    QWidget* control(const char* name) { return dialog->findChild<QWidget*>(name); }
    QLineEdit* input() { return dialog->findChild<QLineEdit*>("inputPathEdit"); }
    QLineEdit* output() { return dialog->findChild<QLineEdit*>("outputPathEdit"); }
    QComboBox* format() { return dialog->findChild<QComboBox*>("outputFormatCombo"); }
    QPushButton* convertButton() { return dialog->findChild<QPushButton*>("convertButton"); }
    QCheckBox* check(const char* name) { return dialog->findChild<QCheckBox*>(name); }
    QCheckBox* animation() { return check("exportAnimationCheck"); }
    QCheckBox* copying() { return check("copyTexturesCheck"); }
    QCheckBox* reporting() { return check("writeReportCheck"); }
    QTreeWidget* tree() { return dialog->tree; }
    // Looks each control up by its object name and uses the result without a check, so a control
    // that is renamed or removed must also be changed in kAll. isEnabled() is false as well when a
    // parent is disabled, so locking a whole container shows here too.
    QString enabledStates() {
        QString s;
        for (const char* name : kAll) s += control(name)->isEnabled() ? '1' : '0';
        return s;
    }
    // setText replaces the text in one step, so the input change runs once for the complete path
    // rather than once per character. QLineEdit emits no textChanged when the text stays the same;
    // to reload a file, a test sets another input in between.
    void setInput(const QString& text) { input()->setText(text); }
    // Clicks a control and, for the convert button, waits until the conversion has ended.
    void click(const char* name) {
        QTest::mouseClick(control(name), Qt::LeftButton);
        // The dialog is already converting when the click returns, so this wait cannot pass before
        // the job has begun. For a button that starts no job it ends at once. It also keeps the
        // event loop running, which the job needs to report its end to the dialog.
        QVERIFY(QTest::qWaitFor([this] { return !dialog->converting(); }, 120000));
        QApplication::processEvents();  // the layout follows the captions that changed
    }
    void convert() { click("convertButton"); }
    // Hidden files are listed too, so a temporary file with a leading dot would show up in a
    // before-and-after comparison. Folders are not listed, and sorting by name makes two lists
    // comparable with QCOMPARE.
    QStringList filesIn(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A scene whose document is about 160 MB: long enough to be seen converting.
    QString bigInput(const QString& name = "big.cob") {
        Writer payload;
        // The chunk claims 600,000,000 bytes but carries only payload.bytes, so the input on disk
        // stays tiny while the written document is huge. The mismatch also makes the conversion
        // report a truncated input, which the locking test checks.
        payload.raw(nodePayload("big")).i32(0).i32(0).i32(40000000);
        return write(name, File().chunkClaiming("PolH", 1, 0, 600000000u, payload.bytes).bytes());
    }

private slots:
    // Runs once, before the first init() opens any settings. Set later, the paths would not cover
    // settings already opened, and the tests would read and clear the user's own.
    void initTestCase() {
        // The details dialog's settings go to a folder of the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        // Both formats are redirected, so the settings land in the temporary folder whichever of
        // the two a QSettings object is made with.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        // Read before the first dialog exists, so it is the desktop's own size and not one the
        // program set. Qt gives a negative point size for a font sized in pixels; the font test
        // then expects 9.0 instead.
        desktopPointSize = QGuiApplication::font().pointSizeF();
    }
    void init() {
        QVERIFY(dir.isValid());
        // Every test starts with nothing remembered.
        QSettings(QStringLiteral("Vorrel"), QStringLiteral("vorrelwin")).clear();
        // The seam and the settings are cleared before the dialog is built, because the dialog
        // restores its last input, options and size while it is constructed. browseFile lives in
        // app, which outlasts the dialog, so it has to be reset by hand.
        seam.reset();
        app.browseFile.reset();
        dialog = std::make_unique<MainDialog>(app, seam);
        dialog->show();
    }
    void cleanup() {
        // A test that failed half way may have left a job waiting in beforeConversion. Releasing
        // it first lets the job go on before its dialog is destroyed. The settings are cleared
        // last, once the dialog can no longer save anything into them.
        seam.hold = false;
        dialog.reset();
        QSettings(QStringLiteral("Vorrel"), QStringLiteral("vorrelwin")).clear();
    }

    void initialStatesAndValues() {
        QCOMPARE(enabledStates(), kIdle);
        QVERIFY(control("texturesToPpmCheck") == nullptr);  // the box that was never shown is gone
        QCOMPARE(input()->text(), QString());
        QCOMPARE(output()->text(), QString());
        QVERIFY(!input()->placeholderText().isEmpty());  // says what to do at first launch
        QCOMPARE(format()->currentText(), QString("DirectX Text"));
        QVERIFY(!format()->isEditable());
        QCOMPARE(format()->count(), 3);
        QCOMPARE(format()->itemText(1), QString("DirectX Text with template"));
        QCOMPARE(format()->itemText(2), QString("glTF 2.0 (.glb)"));
        QVERIFY(copying()->isChecked());
        QVERIFY(reporting()->isChecked());
        QVERIFY(!animation()->isChecked());
        QCOMPARE(dialog->windowTitle(), QString("Vorrel"));
        // A dialog of fixed size would have equal minimum and maximum sizes.
        QVERIFY(dialog->minimumSize() != dialog->maximumSize());  // resizable
        QVERIFY(convertButton()->isDefault());
        QCOMPARE(convertButton()->text(), QString("trueSpace -> X 変換(&V)"));
        QCOMPARE(dialog->statusLine()->text(), QString());
        // Tab order follows the reading order, the convert button last.
        QWidget* w = input();
        QStringList order;
        const QStringList names(std::begin(kAll), std::end(kAll));
        for (int i = 0; i < 11; ++i) {
            order << w->objectName();
            // The focus chain is a ring through all widgets of the window, among them labels and
            // inner viewports. The loop steps over those whose names are not in kAll, so eleven
            // rounds starting at the input give the order a person meets with Tab.
            do w = w->nextInFocusChain();
            while (!names.contains(w->objectName()));
        }
        QCOMPARE(order.join(' '), QString("inputPathEdit browseInputButton sceneTree outputFormatCombo "
                                          "exportAnimationCheck copyTexturesCheck writeReportCheck detailsButton "
                                          "outputPathEdit browseOutputButton convertButton"));
    }

    void layoutFitsASmallScreenAtScale15() {
        // 1024 x 600 at scale 1.5 leaves about 682 x 380 logical pixels below a title bar.
        const QSize least = dialog->minimumSizeHint();
        // The height allows 570 of the 600 physical rows, leaving 30 for a title bar. At scale 1.5
        // the dialog may need at most 1024 / 1.5, about 682, by 570 / 1.5 = 380 logical pixels. A
        // new row or a longer caption can break this limit.
        QVERIFY2(least.width() * 1.5 <= 1024 && least.height() * 1.5 <= 570,
                 qPrintable(QString("%1 x %2").arg(least.width()).arg(least.height())));
        // A loaded scene enables the controls and fills the tree, so the layout is measured in the
        // state in which the dialog is worked with.
        setInput(write("small.scn", exampleScene()));
        for (const QSize size : {least, QSize(1000, 700)}) {
            dialog->resize(size);
            // resize() only posts the layout work; without this call the rectangles below could
            // still be those of the previous size.
            QApplication::processEvents();
            // Nothing visible is cut: every control lies inside the window, none overlaps another.
            QList<QWidget*> shown;
            for (const char* name : kAll) shown << control(name);
            shown << dialog->statusLine()->parentWidget();
            for (QWidget* w : shown) {
                // A widget's own geometry is relative to its parent, and the controls do not need
                // to share one. Mapping to the dialog puts all rectangles into one coordinate
                // system before they are compared.
                const QRect r(w->mapTo(dialog.get(), QPoint(0, 0)), w->size());
                QVERIFY2(dialog->rect().contains(r), qPrintable(w->objectName()));
                for (QWidget* other : shown)
                    if (other != w)
                        QVERIFY2(!r.intersects(QRect(other->mapTo(dialog.get(), QPoint(0, 0)), other->size())),
                                 qPrintable(w->objectName() + " / " + other->objectName()));
            }
        }
        // Saving a picture fails when its folder is missing. mkpath succeeds for a folder that is
        // already there, so each test that takes pictures can call it and also run alone.
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        dialog->resize(least);
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/main-dialog-smallest.png"));
    }

    void dialogFontHasJapaneseGlyphsAtTheDesktopSize() {
        // QFontInfo describes the font that was really matched. The dialog's QFont would repeat
        // the family asked for even if that one is not installed.
        QFontInfo info(dialog->font());
        QVERIFY2(QFontDatabase::families(QFontDatabase::Japanese).contains(info.family()), qPrintable(info.family()));
        QCOMPARE(dialog->font().pointSizeF(), desktopPointSize > 0 ? desktopPointSize : 9.0);
        // Message boxes, tooltips and the file boxes use the same font.
        installDialogFont();
        for (const char* widget : {"QMessageBox", "QTipLabel", "QFileDialog", "QMenu"})
            QCOMPARE(QApplication::font(widget).family(), dialogFont().family());
    }

    // Types the path one character at a time. Each character runs the input change, and a prefix
    // such as "…/a.sc" names no usable file, so the form stays locked. The last "n" completes
    // "a.scn"; then the tree loads, the output "a.x" is proposed and all controls are enabled.
    void typedPathDisablesUntilItCompletesThenLoads() {
        const QString scene = write("a.scn", exampleScene());
        input()->setFocus();
        QString typed;
        for (QChar c : scene) {
            typeText(input(), QString(c));
            typed += c;
            if (!typed.endsWith(".scn")) QCOMPARE(enabledStates(), kIdle);
        }
        QCOMPARE(input()->text(), scene);
        QCOMPARE(output()->text(), path("a.x"));
        QCOMPARE(enabledStates(), kReady);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QCOMPARE(tree()->currentItem(), tree()->topLevelItem(0));
        // The proposed output does not count as the user's own edit. If it did, the next input
        // would keep this name's folder instead of getting a fresh proposal.
        QVERIFY(!dialog->outputPathEdited);
        QCOMPARE(dialog->windowTitle(), QString("a.scn — Vorrel"));
    }

    // The proposal comes from the name alone: "X.COB" gives "X.x" though no such file exists,
    // while the form stays locked. "ab" has no extension to replace, so the earlier proposal
    // remains.
    void proposalIsMadeEvenForAMissingFile() {
        setInput(path("X.COB"));
        QCOMPARE(output()->text(), path("X.x"));
        QCOMPARE(enabledStates(), kIdle);
        setInput("ab");
        QCOMPARE(output()->text(), path("X.x"));
    }

    // An extension in mixed case is enough to load the tree and enable the form, but the
    // conversion refuses it with a message and writes nothing. The form is usable again
    // afterwards, so the user can pick another file.
    void mixedCaseExtensionShowsTheTreeButConvertsToNothing() {
        const QString scene = write("m.Scn", exampleScene());
        setInput(scene);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        convert();
        QVERIFY(!QFile::exists(path("m.x")));
        QCOMPARE(seam.messages.size(), 1);
        QCOMPARE(seam.messages[0].text, statusText(StatusText::UnknownExtension));
        QCOMPARE(enabledStates(), kReady);
    }

    // The folder of an output the user typed is kept for the next input, and its file name is
    // replaced: "elsewhere/mine.x" becomes "elsewhere/c.x" when c.scn is opened. A bare "mine.x"
    // has no folder, so "c.x" gets none either. An emptied field counts as not edited and receives
    // the full proposal.
    void outputFollowsTheInputInTheFolderTheUserChose() {
        typeText(output(), "z");  // disabled: nothing typed
        QVERIFY(!dialog->outputPathEdited);
        QDir().mkpath(path("elsewhere"));
        struct Case {
            const char* name;
            QString typed;     // what the user leaves in the output field
            QString proposed;  // the output for the next input, c.scn
        };
        const Case cases[] = {
            {"a bare name: no folder", "mine.x", "c.x"},
            {"another folder is kept", path("elsewhere/mine.x"), path("elsewhere/c.x")},
            {"an emptied field is proposed again", "", path("c.x")},
        };
        for (const Case& c : cases) {
            setInput(write("b.scn", exampleScene()));
            output()->setFocus();
            // Selecting everything lets the first typed character, or the Delete key, replace the
            // whole proposal as a person would.
            output()->selectAll();
            if (c.typed.isEmpty())
                QTest::keyClick(output(), Qt::Key_Delete);
            else
                typeText(output(), c.typed);
            QCOMPARE(dialog->outputPathEdited, !c.typed.isEmpty());
            setInput(write("c.scn", exampleScene()));
            QVERIFY2(output()->text() == c.proposed, c.name);
        }
        // The Save box: it filters by the format, starts at the proposed output and adds
        // the suffix; cancelled, it changes nothing.
        setInput(write("d.scn", exampleScene()));
        click("browseOutputButton");
        QCOMPARE(seam.filters.last(), QString("DirectX (*.x)"));
        QCOMPARE(seam.suffixes.last(), QString("x"));
        QCOMPARE(seam.starts.last(), path("d.x"));
        QVERIFY(!dialog->outputPathEdited);
        // Choosing glTF turns the untouched proposal d.x into d.glb. The Save box then starts
        // there with the glTF filter and suffix. The picked path counts as the user's own output,
        // unlike the proposal.
        format()->setCurrentIndex(2);
        seam.answer = path("elsewhere/picked.glb");
        click("browseOutputButton");
        QCOMPARE(seam.filters.last(), QString("glTF 2.0 (*.glb *.gltf)"));
        QCOMPARE(seam.suffixes.last(), QString("glb"));
        QCOMPARE(seam.starts.last(), path("d.glb"));
        QVERIFY(dialog->outputPathEdited);
        QCOMPARE(output()->text(), path("elsewhere/picked.glb"));
    }

    // The input change runs after the Open box whether or not a file was chosen. The cancelled
    // second click leaves the path alone, yet the tree is filled again, so an item pointer taken
    // before must not be used after it; here only its address is compared.
    void browseInputRunsTheInputChangeEvenWhenCancelled() {
        const QString scene = write("d.scn", exampleScene());
        seam.answer = scene;
        click("browseInputButton");
        QCOMPARE(seam.filters.last(), QString("trueSpace (*.scn *.cob *.SCN *.COB)"));
        QCOMPARE(input()->text(), scene);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        seam.answer.clear();
        auto before = tree()->topLevelItem(0);
        click("browseInputButton");
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QVERIFY(tree()->topLevelItem(0) != before);  // emptied and rebuilt
    }

    void convertWithAnEmptiedOutputSaysWhatToDo() {
        setInput(write("e.scn", exampleScene()));
        output()->setText(QString());
        // Taken after the output was emptied, so the comparison shows that the refused conversion
        // itself changes nothing in the form.
        const QString states = enabledStates();
        convert();
        QCOMPARE(seam.messages.size(), 1);
        QCOMPARE(seam.messages[0].text, QString("出力ファイルを指定してください。"));
        QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::Exclamation);
        QCOMPARE(dialog->statusLine()->text(), seam.messages[0].text);
        QCOMPARE(enabledStates(), states);
        QVERIFY(!QFile::exists(path("e.x")));
    }

    // The expected text comes from the converter library run directly on the same file, so this
    // checks that the dialog passes the animation choice on and writes the document unchanged. The
    // converter's second argument is 0 with animation and 1 without. The second round replaces
    // f.x, which the seam answers with yes.
    void convertWritesTheXFileWithAndWithoutAnimation() {
        const QString scene = write("f.scn", exampleScene());
        setInput(scene);
        for (bool animated : {false, true}) {
            animation()->setChecked(animated);
            convert();
            QVERIFY(seam.messages.isEmpty());
            vorrel::XFileConverter expected;
            QVERIFY(expected.load(QFile::encodeName(scene).constData(), animated ? 0 : 1));
            QCOMPARE(readText(path("f.x")), QString::fromStdString(expected.text()));
            QCOMPARE(readText(path("f.x")).contains("AnimationSet{"), animated);
        }
        QCOMPARE(enabledStates(), kReady);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void uncheckedTreeItemsAreLeftOutWithWhatTheyHold() {
        const QString scene = write("t.scn", exampleScene());
        setInput(scene);
        // シーン > Group > Cube, Pyramid, Camera, Light: every node checked on load.
        QTreeWidgetItem* root = tree()->topLevelItem(0);
        QVERIFY(root);
        // The scene root carries no check box; leaving things out starts at its children.
        QVERIFY(!(root->flags() & Qt::ItemIsUserCheckable));
        QTreeWidgetItem* group = root->child(0);
        QCOMPARE(group->checkState(0), Qt::Checked);
        QCOMPARE(group->childCount(), 4);
        QTreeWidgetItem* pyramid = group->child(1);
        QCOMPARE(pyramid->text(0), QString("Pyramid"));
        pyramid->setCheckState(0, Qt::Unchecked);
        convert();
        QVERIFY(seam.messages.isEmpty());
        vorrel::XFileConverter expected;
        // The excluded node is named by its path from the top group down, joined with slashes. The
        // scene root is not part of it. The dialog has to build the same path from the unchecked
        // tree item for the two documents to match.
        expected.exclude = {"Group/Pyramid"};
        QVERIFY(expected.load(QFile::encodeName(scene).constData(), animation()->isChecked() ? 0 : 1));
        QCOMPARE(readText(path("t.x")), QString::fromStdString(expected.text()));
        QVERIFY(!readText(path("t.x")).contains("Mesh1Pos"));

        // An unchecked group takes everything below it; a new input checks everything again.
        group->setCheckState(0, Qt::Unchecked);
        convert();
        QVERIFY(!readText(path("t.x")).contains("Mesh Mesh"));
        setInput(write("u.scn", exampleScene()));
        QCOMPARE(tree()->topLevelItem(0)->child(0)->child(1)->checkState(0), Qt::Checked);
    }

    void fileWithoutChannelsClearsTheAnimationBox() {
        setInput(write("g.scn", exampleScene()));
        animation()->setChecked(true);
        // A scene that holds a single light: no channels to animate and no polyhedron with
        // textures to copy. The animation box loses its tick here, whereas the texture box is
        // disabled but keeps its tick for the next file.
        Bytes still = File().chunk("Scen", 1, 0, nodePayload()).chunk("Lght", 2, 1, nodePayload()).end().bytes();
        setInput(write("h.scn", still));
        QVERIFY(!animation()->isEnabled());
        QVERIFY(!animation()->isChecked());
        QVERIFY(!copying()->isEnabled());  // no polyhedron
        QVERIFY(copying()->isChecked());   // but it keeps its state
    }

    void asciiFileOpensAndConvertsLikeItsBinaryTwin() {
        Geometry g;
        g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        g.uvs = {{0, 0}, {1, 0}, {0, 1}};
        // One triangle; each corner is a pair of a vertex index and a uv index. The same geometry
        // goes into the ASCII and the binary file, so a difference in the output can only come
        // from reading the two forms.
        g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
        std::vector<std::string> lines = asciiNode("Body");
        std::vector<std::string> mesh = asciiNode("Cube");
        for (const std::string& l : asciiGeometry(g)) mesh.push_back(l);
        AsciiFile ascii;
        // The ids and parents repeat those of the binary file below: the group is 1 at the top
        // level, the polyhedron 2 with parent 1. The tree must therefore show Cube under Body.
        ascii.chunk("Grou", 0, 1, 1, 0, lines).chunk("PolH", 0, 8, 2, 1, mesh).end();
        const QString input = write("a.cob", ascii.bytes());
        setInput(input);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QCOMPARE(tree()->topLevelItem(0)->text(0), QString("Body"));
        QCOMPARE(labels(tree()->topLevelItem(0)), QStringList({"Cube"}));
        QVERIFY(convertButton()->isEnabled());
        convert();
        QVERIFY(seam.messages.isEmpty());
        const Bytes binary = File()
                                 .chunk("Grou", 1, 0, nodePayload("Body"), 0, 1)
                                 .chunk("PolH", 2, 1, polyhedronPayload(g, "Cube"))
                                 .end()
                                 .bytes();
        vorrel::XFileConverter expected;
        QVERIFY(expected.loadBytes(binary.data(), binary.size(), true, animation()->isChecked() ? 0 : 1));
        QCOMPARE(readText(path("a.x")), QString::fromStdString(expected.text()));
    }

    // A problem found while loading is told in the status line and its tooltip, with the line it
    // occurred on, and brings up no message box. The good file before it proves that the tree and
    // the enabled controls of the earlier scene are taken back.
    void brokenAsciiFileAfterAGoodOneLocksTheFormAndSaysWhy() {
        setInput(write("good.scn", exampleScene()));
        QCOMPARE(enabledStates(), kReady);
        setInput(write("bad.scn", File('A').end().bytes()));
        QCOMPARE(enabledStates(), kIdle);  // nothing to convert
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QVERIFY(dialog->statusLine()->toolTip().contains("2 行目"));  // says why the tree is empty
        QVERIFY(!QFile::exists(path("bad.x")));
        QVERIFY(seam.messages.isEmpty());
    }

    void outOfMemoryAndOtherExceptionsAreShown() {
        setInput(write("i.scn", exampleScene()));
        seam.throwOutOfMemory = true;
        convert();
        QCOMPARE(seam.messages.size(), 1);
        QCOMPARE(seam.messages[0].text, QString("メモリが不足しています。"));
        QVERIFY(input()->isEnabled());
        QVERIFY(convertButton()->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // beforeConversion tests the out-of-memory flag first, so it has to be cleared or the
        // second conversion would fail the same way as the first.
        seam.throwOutOfMemory = false;
        seam.throwOther = true;
        convert();
        QCOMPARE(seam.messages.size(), 2);
        QCOMPARE(seam.messages[1].text, loadString(104));
        QCOMPARE(seam.messages[1].icon, DialogSeam::Icon::Exclamation);
    }

    void treeOfAGroupWithPolyhedronMaterialAndCamera() {
        Geometry g;
        Bytes bytes = File()
                          .chunk("Grou", 1, 0, nodePayload("Body"))
                          .chunk("PolH", 2, 1, polyhedronPayload(g, "Cube"))
                          .chunk("Mat1", 3, 2, materialPayload({}))
                          .chunk("Mat1", 4, 1, materialPayload({}))
                          .chunk("Came", 5, 1, nodePayload("Cam"))
                          .end()
                          .bytes();
        setInput(write("t.cob", bytes));
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* group = tree()->topLevelItem(0);
        QCOMPARE(group->text(0), QString("Body"));
        // The user role holds the kind of the node as a number. The tree tests show 0 for a
        // polyhedron, 2 for a camera, 3 for a group and 4 for the scene, so renumbering the kinds
        // has to be matched here.
        QCOMPARE(group->data(0, Qt::UserRole).toInt(), 3);
        QCOMPARE(labels(group), QStringList({"Cube", "Cam"}));
        QCOMPARE(group->child(0)->data(0, Qt::UserRole).toInt(), 0);
        QCOMPARE(group->child(1)->data(0, Qt::UserRole).toInt(), 2);
        QVERIFY(group->isExpanded());
        QCOMPARE(group->child(0)->childCount(), 0);  // materials never appear
    }

    // A label is the name, followed by a comma and the node's number when that is not 0. 1 gives
    // "Cube,1", -1 gives "Cube,-1", and an empty name with 2 gives "名前なし,2". The scene shows a
    // fixed caption instead of its stored name.
    void treeLabels() {
        Bytes bytes = File()
                          .chunk("Scen", 9, 0, nodePayload("ignored"))
                          .chunk("PolH", 1, 9, nodePayload("Cube"))
                          .chunk("PolH", 2, 9, nodePayload("Cube", {}, translated(0, 0, 0), 1))
                          .chunk("PolH", 3, 9, nodePayload("Cube", {}, translated(0, 0, 0), -1))
                          .chunk("PolH", 4, 9, nodePayload("", {}, translated(0, 0, 0), 2))
                          .chunk("PolH", 5, 9, nodePayload(std::string(200, 'n')))
                          .chunk("Came", 6, 9, nodePayload("Cam"))
                          .chunk("Lght", 7, 9, nameRecordWithLength(201, std::string(201, 'x')))
                          .chunk("Lght", 8, 9, nodePayload("\x97\xa7\x95\xfb\x91\xcc"))
                          .chunk("Grou", 10, 0, nodePayload("G"))
                          .chunk("Lght", 11, 10, nameRecordWithLength(201, std::string(201, 'x')))
                          .end()
                          .bytes();
        setInput(write("labels.cob", bytes));
        QCOMPARE(tree()->topLevelItemCount(), 2);
        QTreeWidgetItem* scene = tree()->topLevelItem(0);
        QCOMPARE(scene->text(0), QString("シーン"));
        QCOMPARE(scene->data(0, Qt::UserRole).toInt(), 4);
        // A name of 200 characters is shown whole. One of 201 is not taken, and the label of the
        // sibling before it is repeated: the light after "Cam" reads "Cam" again. The last name is
        // stored as Shift-JIS bytes and must appear as Japanese text.
        QCOMPARE(labels(scene), QStringList({"Cube", "Cube,1", "Cube,-1", "名前なし,2", QString(200, 'n'), "Cam",
                                             "Cam", "立方体"}));
        // This too-long name is the first in its group, so there is no sibling label to repeat and
        // the item stays empty.
        QCOMPARE(labels(tree()->topLevelItem(1)), QStringList({""}));
    }

    // Scene and group share id 5, and the group names 5 as its parent, so a plain search for
    // children of 5 would find the group below itself without end. The fill leaves out the group
    // inside itself: the scene holds G and L, and G holds just L.
    void loopingParentLinksEndTheFill() {
        Bytes bytes = File()
                          .chunk("Scen", 5, 0, nodePayload())
                          .chunk("Grou", 5, 5, nodePayload("G"))
                          .chunk("Lght", 6, 5, nodePayload("L"))
                          .end()
                          .bytes();
        setInput(write("loop.scn", bytes));
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* scene = tree()->topLevelItem(0);
        QCOMPARE(labels(scene), QStringList({"G", "L"}));
        QCOMPARE(labels(scene->child(0)), QStringList({"L"}));  // the group does not hold itself again
    }

    // The limit applies to the encoded name in bytes, not to characters: 2100 of them take three
    // bytes each in UTF-8, which exceeds 4096. The message names the limit, the focus stays on the
    // offending field, and the member inputPath remains empty, so nothing works on a path cut
    // short.
    void tooLongInputStopsTheExchangeAtItsRow() {
        dialog->outputPath = "kept.x";
        dialog->UpdateData(false);
        dialog->outputPath = "stale";
        input()->setText(QString(2100, QChar(0x3042)));  // 2100 characters, 6300 bytes: past PATH_MAX
        QVERIFY(!seam.messages.isEmpty());
        QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::Exclamation);
        QVERIFY(seam.messages[0].text.contains("4096"));
        QCOMPARE(dialog->focusWidget(), input());
        QVERIFY(dialog->inputPath.isEmpty());
    }

    void longPathsUpToThePlatformLimitAndPastesCutThere() {
        // A path of 300 characters (beyond Windows' 255) is taken without a message.
        input()->setText(QString(300, 'p') + ".cob");
        QVERIFY(seam.messages.isEmpty());
        // 300 letters and the four of ".cob": the path arrives in the member uncut.
        QCOMPARE(dialog->inputPath.size(), 304);
        input()->clear();
        input()->setFocus();
        QApplication::clipboard()->setText(QString(5000, 'q'));
        input()->paste();
        QCOMPARE(input()->text().size(), MainDialog::kMaxInputPath);
        // No usable input is loaded, so the form keeps the output disabled. It is enabled by hand
        // here to test the field's own length limit.
        output()->setEnabled(true);
        output()->clear();
        output()->paste();
        QCOMPARE(output()->text().size(), MainDialog::kMaxInputPath);
    }

    void droppedFilesBecomeTheInputOrAreShown() {
        const QString cob = write("drop me.cob", exampleScene());
        struct Case {
            const char* name;
            QMimeData* data;
            QWidget* target;
        };
        // Builds mime data the test itself must free; the loop below takes each one into a
        // unique_ptr before sending it. The drag and drop events do not take ownership of their
        // data.
        auto urls = [](const QList<QUrl>& list) {
            auto d = new QMimeData;
            d->setUrls(list);
            return d;
        };
        auto text = [](const QString& t) {
            auto d = new QMimeData;
            d->setText(t);
            return d;
        };
        const Case cases[] = {
            {"urls on the dialog", urls({QUrl::fromLocalFile(cob), QUrl::fromLocalFile("/c/3"), QUrl("http://example.com/two.scn")}),
             dialog.get()},
            {"url on the input field", urls({QUrl::fromLocalFile(cob)}), input()},
            {"text of a url on the output field", text(QUrl::fromLocalFile(cob).toString()), output()},
        };
        for (const Case& c : cases) {
            seam.messages.clear();
            input()->clear();
            std::unique_ptr<QMimeData> owned(c.data);
            // Drops reach the dialog wherever they land: the fields take none of their own.
            QWidget* receiver = c.target->acceptDrops() ? c.target : dialog.get();
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(receiver, &enter);
            QVERIFY2(enter.isAccepted(), c.name);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(receiver, &drop);
            // The file name contains a blank, which a URL spells %20, so this fails if the URL's
            // text were taken over without decoding. The third case brings the URL as plain text
            // and has to end at the same path.
            QCOMPARE(input()->text(), cob);  // decoded: a blank, not %20
            QCOMPARE(tree()->topLevelItemCount(), 1);
            // The other paths of the first case are named in one message.
            QCOMPARE(seam.messages.size(), c.target == dialog.get() ? 1 : 0);
            if (c.target == dialog.get())
                QCOMPARE(seam.messages[0].text, statusText(StatusText::DroppedOthers).arg("/c/3\nhttp://example.com/two.scn"));
        }
        QVERIFY(!input()->acceptDrops() && !output()->acceptDrops());
    }

    // With no trueSpace file in the drop the input is left alone, and the paths that were not
    // taken are listed together, one per line, in a message without an icon.
    void otherDroppedFilesAreNamedInOneMessage() {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/b/two.txt"), QUrl::fromLocalFile("/c/3")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &drop);
        QCOMPARE(seam.messages.size(), 1);
        QCOMPARE(seam.messages[0].text, statusText(StatusText::DroppedOthers).arg("/b/two.txt\n/c/3"));
        QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::None);
        QCOMPARE(input()->text(), QString());
    }

    void aboutBoxFromTheWindowMenuAndF1() {
        QCOMPARE(loadString(101), QString("バージョン情報(&A)..."));
        for (bool byKey : {false, true}) {
            dialog->activateWindow();
            // A key press reaches the dialog's shortcut only while its window is active, so both
            // ways of opening the box start from an active window.
            QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
            bool seen = false;
            // Opening the box blocks until it is closed. The timer is queued beforehand and fires
            // inside the box's own event loop, where it checks the texts and accepts the box.
            // Queued after the call, it would come too late and the test would hang.
            QTimer::singleShot(0, [&] {
                auto about = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
                seen = about != nullptr;
                if (about) {
                    QCOMPARE(about->windowTitle(), QString("バージョン情報 Vorrelwin"));
                    QVERIFY(about->findChild<QLabel*>("aboutVersion")->text() == "Vorrelwin Version " VORREL_VERSION);
                    QVERIFY(about->findChild<QLabel*>("aboutRights")->text().contains("1997"));
                    about->accept();
                }
            });
            if (byKey)
                QTest::keyClick(dialog.get(), Qt::Key_F1);
            else
                dialog->onSystemCommand(MainDialog::kAboutCommand);
            QVERIFY2(seen, byKey ? "F1" : "window menu");
        }
    }

    // Menu and About box each run an event loop of their own, one inside the other. The outer
    // timer fires while the menu is open. It queues the inner one before triggering the last item,
    // so that the inner one fires inside the About box that item opens and closes it again.
    void windowMenuHoldsASeparatorAndTheVersionItem() {
        QStringList items;
        bool aboutOpened = false;
        QTimer::singleShot(0, [&] {
            auto menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu != nullptr);
            for (QAction* a : menu->actions()) items << (a->isSeparator() ? QString("-") : a->text());
            QTimer::singleShot(0, [&] {
                auto about = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
                aboutOpened = about != nullptr;
                if (about) about->accept();
            });
            menu->actions().last()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dialog->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(dialog.get(), &event);
        QCOMPARE(items, QStringList({"-", loadString(101)}));
        QVERIFY(aboutOpened);
    }

    void stringTable() {
        QCOMPARE(loadString(103), QString("入力ファイルを指定してください。"));
        QCOMPARE(loadString(105), QString("不明なエラーです。"));
        QCOMPARE(loadString(106), QString("100"));
    }


    // ---- the dialog as a Linux user meets it ------------------------------------------------

    void openBoxListsTrueSpaceFilesWhateverTheirLetterCase() {
        click("browseInputButton");  // cancelled: only the filter is wanted
        const QString filter = seam.filters.last();
        QDir().mkpath(path("listing"));
        // Lower, upper and mixed case are all to be listed, x.txt is not. On a file system that
        // tells case apart, a filter of *.cob and *.scn would miss B.SCN unless the box matches
        // without regard to case.
        for (const char* name : {"a.cob", "B.SCN", "c.Cob", "x.txt"}) write(QString("listing/") + name, exampleScene());
        // The box Qt shows for that filter, asked which files it lists.
        QFileDialog box(nullptr, QString(), path("listing"), filter);
        box.setOption(QFileDialog::DontUseNativeDialog);
        auto model = box.findChild<QFileSystemModel*>();
        QVERIFY(model);
        const QModelIndex root = model->index(path("listing"));
        // The file system model reads folders in the background, so the rows arrive some time
        // after the box is built. The check is repeated until three are there.
        QTRY_COMPARE(model->rowCount(root), 3);
        QStringList listed;
        for (int r = 0; r < model->rowCount(root); ++r) listed << model->index(r, 0, root).data().toString();
        // The plain sort puts capitals before small letters, so B.SCN comes first. Sorting makes
        // the result independent of the order in which the model lists the rows.
        listed.sort();
        QCOMPARE(listed, QStringList({"B.SCN", "a.cob", "c.Cob"}));
    }

    // Each typed character runs the input change. Writing the text back into the field from there
    // would move the caret to the end and clear the undo history. Typing XYZ at position 6 has to
    // leave the caret at 9, with undo still able to return to the first text.
    void typingInTheMiddleKeepsTheCaretAndUndo() {
        input()->setFocus();
        QTest::keyClicks(input(), "models/d/m.cob");
        input()->setCursorPosition(6);
        QTest::keyClicks(input(), "XYZ");
        QCOMPARE(input()->text(), QString("modelsXYZ/d/m.cob"));
        QCOMPARE(input()->cursorPosition(), 9);
        // Qt may undo the three typed letters in one step or in several, so up to three presses
        // are allowed, stopping once the first text is back.
        for (int i = 0; i < 3 && input()->text() != "models/d/m.cob"; ++i)
            QTest::keyClick(input(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(input()->text(), QString("models/d/m.cob"));
    }

    void labelMnemonicsOnlyMoveTheFocus() {
        setInput(write("k.scn", exampleScene()));
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        const bool animated = animation()->isChecked(), report = reporting()->isChecked();
        struct Case {
            Qt::Key key;
            const char* focused;
        };
        // Each label's Alt key moves the focus to the control the label belongs to. The checks
        // below make sure none of these keys also opens a file box or toggles a check box, as a
        // letter shared with another caption could.
        for (const Case& c : {Case{Qt::Key_U, "sceneTree"}, Case{Qt::Key_I, "inputPathEdit"},
                              Case{Qt::Key_T, "outputFormatCombo"}, Case{Qt::Key_O, "outputPathEdit"}}) {
            QTest::keyClick(dialog.get(), c.key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), control(c.focused));
        }
        QVERIFY(seam.filters.isEmpty());  // no Open or Save box
        QCOMPARE(animation()->isChecked(), animated);
        QCOMPARE(reporting()->isChecked(), report);
        QVERIFY(!dialog->outputPathEdited);
    }

    void enterPressesTheFocusedButtonOrElseTheDefault() {
        const QString scene = write("e.scn", exampleScene());
        setInput(scene);
        control("browseInputButton")->setFocus();
        QTest::keyClick(control("browseInputButton"), Qt::Key_Return);
        // Waits as if a conversion had begun. If Enter had wrongly started one, its file would be
        // written by now and the checks below would catch it.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->converting(), 60000);
        QCOMPARE(seam.filters.size(), 1);  // the Open box, not a conversion
        QVERIFY(!QFile::exists(path("e.x")));
        input()->setFocus();
        QTest::keyClick(input(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->converting(), 60000);
        QVERIFY(QFile::exists(path("e.x")));  // the default button converted
    }

    void browseButtonsKeepCheckBoxChanges() {
        setInput(write("h2.scn", exampleScene()));
        // Either browse button handles the form even when its box is cancelled. Both boxes are set
        // against their start values, so a button that refilled the form from old values would
        // show.
        for (const char* browse : {"browseInputButton", "browseOutputButton"}) {
            reporting()->setChecked(false);
            animation()->setChecked(true);
            click(browse);  // cancelled
            QVERIFY(!reporting()->isChecked());
            QVERIFY(animation()->isChecked());
        }
    }

    void fontIsIPAPGothicAndNoCaptionIsCut() {
        // fontconfig names the family in the locale's language: the same font either way.
        const QString family = QFontInfo(dialog->font()).family();
        QVERIFY2(family == "IPAPGothic" || family == "IPA Pゴシック", qPrintable(family));
        const QFontMetrics metrics(dialog->font());
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            QString text;
            int extra = 0;
            if (auto l = qobject_cast<QLabel*>(w)) {
                // The status line shortens its own text to fit, so it is not held to the rule for
                // fixed captions.
                if (l == dialog->statusLine()) continue;
                text = l->text();
            } else if (auto b = qobject_cast<QCheckBox*>(w)) {
                text = b->text();
                // A check box draws its square and a gap before the caption, so both are added to
                // the room the text needs.
                extra = b->style()->pixelMetric(QStyle::PM_IndicatorWidth) + b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
            } else if (auto p = qobject_cast<QPushButton*>(w)) {
                text = p->text();
            } else {
                continue;
            }
            // The ampersand marks the mnemonic and is not drawn, so it must not count toward the
            // width. Widgets hidden within the dialog are passed over, because the layout gives
            // them no width of their own.
            text.remove('&');
            if (text.isEmpty() || !w->isVisibleTo(dialog.get())) continue;
            QVERIFY2(metrics.horizontalAdvance(text) + extra <= w->width(), qPrintable(w->objectName() + ": " + text));
        }
    }

    void qtsOwnBoxesAreJapanese() {
        QVERIFY(installJapaneseTranslations());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("キャンセル"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QString("アドレス:"));
    }

    void theSameSceneConvertsToTheSameFileEveryTime() {
        const QString scene = write("twice.scn", exampleScene());
        setInput(scene);
        animation()->setChecked(true);
        convert();
        const QString first = readText(path("twice.x"));
        convert();  // the question of replacing it is answered yes
        QCOMPARE(readText(path("twice.x")), first);
        QVERIFY(first.contains("Frame Frame0{"));
    }

    // The status line shows a text cut to its width, while its tooltip keeps the full one. Paths
    // are therefore looked for in the tooltip, and the visible text is checked for its form and
    // for fitting the line.
    void statusLineAfterSuccessAndFailure() {
        const QString scene = write("s.scn", exampleScene());
        setInput(scene);
        convert();
        QVERIFY(seam.messages.isEmpty());
        const qint64 size = QFileInfo(path("s.x")).size();
        const QString done = dialog->statusLine()->toolTip();
        QVERIFY(done.contains(path("s.x")));
        // What shows fits the line: the written file with its format and size, the missing
        // texture in Japanese, and the report.
        const QStringList shown = dialog->statusLine()->text().split('\n');
        QCOMPARE(shown.size(), 3);
        QVERIFY2(shown[0].endsWith(QString("（X、%1）").arg(sizeText(size))), qPrintable(shown[0]));
        QCOMPARE(shown[1], statusText(StatusText::Truncated)
                               .arg(statusText(StatusText::TextureMissing).arg("C:\\textures\\wood.bmp")));
        QVERIFY2(shown[2].startsWith("レポート: ") && shown[2].endsWith("s.log"), qPrintable(shown[2]));
        QVERIFY(done.contains(statusText(StatusText::ReportWritten).arg(path("s.log"))));
        const QFontMetrics metrics(dialog->statusLine()->font());
        for (const QString& line : shown) QVERIFY(metrics.horizontalAdvance(line) <= dialog->statusLine()->width());
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/status-success.png"));

        struct Case {
            const char* name;
            QString output;
            QString cause;
        };
        // Both causes have to be found before the replace question. The second output is the test
        // folder itself: it exists, so a check for existence alone would ask whether to replace
        // it.
        const Case cases[] = {{"no such folder", path("none/s.x"), statusText(StatusText::NoSuchFolder)},
                              {"a folder: its cause, no replace question", path(""),
                               statusText(StatusText::OutputIsFolder).arg(path(""))}};
        for (const Case& c : cases) {
            seam.messages.clear();
            seam.questions.clear();
            output()->setText(c.output);
            convert();
            QVERIFY2(seam.questions.isEmpty(), c.name);
            QCOMPARE(seam.messages.size(), 1);
            QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::Exclamation);
            QVERIFY2(seam.messages[0].text.contains(c.cause), qPrintable(seam.messages[0].text));
            QCOMPARE(dialog->statusLine()->toolTip(), seam.messages[0].text);
            const QFontMetrics metrics(dialog->statusLine()->font());
            QVERIFY(metrics.horizontalAdvance(dialog->statusLine()->text()) <= dialog->statusLine()->width());
        }
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/status-failure.png"));
        // An input that is no trueSpace file: the tree stays empty and the line says why.
        setInput(write("notes.cob", Bytes{'h', 'e', 'l', 'l', 'o'}));
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QCOMPARE(dialog->statusLine()->text(), statusText(StatusText::NotTrueSpace));
        // The flag lasts across all messages of this test, so this covers both failures above: the
        // wait cursor was gone before either message appeared.
        QVERIFY(!seam.cursorAtMessage);
    }

    void sizesReadInDecimalUnitsAndBytes() {
        struct Case {
            qint64 bytes;
            const char* text;
        };
        // Units step by 1000 and show one decimal. The unit follows the rounded figure: 999,949
        // bytes are 999.9 kB, while 999,950 would round to 1000.0 kB and so become 1.0 MB. Below
        // 1000 the byte count stands alone.
        const Case cases[] = {{0, "0 バイト"},
                              {999, "999 バイト"},
                              {1000, "1.0 kB (1,000 バイト)"},
                              {999949, "999.9 kB (999,949 バイト)"},
                              {999950, "1.0 MB (999,950 バイト)"},
                              {231311108, "231.3 MB (231,311,108 バイト)"},
                              {5000000000, "5.0 GB (5,000,000,000 バイト)"}};
        for (const Case& c : cases) QCOMPARE(sizeText(c.bytes), QString(c.text));
    }

    void conversionLocksTheFormAndReportsWhatTheJobWrote() {
        const QString big = bigInput();
        setInput(big);
        QCOMPARE(enabledStates(), QString("11111110111"));  // no channels: no animation box
        // The job sleeps before it starts, so the checks on the locked form below meet a
        // conversion that is still running. Without the delay they would depend on how fast the
        // machine is.
        seam.delayMs = 200;
        QSignalSpy progress(dialog->progressBar(), &QProgressBar::valueChanged);
        QTest::mouseClick(convertButton(), Qt::LeftButton);
        QVERIFY(dialog->converting());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        // Every control but the stop button is locked.
        QCOMPARE(enabledStates(), QString("00000100000"));
        QCOMPARE(convertButton()->text(), QString("中止(&V)"));
        QVERIFY(dialog->progressBar()->isVisible());
        QVERIFY(!dialog->statusLine()->isVisible());
        // Nothing reaches the input while converting: a drop is refused.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(write("other.cob", exampleScene()))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &enter);
        QVERIFY(!enter.isAccepted());
        // Pressing the stop button asks; "続ける" goes on.
        seam.answerYes = false;
        convertButton()->click();
        QCOMPARE(seam.questions.size(), 1);
        QCOMPARE(seam.questions[0], statusText(StatusText::CancelQuestion));
        QCOMPARE(seam.buttons[0], QString("中止する(&S)|続ける(&C)"));
        // The second condition ends the wait on a machine that finishes before the bar is seen
        // above 10. The picture and the format change are then passed over, and the remaining
        // checks still hold.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->progressBar()->value() > 10 || !dialog->converting(), 20000);
        if (dialog->converting()) {
            QDir().mkpath(VORREL_SCREENSHOT_DIR);
            QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/progress.png"));
            // The format changed behind the lock (the box is disabled; the value is set
            // directly): the status line still names what the job wrote.
            format()->setCurrentIndex(2);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->converting(), 120000);
        QVERIFY(progress.count() >= 3);
        QCOMPARE(progress.last().first().toInt(), 100);
        QCOMPARE(seam.conversions.load(), 1);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // The closing lines show that the whole document was written although the format box
        // changed on the way, and the check after it that no glTF file appeared. The job works on
        // what was chosen when it was started.
        QVERIFY(readText(path("big.x")).endsWith("#\n#end of file.\n#\n"));
        QVERIFY(!QFile::exists(path("big.glb")));
        QCOMPARE(dialog->focusWidget(), input());
        const QString first = dialog->statusLine()->toolTip().split('\n').first();
        QCOMPARE(first, statusText(StatusText::Converted).arg(path("big.x"), "X", sizeText(QFileInfo(path("big.x")).size())));
        QVERIFY(dialog->statusLine()->text().contains(statusText(StatusText::TruncatedInput)));
        QVERIFY(dialog->statusLine()->toolTip().contains("is truncated: chunk PolH id 1 claims"));
        QCOMPARE(enabledStates(), QString("11111110111"));  // no channels: the animation box stays off
        // The document is about 160 MB; it is removed so that the shared folder does not keep it
        // for the rest of the run.
        QFile::remove(path("big.x"));
    }

    void progressMovesInSmallStepsThroughTheWholeJob() {
        // A grid of 120 x 120 vertices: a document of a few megabytes in either format.
        Geometry g;
        const int side = 120;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                g.vertices.push_back({float(x), float(y), float((x * y) % 7)});
                g.uvs.push_back({float(x) / side, float(y) / side});
            }
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                const int a = y * side + x;
                // One square of the grid, its corners taken around the edge. For the first one a
                // is 0 and the corners are 0, 1, 121 and 120. With 119 squares each way the file
                // holds 14,161 faces, which gives the job enough steps to report.
                g.faces.push_back({{{a, a}, {a + 1, a + 1}, {a + side + 1, a + side + 1}, {a + side, a + side}}, 0, 0});
            }
        const QString input = write("grid.cob", File().chunk("PolH", 1, 0, polyhedronPayload(g)).end().bytes());
        for (bool gltf : {false, true}) {
            // The worker is run directly in the test's own thread, so run() returns once the job
            // is over and the spy already holds its signals. The dialog is not involved.
            ConversionWorker worker(seam);
            QSignalSpy progress(&worker, &ConversionWorker::progress);
            ConversionRequest request;
            request.input = input;
            request.output = path(gltf ? "grid.glb" : "grid.x");
            request.options.format = gltf ? vorrel::OutputFormat::Glb : vorrel::OutputFormat::X;
            request.formatName = gltf ? "glTF" : "X";
            worker.run(request);
            QList<int> values;
            for (const QList<QVariant>& signal : progress) values << signal.first().toInt();
            // Going from 0 to 100 in steps of at most 5 takes at least 21 values, so more than 20
            // are expected. The loop below adds that no value is repeated and none goes back.
            QVERIFY2(values.size() > 20, gltf ? "glTF" : "X");
            QCOMPARE(values.first(), 0);
            QCOMPARE(values.last(), 100);
            for (int i = 1; i < values.size(); ++i) {
                QVERIFY2(values[i] > values[i - 1], qPrintable(QString("%1 after %2").arg(values[i]).arg(values[i - 1])));
                QVERIFY2(values[i] - values[i - 1] <= 5,
                         qPrintable(QString("%1: %2 after %3").arg(gltf ? "glTF" : "X").arg(values[i]).arg(values[i - 1])));
            }
        }
    }

    void theWorkerReportsThroughSignals() {
        // One file: 0 when reading, then the share of the job done, up to 100.
        ConversionWorker worker(seam);
        QSignalSpy progress(&worker, &ConversionWorker::progress);
        QSignalSpy finished(&worker, &ConversionWorker::finished);
        ConversionRequest request;
        request.input = write("w.scn", exampleScene());
        request.output = path("w.x");
        request.formatName = "X";
        worker.run(request);
        QList<int> values;
        for (const QList<QVariant>& signal : progress) values << signal.first().toInt();
        QCOMPARE(values.first(), 0);
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        // kBusy is a special value and not a share of the work. Sent among the shares it would
        // upset the rising order, so a plain conversion must not report it.
        QVERIFY(!values.contains(int(ConversionWorker::kBusy)));
        QCOMPARE(values.last(), 100);
        QCOMPARE(finished.size(), 1);
        const auto outcome = finished.first().first().value<ConversionOutcome>();
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.files.size(), 1);
        QCOMPARE(outcome.files.first().size, QFileInfo(path("w.x")).size());
        // A batch: the whole batch's share, rising, with a result for each file.
        QSignalSpy items(&worker, &ConversionWorker::itemFinished);
        QSignalSpy ended(&worker, &ConversionWorker::batchFinished);
        // The spy is still connected and keeps the values of the first run, so they are dropped
        // before the batch starts again from the beginning.
        progress.clear();
        ConversionRequest second = request;
        second.output = path("w2.x");
        worker.runBatch({request, second});
        values.clear();
        for (const QList<QVariant>& signal : progress) values << signal.first().toInt();
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        // With two files the first one's end is half of the batch, so 50 has to appear and 100
        // comes only after the second. Equal neighbours are allowed here, since the order is
        // checked and not the step.
        QVERIFY(values.contains(50));
        QCOMPARE(values.last(), 100);
        QCOMPARE(items.size(), 2);
        QCOMPARE(ended.size(), 1);
    }

    void aBatchFindsTheTexturesItsFilesCopied() {
        // The files of a batch share the folder listings of their texture lookups: a folder
        // listed by the first still shows the texture the second copies into it.
        QDir().mkpath(path("shared/in"));
        QDir().mkpath(path("shared/src"));
        QFile paint(path("shared/src/Paint.bmp"));
        QVERIFY(paint.open(QIODevice::WriteOnly));
        paint.write("paint");
        paint.close();
        QList<ConversionRequest> requests;
        // The order of the three files is the test. The first searches shared/in for an absent
        // texture, so that folder's listing is taken while Paint.bmp is not there. The second
        // copies Paint.bmp from its own folder into shared/in. The third looks there for PAINT.BMP
        // and finds it only if the listing was brought up to date.
        const std::pair<const char*, const char*> files[] = {
            {"shared/in/first.cob", "absent.bmp"}, {"shared/src/second.cob", "Paint.bmp"}, {"shared/in/third.cob", "PAINT.BMP"}};
        for (const auto& [name, texture] : files) {
            ConversionRequest request;
            request.input = write(name, texturedObject({texture}));
            // All three outputs go to shared/in, which is also the input folder of the first and
            // third file. That is how a copied texture becomes a source for a later file.
            request.output = path("shared/in/") + QFileInfo(name).completeBaseName() + ".x";
            request.formatName = "X";
            request.options.copyTextures = true;
            requests << request;
        }
        ConversionWorker worker(seam);
        QSignalSpy items(&worker, &ConversionWorker::itemFinished);
        worker.runBatch(requests);
        QCOMPARE(items.size(), 3);
        const auto first = items[0][1].value<ConversionOutcome>();
        QCOMPARE(first.warnings, QStringList{statusText(StatusText::TextureMissing).arg("absent.bmp")});
        const auto third = items[2][1].value<ConversionOutcome>();
        QVERIFY(third.ok);
        QVERIFY2(third.warnings.isEmpty(), qPrintable(third.warnings.join('\n')));
        QStringList written;
        for (const WrittenFile& f : third.files) written << QFileInfo(f.path).fileName();
        // The lookup ignores letter case, but the written texture takes the spelling the scene
        // uses, so the third result names PAINT.BMP.
        QCOMPARE(written, (QStringList{"third.x", "PAINT.BMP"}));
    }

    void closingWhenTheJobEndedDuringTheQuestionCloses() {
        // The job ends while the question of the window's close button is shown: 中止する
        // then has no job to stop, and the window closes all the same.
        QDir().mkpath(path("close-late"));
        setInput(write("close-late/example.scn", exampleScene()));
        seam.answerYes = true;
        seam.hold = true;
        QTest::mouseClick(convertButton(), Qt::LeftButton);
        QVERIFY(dialog->converting());
        // Runs while the question is open: it releases the job, waits until the dialog has noticed
        // its end, and then lets the question return yes. The dialog thus gets the answer to stop
        // when nothing is left to stop, and it still has to close.
        seam.onQuestion = [this] {
            seam.hold = false;
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->converting(), 60000);
        };
        dialog->close();
        seam.onQuestion = nullptr;
        QCOMPARE(seam.questions.last(), statusText(StatusText::CancelQuestion));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 10000);
        QVERIFY(QFile::exists(path("close-late/example.x")));  // the job had finished
    }

    void cancelKeepsTheOldOutputAndLeavesNoOtherFile() {
        QDir().mkpath(path("cancel"));
        const QString big = bigInput("cancel/big.cob");
        const QByteArray old = "the old output\n";
        {
            QFile f(path("cancel/big.x"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        // The folder holds the input and the old output at this point. Any temporary file or
        // report that a stopped job left behind would make a later listing differ.
        const QStringList before = filesIn(path("cancel"));
        setInput(big);
        struct Case {
            const char* name;
            std::function<void()> ask;  // how the user asks to stop
            bool closes;                // whether the window closes once the job stopped
        };
        const Case cases[] = {
            {"the stop button", [this] { convertButton()->click(); }, false},
            {"Escape", [this] { QTest::keyClick(dialog.get(), Qt::Key_Escape); }, false},
            {"the window's close button", [this] { dialog->close(); }, true},
        };
        for (const Case& c : cases) {
            // The third case closes the window, and each round begins with a visible one, so a
            // case added after it will work too.
            dialog->show();
            seam.questions.clear();
            seam.answerYes = true;  // replace the old output, then stop
            // The job is held at its start while the stop is asked for, so the order of events is
            // the same on any machine. The click on the convert button first asks about the
            // existing big.x, which is answered yes; the stop question is therefore the last one,
            // not the only one.
            seam.hold = true;
            QTest::mouseClick(convertButton(), Qt::LeftButton);
            QVERIFY2(dialog->converting(), c.name);
            c.ask();
            QCOMPARE(seam.questions.last(), statusText(StatusText::CancelQuestion));
            // The button is disabled once the stop was accepted, so a second click cannot ask
            // again while the job is winding down.
            QVERIFY(!convertButton()->isEnabled());  // asked once
            seam.hold = false;  // the job starts and stops at its first step
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->converting(), 60000);
            QCOMPARE(dialog->statusLine()->text(), statusText(StatusText::Cancelled));
            QVERIFY2(dialog->isVisible() != c.closes, c.name);
            QVERIFY(seam.messages.isEmpty());
            QFile f(path("cancel/big.x"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), old);
            QCOMPARE(filesIn(path("cancel")), before);  // no temporary file, no report
        }
        // Stopped in the middle of writing, the job drops what it wrote.
        {
            std::uint64_t soFar = 0;
            vorrel::JobOptions options;
            options.report = true;
            options.progress = [&](vorrel::ConversionStage, std::uint64_t written, std::uint64_t) { soFar = written; };
            // The progress callback notes how many bytes are written, and the job is told to stop
            // as soon as that is above 0. It is thus cancelled after writing began, and the old
            // output has to survive because the new one had not yet taken its place.
            options.cancelled = [&] { return soFar > 0; };
            const vorrel::JobResult r = vorrel::runConversion(big.toStdString(), path("cancel/big.x").toStdString(), options);
            QVERIFY(r.failure == vorrel::ConversionFailure::Cancelled);
            QVERIFY(soFar > 0);
            QFile f(path("cancel/big.x"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), old);
            QCOMPARE(filesIn(path("cancel")), before);
        }
        // A job stopped at its first step, in every format, writes nothing at all.
        for (vorrel::OutputFormat form : {vorrel::OutputFormat::X, vorrel::OutputFormat::Glb, vorrel::OutputFormat::Gltf}) {
            QDir().mkpath(path("cancel2"));
            write("cancel2/wood.bmp", woodTexture());
            const QString scene = write("cancel2/example.scn", exampleScene());
            // Lists the two inputs only. The out folder created further down does not appear,
            // since filesIn leaves folders out.
            const QStringList start = filesIn(path("cancel2"));
            vorrel::JobOptions options;
            options.format = form;
            options.copyTextures = options.report = true;
            int steps = 0;
            options.progress = [&](vorrel::ConversionStage, std::uint64_t, std::uint64_t) { ++steps; };
            // True after the first progress call, so the job stops at the first moment it looks.
            // Textures and the report are switched on to show that neither is written for a
            // stopped job, whatever the format.
            options.cancelled = [&] { return steps > 0; };
            const char* name = form == vorrel::OutputFormat::X ? "out/example.x" : form == vorrel::OutputFormat::Glb ? "out/example.glb" : "out/example.gltf";
            QDir().mkpath(path("cancel2/out"));
            const vorrel::JobResult r =
                vorrel::runConversion(scene.toStdString(), path(QString("cancel2/") + name).toStdString(), options);
            QVERIFY(!r.ok);
            QVERIFY(r.failure == vorrel::ConversionFailure::Cancelled);
            QCOMPARE(filesIn(path("cancel2")), start);
            QCOMPARE(filesIn(path("cancel2/out")), QStringList());
        }
    }

    void replacingAnOutputThatWasNotConfirmedIsAsked() {
        const QString scene = write("o.scn", exampleScene());
        { QFile f(path("o.x")); QVERIFY(f.open(QIODevice::WriteOnly)); f.write("keep"); }
        setInput(scene);
        // Answering no leaves the old file and starts no conversion. The content "keep" would be
        // gone if the output were opened before the question.
        seam.answerYes = false;
        convert();
        QCOMPARE(seam.questions.size(), 1);
        QCOMPARE(seam.questions[0], statusText(StatusText::Overwrite).arg(path("o.x")));
        QCOMPARE(seam.buttons[0], QString("置き換える(&R)|キャンセル"));
        QCOMPARE(readText(path("o.x")), QString("keep"));
        // Confirmed in the Save box for this input: no second question.
        seam.answer = path("o.x");
        // Choosing the existing file in the Save box counts as the confirmation, so the next
        // conversion does not ask. The confirmation holds for this input: p.scn with its own
        // existing output is asked about again, which raises the count to two.
        click("browseOutputButton");
        seam.answer.clear();
        convert();
        QCOMPARE(seam.questions.size(), 1);
        QVERIFY(readText(path("o.x")).startsWith("xof "));
        // Another input, whose output exists too, is asked about again.
        { QFile f(path("p.x")); QVERIFY(f.open(QIODevice::WriteOnly)); f.write("keep"); }
        setInput(write("p.scn", exampleScene()));
        QCOMPARE(output()->text(), path("p.x"));
        convert();
        QCOMPARE(seam.questions.size(), 2);
    }

    void longNamesScrollSideways() {
        const std::string name(200, 'n');
        setInput(write("long.cob", File().chunk("Grou", 1, 0, nodePayload(name)).end().bytes()));
        QCOMPARE(tree()->topLevelItem(0)->text(0).size(), 200);
        // The tree lays its items out later than the input change, so the scroll range is polled
        // until it has grown.
        QTRY_VERIFY(tree()->horizontalScrollBar()->maximum() > 0);
    }


    // ---- the options the dialog shows ---------------------------------------------------------

    void defaultConversionLeavesTheFileItsTexturesAndAReport() {
        QDir().mkpath(path("in"));
        QDir().mkpath(path("out"));
        const QString scene = write("in/example.scn", exampleScene());
        write("in/wood.bmp", woodTexture());
        setInput(scene);
        output()->setText(path("out/example.x"));
        QVERIFY(copying()->isChecked() && reporting()->isChecked());  // on by default
        convert();
        QVERIFY2(seam.messages.isEmpty(), qPrintable(seam.messages.value(0).text));
        QVERIFY(readText(path("out/example.x")).startsWith("xof 0303txt 0032"));
        // The copied texture is compared by size, which is enough to show that the whole file
        // arrived. The scene names it by a full path from another system; the copy is found beside
        // the input by its file name.
        QCOMPARE(QFileInfo(path("out/wood.bmp")).size(), qint64(woodTexture().size()));
        const QString report = readText(path("out/example.log"));
        QVERIFY(report.contains("copied"));
        QVERIFY(report.endsWith("ok\n"));
        // Unticked, the same conversion copies nothing and writes no report.
        QFile::remove(path("out/wood.bmp"));
        QFile::remove(path("out/example.log"));
        copying()->setChecked(false);
        reporting()->setChecked(false);
        convert();
        QVERIFY(!QFile::exists(path("out/wood.bmp")));
        QVERIFY(!QFile::exists(path("out/example.log")));
    }

    void templateFormatDeclaresTheTemplates() {
        setInput(write("tpl.scn", exampleScene()));
        // Both conversions write tpl.x, the second replacing the first, so the missing word at the
        // end shows that the templates are gone from the new document and not that another file
        // was read.
        auto combo = format();
        combo->setCurrentIndex(1);
        convert();
        QVERIFY(readText(path("tpl.x")).contains("\ntemplate Frame {\n"));
        combo->setCurrentIndex(0);
        convert();
        QVERIFY(!readText(path("tpl.x")).contains("template "));
    }

    void formatAndExtensionAgreeBothWays() {
        write("wood.bmp", woodTexture());
        setInput(write("g.scn", exampleScene()));
        QVERIFY(output()->text().endsWith("g.x"));
        struct Case {
            const char* name;
            std::function<void()> act;
            const char* output;   // the output's end afterwards
            int format;           // the format box's item afterwards
            const char* caption;  // the convert button's
        };
        // The cases build on one another and must keep their order: each acts on the output and
        // format the one before left. A format change rewrites the extension, as g.x to g.glb, and
        // a typed extension selects the format. The item with templates also writes .x, so t.x
        // stays.
        const Case cases[] = {
            {"glTF proposes .glb", [this] { format()->setCurrentIndex(2); }, "g.glb", 2, "trueSpace -> glTF 変換(&V)"},
            {"X proposes .x", [this] { format()->setCurrentIndex(0); }, "g.x", 0, "trueSpace -> X 変換(&V)"},
            {"a typed .glb selects glTF", [this] { output()->setText(path("t.glb")); }, "t.glb", 2, "trueSpace -> glTF 変換(&V)"},
            {"a typed .x selects X", [this] { output()->setText(path("t.x")); }, "t.x", 0, "trueSpace -> X 変換(&V)"},
            {"templates keep .x", [this] { format()->setCurrentIndex(1); }, "t.x", 1, "trueSpace -> X 変換(&V)"},
            {"a typed .GLTF selects glTF", [this] { output()->setText(path("sub.GLTF")); }, "sub.GLTF", 2, "trueSpace -> glTF 変換(&V)"},
            {"a typed name stays a chosen format's", [this] { format()->setCurrentIndex(2); }, "sub.gltf", 2, "trueSpace -> glTF 変換(&V)"},
        };
        for (const Case& c : cases) {
            c.act();
            // In the last case the format box is set to the item it already shows, so the typed
            // sub.GLTF is kept as it is. It matches "sub.gltf" only when letter case is ignored.
            QVERIFY2(output()->text().endsWith(c.output, Qt::CaseSensitive) || output()->text().endsWith(c.output, Qt::CaseInsensitive), c.name);
            QVERIFY2(format()->currentIndex() == c.format, c.name);
            QVERIFY2(convertButton()->text() == c.caption, c.name);
        }
        // The glTF item writes a .glb, and .gltf the JSON form with its files beside it; the
        // status line counts them all.
        output()->setText(path("g.glb"));
        convert();
        QVERIFY(readText(path("g.glb")).startsWith("glTF"));
        QVERIFY(!QFile::exists(path("g.x")));
        output()->setText(path("sub.gltf"));
        convert();
        QVERIFY(readText(path("sub.gltf")).startsWith("{\"asset\""));
        QVERIFY(QFile::exists(path("sub.bin")));
        QFile png(path("wood.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        // These eight bytes are the signature every PNG file starts with. They prove that the
        // scene's BMP texture was converted for glTF and not just copied under another name.
        QVERIFY(png.read(8) == QByteArray("\x89PNG\r\n\x1a\n"));
        const qint64 total = QFileInfo(path("sub.gltf")).size() + QFileInfo(path("sub.bin")).size() +
                             QFileInfo(path("wood.png")).size();
        const QString first = dialog->statusLine()->toolTip().split('\n').first();
        // The status names the main file and counts the others: sub.bin and wood.png make 2. The
        // size is the total of the three, while the tooltip also lists each file with its own.
        QCOMPARE(first, statusText(StatusText::ConvertedMore).arg(path("sub.gltf")).arg(2).arg("glTF JSON", sizeText(total)));
        QVERIFY(dialog->statusLine()->toolTip().contains(path("sub.bin") + ": " + sizeText(QFileInfo(path("sub.bin")).size())));
    }

    // A report for an .x file replaces the extension, giving rep.log. For glTF it is added to the
    // full name, giving rep.glb.log. With one rule for both, the second run would overwrite the
    // first one's report.
    void reportsOfXAndGltfRunsAreTwoFiles() {
        setInput(write("rep.scn", exampleScene()));
        convert();
        format()->setCurrentIndex(2);
        convert();
        QVERIFY(readText(path("rep.log")).contains("rep.x"));
        QVERIFY(readText(path("rep.glb.log")).contains("rep.glb"));
        QVERIFY(dialog->statusLine()->text().contains("レポート: " + path("rep.glb.log")));
    }

    void aTextureWithOtherBytesIsReplacedOnlyWhenAnswered() {
        QDir().mkpath(path("tin"));
        QDir().mkpath(path("tout"));
        const QString scene = write("tin/example.scn", exampleScene());
        write("tin/wood.bmp", woodTexture());
        { QFile f(path("tout/wood.bmp")); QVERIFY(f.open(QIODevice::WriteOnly)); f.write("mine"); }
        setInput(scene);
        output()->setText(path("tout/example.x"));
        // example.x does not exist yet, so the one question of this run is about the texture. No
        // keeps the other wood.bmp and the conversion still succeeds, with a note in the status
        // line. In the second run yes answers for the output and the texture alike.
        seam.answerYes = false;
        convert();
        QCOMPARE(readText(path("tout/wood.bmp")), QString("mine"));
        QVERIFY(seam.questions.last().contains("wood.bmp"));
        QVERIFY(dialog->statusLine()->text().contains("置き換えませんでした"));
        QVERIFY(dialog->statusLine()->toolTip().contains("not replaced"));
        seam.answerYes = true;
        convert();
        QCOMPARE(QFileInfo(path("tout/wood.bmp")).size(), qint64(woodTexture().size()));
    }

    void theTextureQuestionAppliesToAllWhenTicked() {
        QDir().mkpath(path("all/in"));
        QDir().mkpath(path("all/out"));
        Geometry g;
        g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        g.uvs = {{0, 0}, {1, 0}, {0, 1}};
        const QStringList names = {"a.bmp", "b.bmp", "c.bmp"};
        for (int i = 0; i < names.size(); ++i) {
            g.faces.push_back({{{0, 0}, {1, 1}, {2, 2}}, std::int16_t(i), 0});
            write("all/in/" + names[i], woodTexture());
        }
        File withMaterials;
        withMaterials.chunk("PolH", 1, 0, polyhedronPayload(g, "mesh"));
        for (int i = 0; i < names.size(); ++i) {
            Material m;
            m.index = std::int16_t(i);
            // Each material names one of the three textures, and the face with the same index uses
            // it, so a single conversion meets three existing files with other bytes.
            m.subRecords = {{'t', names[i].toStdString()}};
            withMaterials.chunk("Mat1", std::uint32_t(10 + i), 1, materialPayload(m));
        }
        setInput(write("all/in/m.cob", withMaterials.end().bytes()));
        output()->setText(path("all/out/m.x"));
        for (bool replace : {false, true}) {
            for (const QString& name : names) {
                // Written anew in both rounds, because the texture has to differ from the source
                // for the question to come up at all.
                QFile other(path("all/out/" + name));
                QVERIFY(other.open(QIODevice::WriteOnly));
                other.write("mine");
            }
            seam.questions.clear();
            seam.answerYes = replace;
            seam.answerForAll = true;
            convert();
            // The filter picks out the texture question, since the second round also asks about
            // the existing m.x. A size of 4 is the word "mine" left in place; any other size means
            // that the file was replaced. One answer has to settle all three files, for no as well
            // as for yes.
            QCOMPARE(seam.questions.filter("テクスチャー").size(), 1);  // asked once for the three
            for (const QString& name : names)
                QCOMPARE(QFileInfo(path("all/out/" + name)).size(), replace ? qint64(woodTexture().size()) : 4);
        }
    }

    void detailsPersistAndAFolderThatIsNoneIsRefused() {
        setInput(write("det.scn", exampleScene()));
        DetailSettings chosen;
        chosen.standardSeparators = true;
        chosen.flipV = true;
        chosen.reportFolder = path("reports");
        QDir().mkpath(path("reports"));
        // The values are read back through DetailSettings::load(), so this shows that accepting
        // the box stores them at once and not just when the dialog closes.
        seam.details = chosen;
        click("detailsButton");
        QCOMPARE(seam.detailsShown, 1);
        QCOMPARE(DetailSettings::load().standardSeparators, true);
        QCOMPARE(DetailSettings::load().flipV, true);
        QCOMPARE(DetailSettings::load().reportFolder, path("reports"));
        convert();
        // With standard separators a pair of numbers ends in a semicolon and a comma, as in
        // "0.5;0.5;,". The comparison with the converter below then covers the whole document, the
        // flipped v included.
        QVERIFY(readText(path("det.x")).contains(QRegularExpression("\n[-0-9.]+;[-0-9.]+;,\n")));
        // v as 1 - v: the document is the one the tool writes with both options.
        {
            vorrel::XFileConverter expected;
            expected.standardSeparators = true;
            expected.flipV = true;
            QVERIFY(expected.load(QFile::encodeName(path("det.scn")).constData(), animation()->isChecked() ? 0 : 1));
            QCOMPARE(readText(path("det.x")), QString::fromStdString(expected.text()));
        }
        QVERIFY(QFile::exists(path("reports/det.log")));
        QVERIFY(dialog->statusLine()->text().contains(statusText(StatusText::ReportWritten).arg(path("reports/det.log"))));
        // A cancelled box changes nothing.
        seam.details.reset();
        click("detailsButton");
        QCOMPARE(DetailSettings::load().reportFolder, path("reports"));
        DetailSettings{}.save();
        // OK with a folder that does not exist (or is a file) keeps the box open and says why.
        for (const QString& folder : {path("no such folder"), write("a file", Bytes{1})}) {
            DetailsDialog box(DetailSettings{});
            box.show();
            box.reportFolderEdit->setText(folder);
            QTest::mouseClick(box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            QVERIFY(box.isVisible());
            // A dialog that has not ended reports the value 0, which equals Rejected. Together
            // with the visible window it means OK was not accepted; the same box then takes an
            // existing folder and ends with Accepted.
            QCOMPARE(box.result(), int(QDialog::Rejected));
            QVERIFY(box.errorLabel->isVisible());
            QCOMPARE(box.errorLabel->text(), statusText(StatusText::ReportFolderMissing).arg(folder));
            box.reportFolderEdit->setText(path("reports"));
            QTest::mouseClick(box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            QCOMPARE(box.result(), int(QDialog::Accepted));
        }
    }

    void detailsDialogShowsAndReturnsItsValues() {
        DetailSettings start;
        start.reportFolder = "/tmp/r";
        DetailsDialog box(start);
        QVERIFY(!box.separatorsCheck->isChecked());
        QVERIFY(!box.flipVCheck->isChecked());
        QCOMPARE(box.reportFolderEdit->text(), QString("/tmp/r"));
        box.separatorsCheck->setChecked(true);
        box.flipVCheck->setChecked(true);
        // Blanks around the folder are cut when the settings are read from the box, so "  /tmp/s "
        // is returned as "/tmp/s".
        box.reportFolderEdit->setText("  /tmp/s ");
        QCOMPARE(box.settings().standardSeparators, true);
        QCOMPARE(box.settings().flipV, true);
        QCOMPARE(box.settings().reportFolder, QString("/tmp/s"));
        box.show();
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        QVERIFY(box.grab().save(VORREL_SCREENSHOT_DIR "/details-dialog.png"));
        // Without a report folder the report lies beside the output. With one, just the file name
        // is carried over: /a/b/c.x and /tmp/r give /tmp/r/c.log.
        QCOMPARE(DetailSettings{}.reportPathFor("/a/b/c.x"), QString("/a/b/c.log"));
        QCOMPARE(DetailSettings{}.reportPathFor("/a/b/c.glb"), QString("/a/b/c.glb.log"));
        QCOMPARE(DetailSettings{}.reportPathFor("/a/b/c.gltf"), QString("/a/b/c.gltf.log"));
        QCOMPARE(start.reportPathFor("/a/b/c.x"), QString("/tmp/r/c.log"));
    }

    // ---- the dialog as a daily tool ---------------------------------------------------------

    void anOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten() {
        QDir().mkpath(path("same"));
        const QString victim = write("same/victim.cob", exampleScene());
        const QByteArray bytes = QByteArray(reinterpret_cast<const char*>(exampleScene().data()), int(exampleScene().size()));
        QVERIFY(QFile::link(victim, path("same/link.cob")));
        // A hard link has a different name and no link to follow, so comparing cleaned or resolved
        // paths would miss it. The refusal has to recognise the file itself. The symbolic link,
        // and the path that goes through "..", cover the other ways to name the input.
        QVERIFY(::link(QFile::encodeName(victim).constData(), QFile::encodeName(path("same/hard.cob")).constData()) == 0);
        setInput(victim);
        const QStringList before = filesIn(path("same"));
        for (const QString& out : {victim, path("same/link.cob"), path("same/hard.cob"), path("same/../same/victim.cob")}) {
            seam.messages.clear();
            seam.questions.clear();
            output()->setText(out);
            convert();
            QVERIFY2(seam.questions.isEmpty(), qPrintable(out));  // refused, not asked about
            QCOMPARE(seam.messages.size(), 1);
            QCOMPARE(seam.messages[0].text, statusText(StatusText::SameAsInput).arg(out));
            QCOMPARE(dialog->statusLine()->toolTip(), seam.messages[0].text);
            QFile f(victim);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The input's bytes are compared after each attempt, because writing to any of these
            // names would destroy the scene that is being read.
            QCOMPARE(f.readAll(), bytes);
            QCOMPARE(filesIn(path("same")), before);
        }
    }

    void everyInputSaysWhyItCannotBeUsed() {
        QDir().mkpath(path("why/x.cob"));
        write("why/empty.cob", Bytes{});
        write("why/text.cob", Bytes{'h', 'i'});
        write("why/text.txt", exampleScene());
        write("why/locked.cob", exampleScene());
        // Removes every permission, which keeps an ordinary user from reading the file. Root can
        // read it all the same, so the expected result depends on who runs the test.
        QFile::setPermissions(path("why/locked.cob"), QFileDevice::Permissions());
        const bool root = ::geteuid() == 0;  // root reads a file of mode 000
        const QString cannotOpen = statusText(StatusText::CannotOpenInput);
        struct Case {
            const char* name;
            QString input;
            QString status;  // empty: usable
        };
        const Case cases[] = {
            {"missing", path("why/none.cob"), cannotOpen.arg(statusText(StatusText::NoSuchFile))},
            {"missing folder", path("nowhere/none.cob"), cannotOpen.arg(statusText(StatusText::NoSuchFolder))},
            {"a folder", path("why/x.cob"), cannotOpen.arg(statusText(StatusText::IsAFolder))},
            {"empty", path("why/empty.cob"), statusText(StatusText::EmptyFile)},
            {"not trueSpace", path("why/text.cob"), statusText(StatusText::NotTrueSpace)},
            {"no trueSpace name", path("why/text.txt"), statusText(StatusText::UnknownExtension)},
            {"a path being typed", path("why/te"), cannotOpen.arg(statusText(StatusText::NoSuchFile))},
            {"mode 000", path("why/locked.cob"), root ? QString() : cannotOpen.arg(statusText(StatusText::NoPermission))},
        };
        // Each case starts from a finished conversion with a status of its own. The new text
        // therefore has to come from the bad input, and a usable one has to leave the line empty.
        for (const Case& c : cases) {
            // The status of a conversion before it goes at once.
            setInput(write("why/good.scn", exampleScene()));
            convert();
            QVERIFY(!dialog->statusLine()->text().isEmpty());
            setInput(c.input);
            QVERIFY2(dialog->statusLine()->text() == c.status, qPrintable(QString(c.name) + ": " + dialog->statusLine()->text()));
            QCOMPARE(enabledStates(), c.status.isEmpty() ? kReady : kIdle);
        }
        // What a paste or a drop from another program brings is read as the path it names.
        const QString good = path("why/good.scn");
        QByteArray home = qgetenv("HOME");
        // HOME points to the test's folder so that "~/good.scn" names a file that exists there.
        // The old value was kept and is put back after the loop, as the variable belongs to the
        // whole process.
        qputenv("HOME", QFile::encodeName(path("why")));
        // The same file as a URL, below the home folder, in either kind of quotes, and with a
        // blank and a line break around it. inputFile() gives the plain path for each, and the
        // output is proposed from that path and not from the text in the field.
        for (const QString& typed : {QUrl::fromLocalFile(good).toString(), QString("~/good.scn"), "\"" + good + "\"",
                                     "'" + good + "'", " " + good + "\n"}) {
            setInput(typed);
            QVERIFY2(dialog->statusLine()->text().isEmpty(), qPrintable(typed));
            QVERIFY2(enabledStates() == kReady, qPrintable(typed));
            QCOMPARE(dialog->inputFile(), good);
            QCOMPARE(output()->text(), path("why/good.x"));
        }
        qputenv("HOME", home);
    }

    void memoryBetweenRuns() {
        QDir().mkpath(path("mem/in"));
        QDir().mkpath(path("mem/out"));
        const QString scene = write("mem/in/m.scn", exampleScene());
        setInput(scene);
        output()->setText(path("mem/out/m.x"));
        format()->setCurrentIndex(1);
        animation()->setChecked(true);
        reporting()->setChecked(false);
        dialog->resize(900, 640);
        convert();
        // Escape when idle closes the dialog, as dialogs do, and loses nothing.
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        // The new dialog is constructed before the assignment destroys the old one. Everything it
        // restores must therefore have been saved by the conversion or by closing with Escape, not
        // by the old dialog's destructor.
        dialog = std::make_unique<MainDialog>(app, seam);
        dialog->show();
        QCOMPARE(format()->currentIndex(), 1);
        QVERIFY(animation()->isChecked());
        QVERIFY(!reporting()->isChecked());
        QVERIFY(copying()->isChecked());
        QCOMPARE(dialog->size(), QSize(900, 640));
        QCOMPARE(dialog->history(), QStringList({scene}));
        // The input and the chosen output are there again.
        QCOMPARE(input()->text(), scene);
        QCOMPARE(output()->text(), path("mem/out/m.x"));
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QCOMPARE(dialog->windowTitle(), QString("m.scn — Vorrel"));
        // The Open box starts in the last input's folder, or in the typed input's.
        click("browseInputButton");
        QCOMPARE(seam.starts.last(), path("mem/in"));
        // typed.cob does not exist, but its folder does, and that is enough for the Open box to
        // start there instead of in the last converted input's folder.
        setInput(path("mem/out/typed.cob"));
        click("browseInputButton");
        QCOMPARE(seam.starts.last(), path("mem/out"));
        // An empty output starts the Save box in the last output folder.
        setInput(scene);
        output()->clear();
        click("browseOutputButton");
        QCOMPARE(seam.starts.last(), path("mem/out/"));
        // The history: newest first, each once, and a click opens the file again.
        const QString other = write("mem/in/n.cob", exampleScene());
        setInput(other);
        convert();
        setInput(scene);
        // m.scn was converted before n.cob and now again. It moves to the front instead of
        // appearing twice, which gives m.scn, n.cob.
        convert();
        QCOMPARE(dialog->history(), QStringList({scene, other}));
        auto historyAction = input()->findChild<QAction*>("historyAction");
        QVERIFY(historyAction);
        historyAction->trigger();
        auto menu = dialog->findChild<QMenu*>("historyMenu");
        QTRY_VERIFY(menu->isVisible());
        QStringList items;
        for (QAction* a : menu->actions()) items << a->text();
        QCOMPARE(items, QStringList({scene, other}));
        // Item 1 is n.cob while the input shows m.scn, so triggering it proves that the menu sets
        // the input and loads the tree.
        menu->actions().at(1)->trigger();
        menu->close();
        QCOMPARE(input()->text(), other);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        // Typing completes paths from the file system.
        QVERIFY(input()->completer());
        QVERIFY(qobject_cast<QFileSystemModel*>(input()->completer()->model()));
    }

    void aBatchConvertsEveryFileIntoTheOutputFolder() {
        QDir().mkpath(path("batch/in/sub"));
        QDir().mkpath(path("batch/other"));
        write("batch/in/a.cob", exampleScene());
        write("batch/in/e.cob", Bytes{'h', 'i'});
        write("batch/in/sub/b.SCN", exampleScene());
        write("batch/in/sub/c.txt", exampleScene());
        const QString d = write("batch/other/d.cob", exampleScene());
        // A drop of a folder and a file: the folder is searched, as vorrel -r does.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path("batch/in")), QUrl::fromLocalFile(d)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &drop);
        QCOMPARE(dialog->state(), MainDialog::State::Batch);
        QStringList relatives;
        for (const MainDialog::BatchItem& item : dialog->batch()) relatives << item.relative;
        // A file found below a dropped folder keeps its path from that folder's name on, as in
        // "in/sub/b.SCN"; a file dropped by itself is just its name. c.txt is left out, while
        // e.cob is listed because its content is not judged until the conversion.
        QCOMPARE(relatives, QStringList({"in/a.cob", "in/e.cob", "in/sub/b.SCN", "d.cob"}));
        QCOMPARE(labels(tree()->invisibleRootItem()), relatives);
        QCOMPARE(input()->text(), statusText(StatusText::BatchInput).arg(4));
        QCOMPARE(output()->text(), path("batch"));  // the folder holding what was dropped first
        QCOMPARE(dialog->findChild<QLabel*>("outputPathLabel")->text(), QString("出力フォルダー(&O)"));
        QCOMPARE(convertButton()->text(), QString("4 個を X に変換(&V)"));
        QCOMPARE(dialog->windowTitle(), QString("4 個のファイル — Vorrel"));
        QCOMPARE(enabledStates(), kReady);
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        QApplication::processEvents();  // the labels' new widths reach the layout first
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/batch-loaded.png"));

        // Into the folder given: the files found below a folder keep their place there.
        output()->setText(path("batch/out"));
        // The folder batch/out does not exist yet, nor do its subfolders; the batch creates what
        // it needs. e.cob fails on its content, and the files after it are converted all the same.
        convert();
        for (const char* name : {"in/a.x", "in/sub/b.x", "d.x"})
            QVERIFY2(readText(path("batch/out/") + name).startsWith("xof "), name);
        QVERIFY(!QFile::exists(path("batch/out/in/e.x")));
        qint64 total = 0;
        for (const char* name : {"in/a.x", "in/sub/b.x", "d.x"}) total += QFileInfo(path("batch/out/") + name).size();
        const QStringList shown = dialog->statusLine()->accessibleDescription().split('\n');
        // Four files in the batch, three of them written, and the total size of those three. The
        // failed one follows on a line of its own with its cause. The accessible description is
        // read because it holds the full text where the visible line may be shortened.
        QCOMPARE(shown[0], statusText(StatusText::BatchSummary).arg(4).arg(3).arg(sizeText(total)));
        QCOMPARE(shown[1], statusText(StatusText::BatchFailures).arg(1).arg("in/e.cob: " + statusText(StatusText::NotTrueSpace)));
        QCOMPARE(tree()->topLevelItem(0)->text(0),
                 statusText(StatusText::ItemDone).arg("in/a.cob", "in/a.x", sizeText(QFileInfo(path("batch/out/in/a.x")).size())));
        QCOMPARE(tree()->topLevelItem(0)->toolTip(0),
                 statusText(StatusText::ItemDone).arg("in/a.cob", path("batch/out/in/a.x"), sizeText(QFileInfo(path("batch/out/in/a.x")).size())));
        QCOMPARE(tree()->topLevelItem(1)->text(0), statusText(StatusText::ItemFailed).arg("in/e.cob", statusText(StatusText::NotTrueSpace)));
        QVERIFY(QFile::exists(path("batch/out/in/sub/b.log")));  // a report for each file
        QApplication::processEvents();
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/batch-done.png"));
        // Again: the existing outputs are asked about once, for all of them.
        seam.answerYes = false;
        convert();
        QCOMPARE(seam.questions.size(), 1);
        QVERIFY(seam.questions[0].startsWith(statusText(StatusText::BatchOverwrite).arg(3).section('\n', 0, 0)));
        QCOMPARE(dialog->statusLine()->accessibleDescription().split('\n')[0], shown[0]);  // nothing ran

        // glTF: each file as a .glb.
        format()->setCurrentIndex(2);
        // In a batch the output is a folder, so changing the format leaves it alone and only the
        // extension of the files to be written changes.
        QCOMPARE(output()->text(), path("batch/out"));
        QCOMPARE(convertButton()->text(), QString("4 個を glTF に変換(&V)"));
        convert();
        QVERIFY(readText(path("batch/out/in/sub/b.glb")).startsWith("glTF"));
        format()->setCurrentIndex(0);

        // Stopped, the batch converts nothing more.
        QDir().mkpath(path("batch/stopped"));
        output()->setText(path("batch/stopped"));
        seam.hold = true;
        seam.answerYes = true;
        QTest::mouseClick(convertButton(), Qt::LeftButton);
        QVERIFY(dialog->converting());
        QCOMPARE(enabledStates(), QString("00000100000"));
        convertButton()->click();  // 中止する
        seam.hold = false;
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->converting(), 60000);
        // The job was held before its first file, so all four are counted as not converted.
        // Neither files nor subfolders may appear in the output folder, which means folders are
        // not created ahead of the work.
        QCOMPARE(dialog->statusLine()->accessibleDescription().split('\n').last(), statusText(StatusText::BatchCancelled).arg(4));
        QCOMPARE(filesIn(path("batch/stopped")), QStringList());
        QCOMPARE(QDir(path("batch/stopped")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

        // A file as the output folder, and two inputs that would write one output, are
        // refused before anything is written.
        output()->setText(d);
        seam.messages.clear();
        convert();
        QCOMPARE(seam.messages.value(0).text, statusText(StatusText::NotAFolder).arg(d));
        // Both inputs are called a.cob and go to the same folder, so each would write a.x there.
        // The message names both inputs and the shared output. The folder is proposed from the
        // first of them.
        dialog->openInputs({path("batch/in/a.cob"), write("batch/other/a.cob", exampleScene())});
        QCOMPARE(output()->text(), path("batch/in"));
        seam.messages.clear();
        convert();
        QCOMPARE(seam.messages.value(0).text,
                 statusText(StatusText::BatchCollision).arg(path("batch/in/a.cob"), path("batch/other/a.cob"), path("batch/in/a.x")));
        // Typing an input ends the batch.
        setInput(d);
        QCOMPARE(dialog->state(), MainDialog::State::Idle);
        QCOMPARE(dialog->findChild<QLabel*>("outputPathLabel")->text(), QString("出力ファイル(&O)"));
        QCOMPARE(output()->text(), path("batch/other/d.x"));
        // The Open box takes several files: a batch again.
        seam.answers = {path("batch/in/a.cob"), d};
        click("browseInputButton");
        QCOMPARE(dialog->batch().size(), 2);
        // A folder with no trueSpace file says so.
        QDir().mkpath(path("batch/none"));
        dialog->openInputs({path("batch/none")});
        QCOMPARE(dialog->statusLine()->text(), statusText(StatusText::NoTrueSpaceFiles).arg(path("batch/none")));
    }

    void everyVisibleControlIsNamedForAssistiveTools() {
        setInput(write("a11y.scn", exampleScene()));
        QStringList unnamed;
        int seen = 0;
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
            // An invisible element ends the walk for everything below it, so the hidden progress
            // bar is not counted here and gets a check of its own further down.
            if (!a || a->state().invisible) return;
            const QAccessible::Role role = a->role();
            const bool control = role == QAccessible::PushButton || role == QAccessible::CheckBox ||
                                 role == QAccessible::EditableText || role == QAccessible::ComboBox ||
                                 role == QAccessible::Tree ||
                                 role == QAccessible::ProgressBar || role == QAccessible::StaticText ||
                                 role == QAccessible::TreeItem;
            if (control) {
                ++seen;
                QString name = a->text(QAccessible::Name);
                name.remove('&');
                // A name made of nothing but an ampersand or blanks would be read out as silence,
                // so it counts as missing. The failures are collected and reported together at the
                // end, not one per run.
                if (name.trimmed().isEmpty()) unnamed << QString("%1 (role %2)").arg(a->object() ? a->object()->objectName() : "?").arg(int(role));
                // A widget with a name also tells what it does.
                if (auto w = qobject_cast<QWidget*>(a->object()))
                    if (role != QAccessible::StaticText && role != QAccessible::TreeItem && w->toolTip().isEmpty())
                        unnamed << w->objectName() + " (no tooltip)";
            }
            for (int i = 0; i < a->childCount(); ++i) walk(a->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(dialog.get()));
        // Guards against a walk that finds nothing and so passes: there are at least the eleven
        // controls of kAll.
        QVERIFY(seen >= 11);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        // Hidden controls are not exposed; the progress bar has a name for when it shows.
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog->progressBar())->text(QAccessible::Name), QString("変換の進み具合"));
        for (const char* name : {"browseInputButton", "browseOutputButton"}) {
            auto b = dialog->findChild<QPushButton*>(name);
            QVERIFY(b->text().contains('&'));  // a mnemonic
            QVERIFY(b->accessibleName() != "...");
        }
        // The tree's focus shows, though no item is ever selected.
        QVERIFY(tree()->styleSheet().contains(":focus"));
        // With no selection to draw, the focus frame from the style sheet is what tells a keyboard
        // user where he is, so the two settings belong together.
        QCOMPARE(tree()->selectionMode(), QAbstractItemView::NoSelection);
    }

    void statusChangesReachAssistiveTools() {
        // The status line's accessible description is its text, changed with it (an Alert
        // event announces it where a screen reader listens; offscreen none does).
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(dialog->statusLine());
        QCOMPARE(line->text(QAccessible::Name), QString("状態"));
        setInput(write("told.scn", exampleScene()));
        convert();
        QVERIFY(line->text(QAccessible::Description).startsWith("変換しました: " + path("told.x")));
        setInput(write("told.txt", exampleScene()));
        QCOMPARE(line->text(QAccessible::Description), statusText(StatusText::UnknownExtension));
    }

    void filesFromTheCommandLineAndTheTitle() {
        const QString first = write("cmd.cob", exampleScene());
        // The first file becomes the input. The .txt file is not taken and is named in one
        // message, the same way as the rest of a drop.
        dialog->openInputs({first, path("notes.txt")});
        QCOMPARE(input()->text(), first);
        QCOMPARE(dialog->windowTitle(), QString("cmd.cob — Vorrel"));
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QCOMPARE(seam.messages.size(), 1);
        QVERIFY(seam.messages[0].text.endsWith(path("notes.txt")));
        setInput(QString());
        QCOMPARE(dialog->windowTitle(), QString("Vorrel"));
    }

    void iconsAreDrawnForEveryScale() {
        // Drawn at each size rather than scaled from 32 pixels, so a scaled screen shows them sharp.
        const QList<QSize> sizes = applicationIcon().availableSizes();
        for (int size : {16, 32, 48, 64, 128, 256}) QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        for (const QIcon& image : treeImages())
            QCOMPARE(image.availableSizes(), QList<QSize>({QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
        // The drawn sizes agree with the 32-pixel original where both are opaque.
        QCOMPARE(applicationIcon().pixmap(QSize(32, 32)).toImage(), applicationIconPixmap().toImage());
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        QVERIFY(applicationIcon().pixmap(QSize(128, 128)).save(VORREL_SCREENSHOT_DIR "/icon-128.png"));
        QVERIFY(treeImages()[4].pixmap(QSize(48, 48)).save(VORREL_SCREENSHOT_DIR "/tree-scene-48.png"));
    }

    void screenshotOfTheJapaneseLocale() {
        setInput(write("ja.scn", exampleScene()));
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        // The name depends on the locale the test runs in, so a run in Japanese and one in another
        // locale leave two pictures side by side.
        const QString name = qEnvironmentVariable("LANG").startsWith("ja") ? "main-dialog-ja.png" : "main-dialog-c.png";
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/" + name));
    }

    void screenshots() {
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        setInput(write("shot.scn", exampleScene()));
        animation()->setChecked(true);
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/main-dialog.png"));
        format()->setCurrentIndex(2);
        // The format change gives the convert button another caption; the layout has to follow it
        // before the picture is taken.
        QApplication::processEvents();
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/main-dialog-gltf.png"));
        format()->setCurrentIndex(0);
        AboutDialog about(dialog.get());
        about.show();
        QVERIFY(about.grab().save(VORREL_SCREENSHOT_DIR "/about-box.png"));
        QVERIFY(treeBitmap().scaled(320, 64).save(VORREL_SCREENSHOT_DIR "/tree-images.png"));
        QVERIFY(applicationIconPixmap().scaled(128, 128).save(VORREL_SCREENSHOT_DIR "/icon.png"));
        const QString asciiDwarf = QStringLiteral(VORREL_CORPUS_DIR "/dwarf_ascii.cob");
        // The corpus file is optional. Without it this part is passed over and the test still
        // succeeds.
        if (QFile::exists(asciiDwarf)) {
            setInput(asciiDwarf);
            QCOMPARE(tree()->topLevelItemCount(), 1);
            QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/ascii-dwarf.png"));
        }
    }
};

// Creates the QApplication first and the test object after it, which the dialog member and its
// widgets rely on. The moc file has to be included here because the class with Q_OBJECT is defined
// in this source and not in a header.
QTEST_MAIN(DialogTest)
#include "test_dialog.moc"
