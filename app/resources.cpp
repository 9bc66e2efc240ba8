/*
 * Supplies the program's fixed text and its drawn pictures, so neither is read from files; only
 * Qt's own Japanese catalogue is loaded at run time. Text comes from two lookups, one by number
 * and one by StatusText, which return templates whose markers are left for the caller to fill. The
 * pictures are painted with QPainter from small coordinate grids and a shared palette, then
 * rendered at several sizes into QIcons. The tree images go through a strip of five cells, which
 * is cut apart and made transparent by its background colour, so the drawing code and the cutting
 * code must agree on cell size, order and that colour.
 */
#include "resources.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QPainter>
#include <QPainterPath>

// An id without a case gives a null QString, so a mistyped number shows up as missing text and not
// as an error. In a menu or button text, the & marks the next letter as the shortcut.
QString loadString(int id) {
    switch (id) {
    case 101: return QStringLiteral("バージョン情報(&A)...");
    case 102: return QStringLiteral("出力ファイルを指定してください。");
    case 103: return QStringLiteral("入力ファイルを指定してください。");
    case 104: return QStringLiteral("変換中に予期しないエラーが起きました。");
    case 105: return QStringLiteral("不明なエラーです。");
    case 106: return QStringLiteral("100");
    default: return QString();
    }
}

QString applicationName() { return QStringLiteral("Vorrelwin"); }
QString windowName() { return QStringLiteral("Vorrel"); }

// The markers %1 to %4 are meant for QString::arg. File names may themselves contain text like %2,
// which a chain of single arg calls would then replace; one arg call with several strings fills
// all markers in one pass.
QString statusText(StatusText id) {
    switch (id) {
    case StatusText::Converted: return QStringLiteral("変換しました: %1（%2、%3）");
    // %2 counts the files besides the one named by %1, so three written files need 2 here.
    case StatusText::ConvertedMore: return QStringLiteral("変換しました: %1 ほか %2 ファイル（%3、合計 %4）");
    case StatusText::Cancelled: return QStringLiteral("中止しました。出力ファイルは元のままです。");
    case StatusText::CancelQuestion: return QStringLiteral("変換中です。中止しますか？");
    case StatusText::ReportWritten: return QStringLiteral("レポート: %1");
    case StatusText::Bytes: return QStringLiteral("%1 バイト");
    case StatusText::Truncated: return QStringLiteral("警告: %1");
    case StatusText::TruncatedInput:
        return QStringLiteral("入力ファイルが途中で切れています（足りない部分はゼロとして読みました）");
    case StatusText::MoreWarnings: return QStringLiteral("（ほか %1 件）");
    case StatusText::TextureMissing: return QStringLiteral("テクスチャー %1 が見つかりません");
    case StatusText::TextureKept: return QStringLiteral("%1 は内容が違うため置き換えませんでした");
    case StatusText::TextureRefused: return QStringLiteral("テクスチャー名 %1 は出力フォルダーの外を指すため使いません");
    case StatusText::TextureFailed: return QStringLiteral("テクスチャー %1 をコピーできません: %2");
    case StatusText::CannotOpenInput: return QStringLiteral("入力ファイルを開けません: %1");
    case StatusText::NotAFile: return QStringLiteral("入力はファイルではありません（デバイスなど）。");
    case StatusText::NotTrueSpace: return QStringLiteral("trueSpace のファイルではありません。");
    case StatusText::UnknownExtension: return QStringLiteral("拡張子が .cob, .COB, .scn, .SCN のどれでもありません。");
    // The limit is spelled out in the text, so a change to the limit has to be made here as well;
    // the same holds for the depth in TooDeep.
    case StatusText::TooLarge: return QStringLiteral("入力ファイルが大きすぎます（4 GiB まで）。");
    case StatusText::BadText: return QStringLiteral("ASCII 形式のテキストが正しくありません（%1 行目: %2）。");
    case StatusText::AsciiScene: return QStringLiteral("ASCII 形式のシーンファイルは変換できません。");
    case StatusText::NoScene: return QStringLiteral("シーンファイルにシーンがありません。");
    case StatusText::TooDeep: return QStringLiteral("階層が深すぎます（1000 段まで）。");
    case StatusText::TooManyFrames: return QStringLiteral("階層が大きくなりすぎます（ID を共有するチャンクがあります）。");
    case StatusText::TreeCut:
        return QStringLiteral("階層が大きすぎるため、ツリーは途中までです（ID を共有するチャンクがあります）。");
    case StatusText::CannotWriteOutput: return QStringLiteral("出力ファイル %1 を書き込めません: %2");
    case StatusText::Overwrite: return QStringLiteral("%1 は既にあります。置き換えますか？");
    case StatusText::ReplaceTexture: return QStringLiteral("テクスチャー %1 は既にあり、内容が違います。置き換えますか？");
    case StatusText::ReportNotWritten: return QStringLiteral("レポート %1 を書き込めません: %2");
    case StatusText::NoSuchFile: return QStringLiteral("ファイルがありません");
    case StatusText::NoPermission: return QStringLiteral("アクセスが許可されていません");
    case StatusText::NoSpace: return QStringLiteral("ディスクの空きが足りません");
    case StatusText::ReadOnly: return QStringLiteral("読み取り専用のファイルシステムです");
    case StatusText::NameTooLong: return QStringLiteral("名前が長すぎます");
    case StatusText::IsAFolder: return QStringLiteral("フォルダーです");
    case StatusText::NoSuchFolder: return QStringLiteral("フォルダーがありません");
    case StatusText::EmptyFile: return QStringLiteral("入力ファイルが空です（0 バイト）。");
    case StatusText::SameAsInput:
        return QStringLiteral("出力ファイル %1 は入力ファイルそのものです。別の名前を指定してください。");
    case StatusText::OutputIsFolder:
        return QStringLiteral("出力先 %1 はフォルダーです。ファイル名まで指定してください。");
    case StatusText::NoOutput: return QStringLiteral("出力ファイルを指定してください。");
    case StatusText::InputHint:
        return QStringLiteral("変換する .cob / .scn ファイルを入力するか、参照ボタンで選ぶか、ここへドロップしてください（複数やフォルダーも可）");
    case StatusText::DroppedOthers:
        return QStringLiteral("次のものは trueSpace のファイル（.cob / .scn）でもフォルダーでもないため、読み込みませんでした:\n%1");
    case StatusText::BatchInput: return QStringLiteral("%1 個のファイル（下の一覧）");
    case StatusText::BatchLoaded:
        return QStringLiteral("%1 個のファイルをまとめて出力フォルダーへ変換します。");
    // The total comes first and the converted count second: 3 done out of 5 means %1 is 5 and %2
    // is 3.
    case StatusText::BatchSummary: return QStringLiteral("%1 個中 %2 個を変換しました（合計 %3）");
    case StatusText::BatchFailures: return QStringLiteral("%1 個は変換できませんでした: %2");
    case StatusText::BatchCancelled: return QStringLiteral("中止しました。残りの %1 個は変換していません。");
    case StatusText::BatchCollision:
        return QStringLiteral("%1 と %2 はどちらも %3 に書き込みます。何も変換していません。");
    case StatusText::BatchOverwrite:
        return QStringLiteral("出力フォルダーに同じ名前のファイルが %1 個あります。置き換えますか？\n%2");
    case StatusText::NotAFolder: return QStringLiteral("出力先 %1 はフォルダーではありません。");
    case StatusText::NoTrueSpaceFiles: return QStringLiteral("%1 には .cob / .scn ファイルがありません。");
    case StatusText::ItemDone: return QStringLiteral("%1 → %2（%3）");
    case StatusText::ItemFailed: return QStringLiteral("%1: %2");
    // Both output labels use the letter O, so the shortcut stays the same whichever of them is
    // shown.
    case StatusText::OutputFolderLabel: return QStringLiteral("出力フォルダー(&O)");
    case StatusText::OutputFileLabel: return QStringLiteral("出力ファイル(&O)");
    case StatusText::ReportFolderMissing: return QStringLiteral("レポートの保存先 %1 はフォルダーではありません。");
    }
    // The switch has no default, which lets the compiler warn about an enumerator without a text;
    // a value that matches no case ends here.
    return QString();
}

bool installJapaneseTranslations() {
    // The whole interface is Japanese, whatever the locale: Qt's own boxes follow it.
    static QTranslator qtbase;
    // When the catalogue can't be loaded, nothing is installed and the caller learns it from the
    // false.
    if (!qtbase.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return false;
    // The application keeps only a pointer and takes no ownership, which is why the translator is
    // static and not a local that would die on return.
    QCoreApplication::installTranslator(&qtbase);
    return true;
}

namespace {
// Colours of the standard 16-colour palette.
const QColor kBlack(0, 0, 0), kMaroon(128, 0, 0), kOlive(128, 128, 0), kNavy(0, 0, 128), kPurple(128, 0, 128),
    kTeal(0, 128, 128), kGrey(128, 128, 128), kSilver(192, 192, 192), kRed(255, 0, 0), kYellow(255, 255, 0),
    kBlue(0, 0, 255), kFuchsia(255, 0, 255), kAqua(0, 255, 255), kWhite(255, 255, 255), kGreen(0, 128, 0);
}  // namespace

namespace {
// The icon drawn on a 32 x 32 grid into a pixmap of `size` pixels: at 32 pixel for pixel, at
// other sizes smoothed, so it is sharp at any scale.
QPixmap drawnIcon(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents, and filling must happen before a painter is active on
    // it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, size != 32);
    // The division must be in floating point: size 16 gives 0.5 and size 48 gives 1.5, where
    // integers would give 0 and 1.
    p.scale(size / 32.0, size / 32.0);
    // Purple streaks behind.
    p.setPen(QPen(kPurple, 2));
    // Each streak leans 8 units to the right and starts 4 after the last, so the feet run from x =
    // 1 to 17. The thinner ones below repeat this 2 units further right.
    for (int i = 0; i < 5; ++i) p.drawLine(1 + 4 * i, 30, 9 + 4 * i, 2);
    p.setPen(QPen(kFuchsia, 1));
    for (int i = 0; i < 5; ++i) p.drawLine(3 + 4 * i, 30, 11 + 4 * i, 2);
    // The red X.
    p.setPen(QPen(kRed, 5, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(5, 5, 20, 26);
    p.drawLine(20, 5, 5, 26);
    // Shifted by (2, -1), this line runs about 2.2 units from the middle of the first stroke, just
    // inside its half width of 2.5, and so shades its upper right edge.
    p.setPen(QPen(kMaroon, 1));
    p.drawLine(7, 4, 22, 25);
    // The yellow hooked arrow at the right: up, over and down into a head.
    QPainterPath hook;
    hook.moveTo(23, 26);
    hook.lineTo(23, 9);
    hook.quadTo(23, 4, 27, 4);
    hook.quadTo(30, 4, 30, 9);
    hook.lineTo(30, 18);
    p.setPen(QPen(kYellow, 2.5));
    // With a brush set, drawPath would fill the open path as if it were closed.
    p.setBrush(Qt::NoBrush);
    p.drawPath(hook);
    // Without a pen the head keeps its exact outline; the 2.5 wide pen would swell it.
    p.setPen(Qt::NoPen);
    p.setBrush(kYellow);
    p.drawPolygon(QPolygon({QPoint(26, 18), QPoint(31, 18), QPoint(28, 23), QPoint(27, 23)}));
    p.setPen(QPen(kOlive, 1));
    // Drawn last, because it lies on the left edge of the yellow shaft, which reaches from 21.75
    // to 24.25.
    p.drawLine(22, 26, 22, 9);
    return pixmap;
}
}  // namespace

QPixmap applicationIconPixmap() { return drawnIcon(32); }

QIcon applicationIcon() {
    QIcon icon;
    // QIcon shrinks a larger pixmap when needed but doesn't enlarge one, so 256 is the largest
    // size it can deliver.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(drawnIcon(size));
    return icon;
}

namespace {
// The tree pictures are drawn in a cell of 16 x 16 units with the origin at its top left. Here the
// front face is a square of 8, and the side and top faces share its edges and recede by (3, -3).
void drawCube(QPainter& p) {
    p.setPen(kBlack);
    p.setBrush(kYellow);
    p.drawPolygon(QPolygon({QPoint(2, 5), QPoint(10, 5), QPoint(10, 13), QPoint(2, 13)}));
    p.setBrush(kOlive);
    p.drawPolygon(QPolygon({QPoint(10, 5), QPoint(13, 2), QPoint(13, 10), QPoint(10, 13)}));
    p.setBrush(kWhite.darker(105));
    p.setBrush(QColor(255, 255, 128));
    p.drawPolygon(QPolygon({QPoint(2, 5), QPoint(5, 2), QPoint(13, 2), QPoint(10, 5)}));
}

void drawBulb(QPainter& p) {
    p.setPen(kYellow);
    p.drawLine(8, 0, 8, 1);
    p.drawLine(1, 6, 2, 6);
    p.drawLine(14, 6, 15, 6);
    p.drawLine(3, 1, 4, 2);
    p.drawLine(13, 1, 12, 2);
    p.setPen(kBlack);
    p.setBrush(kYellow);
    p.drawEllipse(QRect(4, 3, 8, 8));
    p.setBrush(kGrey);
    p.drawRect(QRect(6, 11, 4, 3));
    p.setPen(kBlack);
    p.drawLine(7, 15, 8, 15);
}

void drawCamera(QPainter& p) {
    p.setPen(kBlack);
    p.setBrush(kGrey);
    p.drawEllipse(QRect(2, 0, 4, 4));
    p.drawEllipse(QRect(7, 0, 4, 4));
    p.setBrush(kNavy);
    p.drawRect(QRect(2, 4, 9, 5));
    p.setBrush(kBlack);
    p.drawPolygon(QPolygon({QPoint(11, 6), QPoint(14, 4), QPoint(14, 9), QPoint(11, 7)}));
    // Tripod.
    p.setPen(kOlive);
    p.drawLine(6, 10, 3, 15);
    p.drawLine(6, 10, 6, 15);
    p.drawLine(6, 10, 9, 15);
}

void drawFigure(QPainter& p) {
    p.setPen(kBlack);
    p.setBrush(kTeal);
    p.drawEllipse(QRect(6, 0, 4, 4));
    p.drawRect(QRect(5, 5, 6, 5));
    p.setPen(QPen(kTeal, 2));
    p.drawLine(4, 5, 2, 9);
    p.drawLine(12, 5, 14, 9);
    p.drawLine(6, 10, 5, 15);
    p.drawLine(10, 10, 11, 15);
}

// Sea, land and grid lines are painted in that order, each over the last.
void drawGlobe(QPainter& p) {
    p.setPen(kNavy);
    p.setBrush(kBlue);
    p.drawEllipse(QRect(1, 1, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPolygon(QPolygon({QPoint(4, 4), QPoint(8, 3), QPoint(9, 7), QPoint(6, 9), QPoint(4, 7)}));
    p.drawPolygon(QPolygon({QPoint(10, 9), QPoint(13, 8), QPoint(12, 13), QPoint(9, 12)}));
    p.setPen(kAqua);
    // The meridian is an ellipse too; with the green brush still set it would cover the middle of
    // the globe.
    p.setBrush(Qt::NoBrush);
    p.drawLine(1, 8, 15, 8);
    p.drawEllipse(QRect(5, 1, 6, 14));
}
}  // namespace

QPixmap treeBitmap(int scale) {
    QPixmap bitmap(80 * scale, 16 * scale);
    // Silver is the key colour that treeImages turns transparent, so no picture may use it.
    bitmap.fill(kSilver);
    QPainter p(&bitmap);
    // Smoothed edges would blend with the silver into shades the mask doesn't match, leaving a
    // fringe around each picture.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.scale(scale, scale);
    // This order fixes the index of each picture in the strip and in the result of treeImages: 0
    // is the cube, 4 the globe.
    void (*draw[5])(QPainter&) = {drawCube, drawBulb, drawCamera, drawFigure, drawGlobe};
    for (int i = 0; i < 5; ++i) {
        // Restoring drops the shift, clip, pen and brush of the cell; otherwise the shifts would
        // add up, putting the third picture at 48 and not at 32.
        p.save();
        p.translate(16 * i, 0);
        // The clip is set after the shift, in cell units, and keeps strokes out of the
        // neighbouring cells.
        p.setClipRect(0, 0, 16, 16);
        draw[i](p);
        p.restore();
    }
    return bitmap;
}

// Returns five icons, each holding pixmaps of 16, 32 and 48 pixels.
QVector<QIcon> treeImages() {
    QVector<QIcon> images(5);
    // Drawn at one, two and three times the size, so a scaled screen gets sharp images.
    for (int scale : {1, 2, 3}) {
        const QPixmap bitmap = treeBitmap(scale);
        for (int i = 0; i < 5; ++i) {
            // Here the cell is measured in real pixels: at scale 2 the picture with index 3 is
            // copied from x = 96, 32 wide.
            QPixmap image = bitmap.copy(16 * scale * i, 0, 16 * scale, 16 * scale);
            // MaskInColor makes the matching pixels the transparent ones.
            image.setMask(image.createMaskFromColor(kSilver, Qt::MaskInColor));
            images[i].addPixmap(image);
        }
    }
    return images;
}
