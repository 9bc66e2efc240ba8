// The dialog's tree of a browse-time file: groups, polyhedra, cameras and lights below the
// scene, as the file's parent links place them.
#pragma once

#include <QIcon>
#include <QVector>

#include "vorrel/caligari.h"

class QTreeWidget;

// Adds the file's nodes to `tree` as `vorrel --tree` lists them (vorrel::buildOutline), each
// labelled with its stored name (",N" for a duplicate number; "名前なし" for an empty one) and
// the image of its kind (see treeImages), which is also its Qt::UserRole data. False when the
// hierarchy expands past the conversion's bound (chunks that share ids) and the tree stops there.
bool fillSceneTree(QTreeWidget* tree, const vorrel::CaligariFile& file, const QVector<QIcon>& images);
