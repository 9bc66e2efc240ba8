#include "scenetree.h"

#include <QStringDecoder>
#include <QTreeWidget>
#include <algorithm>

#include "vorrel/xfile.h"

namespace {

QString decodeName(const std::string& bytes) {
    // Names in trueSpace files are code page 932 (Shift-JIS); invalid bytes show as
    // replacement characters.
    QStringDecoder decoder("CP932");
    if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::System);
    return decoder.decode(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// One fill of the tree: the chunks by parent id, indexed once, and the chunks on the path
// being filled, so that looping parent links end.
class SceneTreeFill {
public:
    SceneTreeFill(QTreeWidget* tree, const vorrel::CaligariFile& file, const QVector<QIcon>& images)
        : tree_(tree), images_(images), index_(vorrel::indexChildren(file)) {}
    void fillLevel(std::uint32_t parentId, QTreeWidgetItem* parentItem);

private:
    QTreeWidget* tree_;
    const QVector<QIcon>& images_;
    vorrel::ChildIndex index_;
    std::vector<const vorrel::CaligariChunk*> path_;
};

void SceneTreeFill::fillLevel(std::uint32_t parentId, QTreeWidgetItem* parentItem) {
    QString label;
    QTreeWidgetItem* under = parentItem ? parentItem : tree_->invisibleRootItem();
    if (path_.size() >= std::size_t(vorrel::XFileConverter::kMaxDepth)) return;
    auto found = index_.find(parentId);
    if (found == index_.end()) return;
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
        if (std::find(path_.begin(), path_.end(), &chunk) != path_.end()) continue;
        auto item = new QTreeWidgetItem(under, QStringList(text));
        item->setIcon(0, images_.value(image));
        item->setData(0, Qt::UserRole, image);
        if (kind == vorrel::ChunkKind::Group || kind == vorrel::ChunkKind::Scene) {
            path_.push_back(&chunk);
            fillLevel(chunk.id(), item);
            path_.pop_back();
        }
    }
}

}  // namespace

void fillSceneTree(QTreeWidget* tree, const vorrel::CaligariFile& file, const QVector<QIcon>& images) {
    SceneTreeFill(tree, file, images).fillLevel(0, nullptr);
}
