// The dialog's resources: the string table, the application icon 136 and the five tree
// images of bitmap 132, drawn here after their descriptions.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QVector>

// String table entries 101 to 106.
QString loadString(int id);
QString applicationName();
// The name the windows and message boxes show: the product's, as the main window's title.
QString windowName();

// Texts beside the string table: the status line, the causes of failures and the overwrite
// question. %1, %2 are filled in by the caller.
enum class StatusText {
    Converted,         // %1 output path, %2 the format, %3 the size (sizeText)
    ConvertedMore,     // %1 output path, %2 how many side files, %3 the format, %4 their total size
    Cancelled,         // the job was stopped; the old output stays
    CancelQuestion,    // asked when the window is closed or Escape is pressed during a job
    ReportWritten,     // %1 the report's path
    Bytes,             // %1 a number of bytes, digits grouped
    Truncated,         // %1 a warning
    TruncatedInput,    // the input is cut short (the converter's words go in the tooltip)
    MoreWarnings,      // %1 how many more
    TextureMissing,    // %1 the stored texture name
    TextureKept,       // %1 the texture file beside the output
    TextureRefused,    // %1 the name
    TextureFailed,     // %1 the texture file, %2 the cause
    CannotOpenInput,   // %1 the cause
    NotAFile,
    NotTrueSpace,
    UnknownExtension,
    TooLarge,
    BadText,           // %1 line, %2 what was expected
    AsciiScene,
    NoScene,
    TooDeep,
    TooManyFrames,
    TreeCut,           // the tree stops where the hierarchy passes the conversion's bound
    CannotWriteOutput, // %1 the output path, %2 the cause
    Overwrite,         // %1 the output path
    ReplaceTexture,    // %1 the texture file beside the output
    ReportNotWritten,  // %1 the report's path, %2 the cause
    NoSuchFile,
    NoPermission,
    NoSpace,
    ReadOnly,
    NameTooLong,
    IsAFolder,
    NoSuchFolder,
    EmptyFile,         // the input has no bytes
    SameAsInput,       // %1 the output path: it names the input itself
    OutputIsFolder,    // %1 the output path
    NoOutput,          // the output field is empty
    InputHint,         // the input field's placeholder
    DroppedOthers,     // %1 the paths that were dropped but not taken, one a line
    ReportFolderMissing,  // %1 the folder
    BatchInput,        // %1 how many files: the input field of a batch
    BatchLoaded,       // %1 how many files
    BatchSummary,      // %1 how many files, %2 how many converted, %3 their total size
    BatchFailures,     // %1 how many failed, %2 the first cause
    BatchCancelled,    // %1 how many were not started
    BatchCollision,    // %1, %2 two inputs, %3 the output both would write
    BatchOverwrite,    // %1 how many outputs exist, %2 their names, one a line
    NotAFolder,        // %1 the output folder of a batch
    NoTrueSpaceFiles,  // %1 the folder
    ItemDone,          // %1 the input's name, %2 the output, %3 its size
    ItemFailed,        // %1 the input's name, %2 the cause
    OutputFolderLabel,
    OutputFileLabel,
};
QString statusText(StatusText id);

// Loads Qt's own Japanese texts (file boxes, buttons, questions); false when they are missing.
bool installJapaneseTranslations();

// Icon 136, 32 x 32: a red letter X over purple streaks with a yellow hooked arrow; the
// QIcon holds it drawn at sizes from 16 to 256.
QPixmap applicationIconPixmap();
QIcon applicationIcon();

// Bitmap 132, 80 x 16 (times `scale`), light grey (0xC0C0C0) background.
QPixmap treeBitmap(int scale = 1);
// The bitmap cut into five 16 x 16 images (and 32 x 32, 48 x 48) with the light grey made
// transparent:
// 0 polyhedron, 1 light, 2 camera, 3 group, 4 scene.
QVector<QIcon> treeImages();
