#include "scenetree.h"

#include <QTreeWidget>
#include <vector>

#include "vorrel/outline.h"

bool fillSceneTree(QTreeWidget* tree, const vorrel::CaligariFile& file, const QVector<QIcon>& images) {
    const vorrel::Outline outline = vorrel::buildOutline(file);
    // The item last added at each depth: the parent of the next item one level deeper; and
    // the path of names down to it, which names a node to leave out.
    std::vector<QTreeWidgetItem*> parents = {tree->invisibleRootItem()};
    std::vector<QString> paths = {QString()};
    for (const vorrel::OutlineItem& node : outline.items) {
        int image = -1;
        switch (node.kind) {
        case vorrel::ChunkKind::Group: image = 3; break;
        case vorrel::ChunkKind::Polyhedron: image = 0; break;
        case vorrel::ChunkKind::Camera: image = 2; break;
        case vorrel::ChunkKind::Light: image = 1; break;
        case vorrel::ChunkKind::Scene: image = 4; break;
        default: continue;
        }
        parents.resize(std::size_t(node.depth) + 1);
        paths.resize(std::size_t(node.depth) + 1);
        QTreeWidgetItem* under = parents.back();
        under->setExpanded(true);
        const QString label = QString::fromStdString(node.label);
        auto item = new QTreeWidgetItem(under, QStringList(label));
        item->setIcon(0, images.value(image));
        item->setData(0, Qt::UserRole, image);
        QString path;
        if (node.kind == vorrel::ChunkKind::Scene) {
            // The scene is the file itself: it converts whole or not at all.
            item->setFlags(Qt::ItemIsEnabled);
        } else {
            path = paths.back().isEmpty() ? label : paths.back() + '/' + label;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Checked);
            item->setData(0, kPathRole, path);
        }
        parents.push_back(item);
        paths.push_back(path);
    }
    return !outline.cut;
}

namespace {
void collectUnchecked(QTreeWidgetItem* item, std::vector<std::string>& out) {
    if ((item->flags() & Qt::ItemIsUserCheckable) && item->checkState(0) == Qt::Unchecked) {
        out.push_back(item->data(0, kPathRole).toString().toStdString());
        return;  // everything below it goes with it
    }
    for (int i = 0; i < item->childCount(); ++i) collectUnchecked(item->child(i), out);
}
}  // namespace

std::vector<std::string> uncheckedPaths(QTreeWidget* tree) {
    std::vector<std::string> out;
    collectUnchecked(tree->invisibleRootItem(), out);
    return out;
}
