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

// Icon 136, 32 x 32: a red letter X over purple streaks with a yellow hooked arrow.
QPixmap applicationIconPixmap();
QIcon applicationIcon();

// Bitmap 132, 80 x 16, light grey (0xC0C0C0) background.
QPixmap treeBitmap();
// The bitmap cut into five 16 x 16 images with the light grey made transparent:
// 0 polyhedron, 1 light, 2 camera, 3 group, 4 scene.
QVector<QIcon> treeImages();
