#include "converterapp.h"

#include "maindialog.h"
#include "seam.h"

bool ConverterApp::InitInstance() {
    MainDialog dialog(*this, seam ? *seam : defaultSeam());
    if (!initialInputs.isEmpty()) dialog.openInputs(initialInputs);
    dialog.exec();
    return false;
}

bool ConverterApp::loadBrowseFile(const QByteArray& path) {
    browseFile.reset();
    browseFile = std::make_unique<vorrel::CaligariFile>();
    try {
        // The tree needs the chunk headers and the node names only: the conversion reads the
        // file itself, so browsing holds little even for a large file.
        return browseFile->loadNames(path.constData());
    } catch (...) {
        return false;
    }
}

ConverterApp& theApp() {
    static ConverterApp app;
    return app;
}
