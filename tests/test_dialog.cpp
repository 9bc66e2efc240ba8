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

#include "aboutdialog.h"
#include "converterapp.h"
#include "detailsdialog.h"
#include "dialogunits.h"
#include "fixture.h"
#include "maindialog.h"
#include "resources.h"
#include "seam.h"
#include "vorrel/version.h"
#include "vorrel/xfile.h"

using namespace fixture;

namespace {

class RecordingSeam : public DialogSeam {
public:
    struct Message {
        QString text;
        Icon icon;
    };
    void message(QWidget*, const QString& text, Icon icon) override {
        messages.push_back({text, icon});
        cursorAtMessage = cursorAtMessage || QApplication::overrideCursor() != nullptr;
    }
    bool openFile(QWidget*, const QString& filter, QString* path) override {
        filters.push_back(filter);
        if (answer.isEmpty()) return false;
        *path = answer;
        return true;
    }
    bool saveFile(QWidget* parent, const QString& filter, QString* path) override {
        return openFile(parent, filter, path);
    }
    bool editDetails(QWidget*, DetailSettings& settings) override {
        ++detailsShown;
        if (!details) return false;
        settings = *details;
        return true;
    }
    int detailsShown = 0;
    std::optional<DetailSettings> details;  // empty: the user cancels
    bool question(QWidget*, const QString& text) override {
        questions.push_back(text);
        return answerYes;
    }
    void beforeConversion() override {
        ++conversions;
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (throwOutOfMemory) throw std::bad_alloc();
        if (throwOther) throw 42;
    }
    std::atomic<int> conversions{0};
    void reset() {
        messages.clear();
        filters.clear();
        answer.clear();
        questions.clear();
        answerYes = true;
        throwOutOfMemory = throwOther = false;
        conversions = 0;
        delayMs = 0;
        detailsShown = 0;
        details.reset();
        cursorAtMessage = false;
    }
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

const int kAll[] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1009, 1010, 1011, 1013};

QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Sends each character as a key event carrying its text (non-ASCII included).
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

QStringList labels(const QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
}

}  // namespace

class DialogTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    ConverterApp app;
    RecordingSeam seam;
    std::unique_ptr<MainDialog> dialog;

    QString path(const QString& name) const { return dir.filePath(name); }
    QString write(const QString& name, const Bytes& bytes) {
        save(bytes, path(name).toStdString());
        return path(name);
    }
    QLineEdit* input() { return static_cast<QLineEdit*>(dialog->control(1000)); }
    QLineEdit* output() { return static_cast<QLineEdit*>(dialog->control(1002)); }
    QCheckBox* check(int id) { return static_cast<QCheckBox*>(dialog->control(id)); }
    QTreeWidget* tree() { return dialog->tree; }
    QString enabledStates() {
        QString s;
        for (int id : kAll) s += dialog->control(id)->isEnabled() ? '1' : '0';
        return s;
    }
    void setInput(const QString& text) { input()->setText(text); }
    // Clicks a control and, for the convert button, waits until the conversion has ended.
    void click(int id) {
        QTest::mouseClick(dialog->control(id), Qt::LeftButton);
        dialog->waitForConversion();
    }

private slots:
    void initTestCase() {
        // The details dialog's settings go to a folder of the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }
    void init() {
        QVERIFY(dir.isValid());
        seam.reset();
        app.browseFile.reset();
        dialog = std::make_unique<MainDialog>(app, seam);
        dialog->show();
    }
    void cleanup() { dialog.reset(); }

    void initialStatesAndValues() {
        // Order of kAll: 1000 1001 1002 1003 1004 1005 1006 1007 1009 1010 1011 1013
        QCOMPARE(enabledStates(), QString("110000000000"));
        QVERIFY(dialog->control(1011)->isHidden());
        QCOMPARE(input()->text(), QString());
        QCOMPARE(output()->text(), QString());
        auto combo = static_cast<QComboBox*>(dialog->control(1006));
        QCOMPARE(combo->currentText(), QString("DirectX Text"));
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(1), QString("DirectX Text with template"));
        QCOMPARE(combo->itemText(2), QString("glTF 2.0 (.glb)"));
        QVERIFY(check(1010)->isChecked());
        QVERIFY(check(1013)->isChecked());
        QVERIFY(!check(1007)->isChecked());
        QVERIFY(!check(1011)->isChecked());
        QCOMPARE(dialog->windowTitle(), QString("Vorrelwin"));
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QVERIFY(static_cast<QPushButton*>(dialog->control(1005))->isDefault());
        QCOMPARE(static_cast<QPushButton*>(dialog->control(1005))->text(), QString("trueSpace -> X 変換（&V)"));
        // Tab order is template order.
        QWidget* w = dialog->control(1000);
        QStringList order;
        for (int i = 0; i < 12; ++i) {
            order << w->property("controlId").toString();
            do w = w->nextInFocusChain();
            while (!w->property("controlId").isValid());
        }
        QCOMPARE(order.join(' '), QString("1000 1001 1002 1003 1004 1005 1006 1007 1009 1010 1011 1013"));
    }

    void controlsSitAtTheTemplatePositions() {
        const DialogUnits du(dialog->font());
        QFontMetrics metrics(dialog->font());
        int sum = metrics.horizontalAdvance("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        QCOMPARE(du.baseX(), (sum / 26 + 1) / 2);
        QCOMPARE(du.baseY(), metrics.height());
        QCOMPARE(dialog->control(1000)->geometry(), du.rect(70, 7, 180, 14));
        QCOMPARE(dialog->control(1004)->geometry(), du.rect(14, 42, 127, 151));
        QCOMPARE(dialog->size(), QSize(du.x(285), du.y(246)));  // with the two-line status below
    }

    void dialogFontHasJapaneseGlyphs() {
        QFontInfo info(dialog->font());
        QVERIFY2(QFontDatabase::families(QFontDatabase::Japanese).contains(info.family()), qPrintable(info.family()));
        QCOMPARE(dialog->font().pointSize(), 9);
    }

    void typedPathDisablesUntilItCompletesThenLoads() {
        const QString scene = write("a.scn", exampleScene());
        input()->setFocus();
        QString typed;
        for (QChar c : scene) {
            typeText(input(), QString(c));
            typed += c;
            if (!typed.endsWith(".scn")) QCOMPARE(enabledStates(), QString("110000000000"));
        }
        QCOMPARE(input()->text(), scene);
        QCOMPARE(output()->text(), path("a.x"));
        QCOMPARE(enabledStates(), QString("111111111111"));
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QCOMPARE(tree()->currentItem(), tree()->topLevelItem(0));
        QVERIFY(!dialog->outputPathEdited);
    }

    void proposalIsMadeEvenForAMissingFile() {
        setInput(path("X.COB"));
        QCOMPARE(output()->text(), path("X.x"));
        QCOMPARE(enabledStates(), QString("110000000000"));
        setInput("ab");
        QCOMPARE(output()->text(), path("X.x"));
    }

    void mixedCaseExtensionShowsTheTreeButConvertsToNothing() {
        const QString scene = write("m.Scn", exampleScene());
        setInput(scene);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        click(1005);
        QVERIFY(!QFile::exists(path("m.x")));
        QCOMPARE(seam.messages.size(), 1);
        QCOMPARE(seam.messages[0].text, statusText(StatusText::UnknownExtension));
        QCOMPARE(enabledStates(), QString("111111111111"));
    }

    void outputEditedByTypingOrByACancelledBrowse() {
        typeText(output(), "z");  // disabled: nothing typed
        QVERIFY(!dialog->outputPathEdited);
        const QString scene = write("b.scn", exampleScene());
        setInput(scene);
        output()->setFocus();
        output()->selectAll();
        typeText(output(), "mine.x");
        QVERIFY(dialog->outputPathEdited);
        setInput(write("c.scn", exampleScene()));
        QCOMPARE(output()->text(), QString("mine.x"));

        MainDialog fresh(app, seam);
        click(1003);  // the browse button of the other dialog is disabled; call the command
        fresh.onBrowseOutput();
        QVERIFY(fresh.outputPathEdited);
        QCOMPARE(seam.filters.last(), QString("Direct3DRM (*.x)"));
    }

    void browseInputRunsTheInputChangeEvenWhenCancelled() {
        const QString scene = write("d.scn", exampleScene());
        seam.answer = scene;
        click(1001);
        QCOMPARE(seam.filters.last(), QString("trueSpace (*.scn *.cob *.SCN *.COB)"));
        QCOMPARE(input()->text(), scene);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        seam.answer.clear();
        auto before = tree()->topLevelItem(0);
        click(1001);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QVERIFY(tree()->topLevelItem(0) != before);  // emptied and rebuilt
    }

    void convertWithAnEmptiedOutputShowsMessage102() {
        setInput(write("e.scn", exampleScene()));
        output()->setText(QString());
        const QString states = enabledStates();
        click(1005);
        QCOMPARE(seam.messages.size(), 1);
        QCOMPARE(seam.messages[0].text, QString("出力ファイルの指定がエラーです。"));
        QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::Exclamation);
        QCOMPARE(enabledStates(), states);
        QVERIFY(!QFile::exists(path("e.x")));
    }

    void convertWritesTheXFileWithAndWithoutAnimation() {
        const QString scene = write("f.scn", exampleScene());
        setInput(scene);
        for (bool animation : {false, true}) {
            check(1007)->setChecked(animation);
            click(1005);
            QVERIFY(seam.messages.isEmpty());
            vorrel::XFileConverter expected;
            QVERIFY(expected.load(QFile::encodeName(scene).constData(), animation ? 0 : 1));
            QCOMPARE(readText(path("f.x")), QString::fromStdString(expected.text()));
            QCOMPARE(readText(path("f.x")).contains("AnimationSet{"), animation);
        }
        QCOMPARE(enabledStates(), QString("111111111111"));
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void fileWithoutChannelsClearsTheAnimationBox() {
        setInput(write("g.scn", exampleScene()));
        check(1007)->setChecked(true);
        Bytes still = File().chunk("Scen", 1, 0, nodePayload()).chunk("Lght", 2, 1, nodePayload()).end().bytes();
        setInput(write("h.scn", still));
        QVERIFY(!check(1007)->isEnabled());
        QVERIFY(!check(1007)->isChecked());
        QVERIFY(!check(1010)->isEnabled());  // no polyhedron
        QVERIFY(check(1010)->isChecked());   // but it keeps its state
    }

    void asciiFileOpensAndConvertsLikeItsBinaryTwin() {
        Geometry g;
        g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        g.uvs = {{0, 0}, {1, 0}, {0, 1}};
        g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
        std::vector<std::string> lines = asciiNode("Body");
        std::vector<std::string> mesh = asciiNode("Cube");
        for (const std::string& l : asciiGeometry(g)) mesh.push_back(l);
        AsciiFile ascii;
        ascii.chunk("Grou", 0, 1, 1, 0, lines).chunk("PolH", 0, 8, 2, 1, mesh).end();
        const QString input = write("a.cob", ascii.bytes());
        setInput(input);
        QCOMPARE(tree()->topLevelItemCount(), 1);
        QCOMPARE(tree()->topLevelItem(0)->text(0), QString("Body"));
        QCOMPARE(labels(tree()->topLevelItem(0)), QStringList({"Cube"}));
        QVERIFY(dialog->control(1005)->isEnabled());
        click(1005);
        QVERIFY(seam.messages.isEmpty());
        const Bytes binary = File()
                                 .chunk("Grou", 1, 0, nodePayload("Body"), 0, 1)
                                 .chunk("PolH", 2, 1, polyhedronPayload(g, "Cube"))
                                 .end()
                                 .bytes();
        vorrel::XFileConverter expected;
        QVERIFY(expected.loadBytes(binary.data(), binary.size(), true, check(1007)->isChecked() ? 0 : 1));
        QCOMPARE(readText(path("a.x")), QString::fromStdString(expected.text()));
    }

    void brokenAsciiFileAfterAGoodOneKeepsTheStatesAndWritesNothing() {
        setInput(write("good.scn", exampleScene()));
        const QString states = enabledStates();
        setInput(write("bad.scn", File('A').end().bytes()));
        QCOMPARE(enabledStates(), states);
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QVERIFY(dialog->statusLine()->toolTip().contains("2 行目"));  // says why the tree is empty
        click(1005);
        QVERIFY(!QFile::exists(path("bad.x")));
        QCOMPARE(seam.messages.size(), 1);  // the failed conversion says why
        QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::Exclamation);
    }

    void outOfMemoryAndOtherExceptionsAreShown() {
        setInput(write("i.scn", exampleScene()));
        seam.throwOutOfMemory = true;
        click(1005);
        QCOMPARE(seam.messages.size(), 1);
        QCOMPARE(seam.messages[0].text, QString("メモリが不足しています。"));
        QVERIFY(dialog->control(1000)->isEnabled());
        QVERIFY(dialog->control(1005)->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        seam.throwOutOfMemory = false;
        seam.throwOther = true;
        click(1005);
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
        QCOMPARE(group->data(0, Qt::UserRole).toInt(), 3);
        QCOMPARE(labels(group), QStringList({"Cube", "Cam"}));
        QCOMPARE(group->child(0)->data(0, Qt::UserRole).toInt(), 0);
        QCOMPARE(group->child(1)->data(0, Qt::UserRole).toInt(), 2);
        QVERIFY(group->isExpanded());
        QCOMPARE(group->child(0)->childCount(), 0);  // materials never appear
    }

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
        QCOMPARE(labels(scene), QStringList({"Cube", "Cube,1", "Cube,-1", "名前なし,2", QString(200, 'n'), "Cam",
                                             "Cam", "立方体"}));
        QCOMPARE(labels(tree()->topLevelItem(1)), QStringList({""}));
    }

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

    void tooLongInputStopsTheExchangeAtItsRow() {
        dialog->outputPath = "kept.x";
        dialog->UpdateData(false);
        dialog->outputPath = "stale";
        input()->setText(QString(2100, QChar(0x3042)));  // 2100 characters, 6300 bytes: past PATH_MAX
        QVERIFY(!seam.messages.isEmpty());
        QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::Exclamation);
        QVERIFY(seam.messages[0].text.contains("4096"));
        QCOMPARE(dialog->focusWidget(), dialog->control(1000));
        QVERIFY(dialog->inputPath.isEmpty());
    }

    void longPathsUpToThePlatformLimitAndPastesCutThere() {
        // A path of 300 characters (beyond Windows' 255) is taken without a message.
        input()->setText(QString(300, 'p') + ".cob");
        QVERIFY(seam.messages.isEmpty());
        QCOMPARE(dialog->inputPath.size(), 304);
        input()->clear();
        input()->setFocus();
        QApplication::clipboard()->setText(QString(5000, 'q'));
        input()->paste();
        QCOMPARE(input()->text().size(), MainDialog::kMaxInputPath);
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
            {"urls on the dialog", urls({QUrl::fromLocalFile(cob), QUrl::fromLocalFile("/b/two.scn"), QUrl::fromLocalFile("/c/3")}),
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
            QCOMPARE(input()->text(), cob);  // decoded: a blank, not %20
            QCOMPARE(tree()->topLevelItemCount(), 1);
        }
        // The first case showed the other two paths, one message each.
        QVERIFY(!input()->acceptDrops() && !output()->acceptDrops());
    }

    void otherDroppedFilesAreShownOneMessageEach() {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/b/two.txt"), QUrl::fromLocalFile("/c/3")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog.get(), &drop);
        QCOMPARE(seam.messages.size(), 2);
        QCOMPARE(seam.messages[0].text, QString("/b/two.txt"));
        QCOMPARE(seam.messages[1].text, QString("/c/3"));
        QCOMPARE(seam.messages[1].icon, DialogSeam::Icon::None);
        QCOMPARE(input()->text(), QString());
    }

    void aboutBoxFromTheWindowMenu() {
        QCOMPARE(loadString(101), QString("ﾊﾞｰｼﾞｮﾝ情報(Vorrelwin) (&A)..."));
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto about = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
            seen = about != nullptr;
            if (about) {
                QCOMPARE(about->windowTitle(), QString("ﾊﾞｰｼﾞｮﾝ情報 Vorrelwin"));
                QVERIFY(about->findChild<QLabel*>("aboutVersion")->text() == "Vorrelwin Version " VORREL_VERSION);
                QVERIFY(about->findChild<QLabel*>("aboutRights")->text().contains("1997"));
                about->accept();
            }
        });
        dialog->onSystemCommand(MainDialog::kAboutCommand);
        QVERIFY(seen);
    }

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
        QCOMPARE(loadString(103), QString("入力ファイルの指定がエラーです。"));
        QCOMPARE(loadString(105), QString("不明なエラーです"));
        QCOMPARE(loadString(106), QString("100"));
    }


    // ---- the dialog as a Linux user meets it ------------------------------------------------

    void openBoxListsTrueSpaceFilesWhateverTheirLetterCase() {
        click(1001);  // cancelled: only the filter is wanted
        const QString filter = seam.filters.last();
        QDir().mkpath(path("listing"));
        for (const char* name : {"a.cob", "B.SCN", "c.Cob", "x.txt"}) write(QString("listing/") + name, exampleScene());
        // The box Qt shows for that filter, asked which files it lists.
        QFileDialog box(nullptr, QString(), path("listing"), filter);
        box.setOption(QFileDialog::DontUseNativeDialog);
        auto model = box.findChild<QFileSystemModel*>();
        QVERIFY(model);
        const QModelIndex root = model->index(path("listing"));
        QTRY_COMPARE(model->rowCount(root), 3);
        QStringList listed;
        for (int r = 0; r < model->rowCount(root); ++r) listed << model->index(r, 0, root).data().toString();
        listed.sort();
        QCOMPARE(listed, QStringList({"B.SCN", "a.cob", "c.Cob"}));
    }

    void typingInTheMiddleKeepsTheCaretAndUndo() {
        input()->setFocus();
        QTest::keyClicks(input(), "models/d/m.cob");
        input()->setCursorPosition(6);
        QTest::keyClicks(input(), "XYZ");
        QCOMPARE(input()->text(), QString("modelsXYZ/d/m.cob"));
        QCOMPARE(input()->cursorPosition(), 9);
        for (int i = 0; i < 3 && input()->text() != "models/d/m.cob"; ++i)
            QTest::keyClick(input(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(input()->text(), QString("models/d/m.cob"));
    }

    void labelMnemonicsOnlyMoveTheFocus() {
        setInput(write("k.scn", exampleScene()));
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        const bool animation = check(1007)->isChecked(), report = check(1013)->isChecked();
        struct Case {
            Qt::Key key;
            int focused;
        };
        for (const Case& c : {Case{Qt::Key_U, 1004}, Case{Qt::Key_I, 1000}, Case{Qt::Key_T, 1006}, Case{Qt::Key_O, 1002}}) {
            QTest::keyClick(dialog.get(), c.key, Qt::AltModifier);
            QWidget* focus = QApplication::focusWidget();
            while (focus && !focus->property("controlId").isValid()) focus = focus->parentWidget();
            QVERIFY(focus);
            QCOMPARE(focus->property("controlId").toInt(), c.focused);
        }
        QVERIFY(seam.filters.isEmpty());  // no Open or Save box
        QCOMPARE(check(1007)->isChecked(), animation);
        QCOMPARE(check(1013)->isChecked(), report);
        QVERIFY(!dialog->outputPathEdited);
    }

    void enterPressesTheFocusedButtonOrElseTheDefault() {
        const QString scene = write("e.scn", exampleScene());
        setInput(scene);
        dialog->control(1001)->setFocus();
        QTest::keyClick(dialog->control(1001), Qt::Key_Return);
        dialog->waitForConversion();
        QCOMPARE(seam.filters.size(), 1);  // the Open box, not a conversion
        QVERIFY(!QFile::exists(path("e.x")));
        auto combo = static_cast<QComboBox*>(dialog->control(1006));
        combo->setFocus();
        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), "typed");
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        dialog->waitForConversion();
        QCOMPARE(combo->count(), 3);  // never added as an item
        input()->setFocus();
        QTest::keyClick(input(), Qt::Key_Return);
        dialog->waitForConversion();
        QVERIFY(QFile::exists(path("e.x")));  // the default button converted
    }

    void browseButtonsKeepCheckBoxChanges() {
        setInput(write("h2.scn", exampleScene()));
        for (int browse : {1001, 1003}) {
            check(1013)->setChecked(false);
            check(1007)->setChecked(true);
            click(browse);  // cancelled
            QVERIFY(!check(1013)->isChecked());
            QVERIFY(check(1007)->isChecked());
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
                if (l == dialog->statusLine()) continue;
                text = l->text();
            } else if (auto b = qobject_cast<QCheckBox*>(w)) {
                text = b->text();
                extra = b->style()->pixelMetric(QStyle::PM_IndicatorWidth) + b->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
            } else if (auto p = qobject_cast<QPushButton*>(w)) {
                text = p->text();
            } else {
                continue;
            }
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
        check(1007)->setChecked(true);
        click(1005);
        const QString first = readText(path("twice.x"));
        click(1005);  // the question of replacing it is answered yes
        QCOMPARE(readText(path("twice.x")), first);
        QVERIFY(first.contains("Frame Frame0{"));
    }

    void statusLineAfterSuccessAndFailure() {
        const QString scene = write("s.scn", exampleScene());
        setInput(scene);
        click(1005);
        QVERIFY(seam.messages.isEmpty());
        const QString done = dialog->statusLine()->toolTip();
        QVERIFY(done.contains(path("s.x")));
        QVERIFY(done.contains(QString::number(QFileInfo(path("s.x")).size())));
        // What shows fits the line: the size at the end, and the missing texture in Japanese.
        const QStringList shown = dialog->statusLine()->text().split('\n');
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown[0].endsWith(QString("（%1 バイト）").arg(QFileInfo(path("s.x")).size())));
        QCOMPARE(shown[1], statusText(StatusText::Truncated)
                               .arg(statusText(StatusText::TextureMissing).arg("C:\\textures\\wood.bmp")));
        const QFontMetrics metrics(dialog->statusLine()->font());
        for (const QString& line : shown) QVERIFY(metrics.horizontalAdvance(line) <= dialog->statusLine()->width());
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/status-success.png"));

        struct Case {
            const char* name;
            QString output;
            StatusText cause;
        };
        const Case cases[] = {{"no such folder", path("none/s.x"), StatusText::NoSuchFolder},
                              {"a folder", path(""), StatusText::IsAFolder}};
        for (const Case& c : cases) {
            seam.messages.clear();
            output()->setText(c.output);
            click(1005);
            QCOMPARE(seam.messages.size(), 1);
            QCOMPARE(seam.messages[0].icon, DialogSeam::Icon::Exclamation);
            QVERIFY2(seam.messages[0].text.contains(statusText(c.cause)), qPrintable(seam.messages[0].text));
            QCOMPARE(dialog->statusLine()->toolTip(), seam.messages[0].text);
            const QFontMetrics metrics(dialog->statusLine()->font());
            QVERIFY(metrics.horizontalAdvance(dialog->statusLine()->text()) <= dialog->statusLine()->width());
        }
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/status-failure.png"));
        // An input that is no trueSpace file: the tree stays empty and the line says why.
        setInput(write("notes.cob", Bytes{'h', 'e', 'l', 'l', 'o'}));
        QCOMPARE(tree()->topLevelItemCount(), 0);
        QCOMPARE(dialog->statusLine()->text(), statusText(StatusText::NotTrueSpace));
        QVERIFY(!seam.cursorAtMessage);
    }

    void conversionRunsOffTheGuiThreadWithProgress() {
        // A document of about 160 MB: long enough to be seen converting.
        Writer payload;
        payload.raw(nodePayload("big")).i32(0).i32(0).i32(40000000);
        const QString big = write("big.cob", File().chunkClaiming("PolH", 1, 0, 600000000u, payload.bytes).bytes());
        setInput(big);
        seam.delayMs = 200;
        QTest::mouseClick(dialog->control(1005), Qt::LeftButton);
        QVERIFY(dialog->converting());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QVERIFY(!dialog->control(1005)->isEnabled());
        QVERIFY(!dialog->control(1000)->isEnabled());
        QVERIFY(dialog->progressBar()->isVisible());
        dialog->onConvert();  // a second start is refused
        QTRY_VERIFY_WITH_TIMEOUT(dialog->progressBar()->value() > 10 || !dialog->converting(), 20000);
        if (dialog->converting()) {
            QDir().mkpath(VORREL_SCREENSHOT_DIR);
            QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/progress.png"));
        }
        // Closing the window waits for the conversion: the output is whole when it returns.
        dialog->close();
        QVERIFY(!dialog->converting());
        QCOMPARE(seam.conversions.load(), 1);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(readText(path("big.x")).endsWith("#\n#end of file.\n#\n"));
        QCOMPARE(dialog->focusWidget(), dialog->control(1000));
        QVERIFY(dialog->statusLine()->text().contains(statusText(StatusText::TruncatedInput)));
        QVERIFY(dialog->statusLine()->toolTip().contains("is truncated: chunk PolH id 1 claims"));
    }

    void replacingAnOutputThatWasNotConfirmedIsAsked() {
        const QString scene = write("o.scn", exampleScene());
        { QFile f(path("o.x")); QVERIFY(f.open(QIODevice::WriteOnly)); f.write("keep"); }
        setInput(scene);
        seam.answerYes = false;
        click(1005);
        QCOMPARE(seam.questions.size(), 1);
        QVERIFY(seam.questions[0].contains(path("o.x")));
        QCOMPARE(readText(path("o.x")), QString("keep"));
        // Confirmed in the Save box for this input: no second question.
        seam.answer = path("o.x");
        click(1003);
        seam.answer.clear();
        click(1005);
        QCOMPARE(seam.questions.size(), 1);
        QVERIFY(readText(path("o.x")).startsWith("xof "));
        // Another input into that same output is asked about again.
        setInput(write("p.scn", exampleScene()));
        QCOMPARE(output()->text(), path("o.x"));
        click(1005);
        QCOMPARE(seam.questions.size(), 2);
    }

    void longNamesScrollSideways() {
        const std::string name(200, 'n');
        setInput(write("long.cob", File().chunk("Grou", 1, 0, nodePayload(name)).end().bytes()));
        QCOMPARE(tree()->topLevelItem(0)->text(0).size(), 200);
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
        QVERIFY(check(1010)->isChecked() && check(1013)->isChecked());  // on by default
        click(1005);
        QVERIFY2(seam.messages.isEmpty(), qPrintable(seam.messages.value(0).text));
        QVERIFY(readText(path("out/example.x")).startsWith("xof 0303txt 0032"));
        QCOMPARE(QFileInfo(path("out/wood.bmp")).size(), qint64(woodTexture().size()));
        const QString report = readText(path("out/example.log"));
        QVERIFY(report.contains("copied"));
        QVERIFY(report.endsWith("ok\n"));
        // Unticked, the same conversion copies nothing and writes no report.
        QFile::remove(path("out/wood.bmp"));
        QFile::remove(path("out/example.log"));
        check(1010)->setChecked(false);
        check(1013)->setChecked(false);
        click(1005);
        QVERIFY(!QFile::exists(path("out/wood.bmp")));
        QVERIFY(!QFile::exists(path("out/example.log")));
    }

    void templateFormatDeclaresTheTemplates() {
        setInput(write("tpl.scn", exampleScene()));
        auto combo = static_cast<QComboBox*>(dialog->control(1006));
        combo->setCurrentIndex(1);
        click(1005);
        QVERIFY(readText(path("tpl.x")).contains("\ntemplate Frame {\n"));
        combo->setCurrentIndex(0);
        click(1005);
        QVERIFY(!readText(path("tpl.x")).contains("template "));
    }

    void gltfItemProposesGlbAndWritesEitherForm() {
        write("wood.bmp", woodTexture());
        setInput(write("g.scn", exampleScene()));
        QVERIFY(output()->text().endsWith("g.x"));
        auto combo = static_cast<QComboBox*>(dialog->control(1006));
        combo->setCurrentIndex(2);
        QVERIFY(output()->text().endsWith("g.glb"));
        click(1005);
        QVERIFY(readText(path("g.glb")).startsWith("glTF"));
        QVERIFY(!QFile::exists(path("g.x")));
        combo->setCurrentIndex(0);
        QVERIFY(output()->text().endsWith("g.x"));
        // A name the user typed stays, and .gltf writes the JSON form with its files beside it.
        combo->setCurrentIndex(2);
        output()->setText(path("sub.gltf"));
        combo->setCurrentIndex(0);
        combo->setCurrentIndex(2);
        QCOMPARE(output()->text(), path("sub.gltf"));
        click(1005);
        QVERIFY(readText(path("sub.gltf")).startsWith("{\"asset\""));
        QVERIFY(QFile::exists(path("sub.bin")));
        QFile png(path("wood.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(png.read(8) == QByteArray("\x89PNG\r\n\x1a\n"));
    }

    void aTextureWithOtherBytesIsReplacedOnlyWhenAnswered() {
        QDir().mkpath(path("tin"));
        QDir().mkpath(path("tout"));
        const QString scene = write("tin/example.scn", exampleScene());
        write("tin/wood.bmp", woodTexture());
        { QFile f(path("tout/wood.bmp")); QVERIFY(f.open(QIODevice::WriteOnly)); f.write("mine"); }
        setInput(scene);
        output()->setText(path("tout/example.x"));
        seam.answerYes = false;
        click(1005);
        QCOMPARE(readText(path("tout/wood.bmp")), QString("mine"));
        QVERIFY(seam.questions.last().contains("wood.bmp"));
        QVERIFY(dialog->statusLine()->text().contains("置き換えませんでした"));
        QVERIFY(dialog->statusLine()->toolTip().contains("not replaced"));
        seam.answerYes = true;
        click(1005);
        QCOMPARE(QFileInfo(path("tout/wood.bmp")).size(), qint64(woodTexture().size()));
    }

    void detailsPersistAndTheMainDialogKeepsItsDefaults() {
        setInput(write("det.scn", exampleScene()));
        DetailSettings chosen;
        chosen.standardSeparators = true;
        chosen.reportFolder = path("reports");
        QDir().mkpath(path("reports"));
        seam.details = chosen;
        click(1009);
        QCOMPARE(seam.detailsShown, 1);
        QCOMPARE(DetailSettings::load().standardSeparators, true);
        QCOMPARE(DetailSettings::load().reportFolder, path("reports"));
        click(1005);
        QVERIFY(readText(path("det.x")).contains(QRegularExpression("\n[-0-9.]+;[-0-9.]+;,\n")));
        QVERIFY(QFile::exists(path("reports/det.log")));
        // A cancelled box changes nothing; a new dialog starts with its own defaults.
        seam.details.reset();
        click(1009);
        QCOMPARE(DetailSettings::load().reportFolder, path("reports"));
        MainDialog fresh(app, seam);
        QVERIFY(static_cast<QCheckBox*>(fresh.control(1010))->isChecked());
        QVERIFY(static_cast<QCheckBox*>(fresh.control(1013))->isChecked());
        QCOMPARE(static_cast<QComboBox*>(fresh.control(1006))->currentText(), QString("DirectX Text"));
        DetailSettings{}.save();
    }

    void detailsDialogShowsAndReturnsItsValues() {
        DetailSettings start;
        start.reportFolder = "/tmp/r";
        DetailsDialog box(start);
        QVERIFY(!box.separatorsCheck->isChecked());
        QCOMPARE(box.reportFolderEdit->text(), QString("/tmp/r"));
        box.separatorsCheck->setChecked(true);
        box.reportFolderEdit->setText("  /tmp/s ");
        QCOMPARE(box.settings().standardSeparators, true);
        QCOMPARE(box.settings().reportFolder, QString("/tmp/s"));
        box.show();
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        QVERIFY(box.grab().save(VORREL_SCREENSHOT_DIR "/details-dialog.png"));
        QCOMPARE(DetailSettings{}.reportPathFor("/a/b/c.x"), QString("/a/b/c.log"));
        QCOMPARE(start.reportPathFor("/a/b/c.x"), QString("/tmp/r/c.log"));
    }

    void screenshotOfTheJapaneseLocale() {
        setInput(write("ja.scn", exampleScene()));
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        const QString name = qEnvironmentVariable("LANG").startsWith("ja") ? "main-dialog-ja.png" : "main-dialog-c.png";
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/" + name));
    }

    void screenshots() {
        QDir().mkpath(VORREL_SCREENSHOT_DIR);
        setInput(write("shot.scn", exampleScene()));
        check(1007)->setChecked(true);
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/main-dialog.png"));
        static_cast<QComboBox*>(dialog->control(1006))->setCurrentIndex(2);
        QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/main-dialog-gltf.png"));
        static_cast<QComboBox*>(dialog->control(1006))->setCurrentIndex(0);
        AboutDialog about(dialog.get());
        about.show();
        QVERIFY(about.grab().save(VORREL_SCREENSHOT_DIR "/about-box.png"));
        QVERIFY(treeBitmap().scaled(320, 64).save(VORREL_SCREENSHOT_DIR "/tree-images.png"));
        QVERIFY(applicationIconPixmap().scaled(128, 128).save(VORREL_SCREENSHOT_DIR "/icon.png"));
        const QString asciiDwarf = QStringLiteral(VORREL_CORPUS_DIR "/dwarf_ascii.cob");
        if (QFile::exists(asciiDwarf)) {
            setInput(asciiDwarf);
            QCOMPARE(tree()->topLevelItemCount(), 1);
            QVERIFY(dialog->grab().save(VORREL_SCREENSHOT_DIR "/ascii-dwarf.png"));
        }
    }
};

QTEST_MAIN(DialogTest)
#include "test_dialog.moc"
