/*
 * Turns paths opened together into a flat list of files to convert, and names the output of each.
 * Folders are searched and replaced by the files found; the relative name given to an item there
 * is later put below the output folder, which keeps a folder's tree. Files are judged by name
 * alone and are not opened here.
 */
#include "batchinputs.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

bool isTrueSpaceName(const QString& path) {
    const QString ext = path.right(4).toLower();
    return ext == QStringLiteral(".cob") || ext == QStringLiteral(".scn");
}

QStringList trueSpaceFilesBelow(const QString& folder) {
    QStringList found;
    // The name filters ignore letter case, as QDir::CaseSensitive is not set.
    QDirIterator it(folder, {QStringLiteral("*.cob"), QStringLiteral("*.scn")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);  // links to folders are not followed: no loops
    while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
    // The iterator's order depends on the file system; sorting makes a batch's order repeatable.
    found.sort();
    return found;
}

OpenedPaths sortOpenedPaths(const QStringList& paths) {
    OpenedPaths opened;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Tested before the name, so a folder called "old.cob" is searched and not taken for a
        // file.
        if (info.isDir()) {
            opened.folders = true;
            const QStringList found = trueSpaceFilesBelow(path);
            if (found.isEmpty()) opened.emptyFolders << path;
            // Below the folder's own name, so that by default they stay where they are.
            const QString name = QDir(path).dirName();
            for (const QString& relative : found)
                opened.items << BatchItem{QDir(path).filePath(relative), name + QLatin1Char('/') + relative};
        } else if (isTrueSpaceName(path)) {
            opened.items << BatchItem{path, info.fileName()};
        } else {
            opened.others << path;
        }
    }
    return opened;
}

QString defaultOutputFolder(const QStringList& paths) {
    if (paths.isEmpty()) return QString();
    // cleanPath drops a trailing slash: "/a/models/" gives "/a", as "/a/models" does.
    return QFileInfo(QDir::cleanPath(QFileInfo(paths.first()).absoluteFilePath())).absolutePath();
}

QString batchOutputFor(const BatchItem& item, const QString& folder, bool gltf) {
    // Both accepted extensions are four characters long: "models/cup.cob" becomes "models/cup",
    // then "models/cup.glb" or "models/cup.x".
    const QString relative = item.relative.left(item.relative.size() - 4);
    return QDir(folder).filePath(relative + (gltf ? QStringLiteral(".glb") : QStringLiteral(".x")));
}
