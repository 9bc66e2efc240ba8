// The dialog's tree of a browse-time file: groups, polyhedra, cameras and lights below the
// scene, as the file's parent links place them.
#pragma once

#include <QIcon>
#include <QVector>
#include <string>
#include <vector>

#include "vorrel/caligari.h"

class QTreeWidget;

// The item data that holds a node's path of names from its top-level node, joined by '/'.
constexpr int kPathRole = Qt::UserRole + 1;

// Adds the file's nodes to `tree` as `vorrel --tree` lists them (vorrel::buildOutline), each
// labelled with its stored name (",N" for a duplicate number; "名前なし" for an empty one) and
// the image of its kind (see treeImages), which is also its Qt::UserRole data. False when the
// hierarchy expands past the conversion's bound (chunks that share ids) and the tree stops there.
// Every item but the scene's has a check box, checked.
bool fillSceneTree(QTreeWidget* tree, const vorrel::CaligariFile& file, const QVector<QIcon>& images);
// The paths of the unchecked items (UTF-8), for vorrel::JobOptions::exclude: an unchecked item
// is left out with everything below it.
std::vector<std::string> uncheckedPaths(QTreeWidget* tree);
