// The application object: owns the browse-time file that the dialog's tree shows.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <memory>

#include "vorrel/caligari.h"

class DialogSeam;

class ConverterApp {
public:
    // Shows the main dialog modally and returns false: the program then ends.
    bool InitInstance();
    // Replaces the browse-time file by a freshly loaded one; false when the load fails or
    // throws. After a failure browseFile holds the new, empty or partly filled file.
    bool loadBrowseFile(const QByteArray& path);

    std::unique_ptr<vorrel::CaligariFile> browseFile;
    DialogSeam* seam = nullptr;  // null: real message boxes and file dialogs
    // The files named on the command line: the first becomes the input.
    QStringList initialInputs;
};

// The one application object of the program.
ConverterApp& theApp();
