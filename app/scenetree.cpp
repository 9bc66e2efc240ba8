#include "scenetree.h"

#include <QTreeWidget>
#include <vector>

#include "vorrel/outline.h"

bool fillSceneTree(QTreeWidget* tree, const vorrel::CaligariFile& file, const QVector<QIcon>& images) {
    const vorrel::Outline outline = vorrel::buildOutline(file);
    // The item last added at each depth: the parent of the next item one level deeper.
    std::vector<QTreeWidgetItem*> parents = {tree->invisibleRootItem()};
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
        QTreeWidgetItem* under = parents.back();
        under->setExpanded(true);
        auto item = new QTreeWidgetItem(under, QStringList(QString::fromStdString(node.label)));
        item->setIcon(0, images.value(image));
        item->setData(0, Qt::UserRole, image);
        parents.push_back(item);
    }
    return !outline.cut;
}
