// What a drop, the Open box or a command line of several paths becomes: the trueSpace files
// to convert together, found also below folders, and the output each gets.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A file of a batch: its path, and its name relative to the folder holding what was opened
// (a folder's files below the folder's name), which it keeps below the output folder.
struct BatchItem {
    QString input;
    QString relative;
};

struct OpenedPaths {
    QList<BatchItem> items;    // in the order given, a folder's files sorted
    bool folders = false;      // whether a folder was among the paths
    QStringList others;        // paths that are neither a trueSpace file nor a folder
    QStringList emptyFolders;  // folders with no trueSpace file below them
};

// Whether a path ends in .cob or .scn, in any letter case.
bool isTrueSpaceName(const QString& path);
// The .cob and .scn files below a folder (any letter case), relative to it, sorted; links
// to folders are not followed.
QStringList trueSpaceFilesBelow(const QString& folder);
// Sorts paths given together into the files to convert and the rest.
OpenedPaths sortOpenedPaths(const QStringList& paths);
// The output folder proposed for paths opened together: the folder holding the first, so
// that each file is written beside its input when they share that folder.
QString defaultOutputFolder(const QStringList& paths);
// The output of a batch item in `folder`: its relative name with .x, or .glb for glTF.
QString batchOutputFor(const BatchItem& item, const QString& folder, bool gltf);
