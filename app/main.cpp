// vorrelwin: the desktop dialog of the converter.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "commandline.h"
#include "converterapp.h"
#include "dialogunits.h"
#include "resources.h"

#ifndef VORREL_VERSION
#define VORREL_VERSION "0.0.0"
#endif


int main(int argc, char** argv) {
    // --help and --version need no display: they are answered before Qt starts.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(vorrelwin::usageText().c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vorrelwin %s\n", VORREL_VERSION);
            return 0;
        }
        // Qt's own options have one dash (-platform, -display); two dashes are ours.
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "vorrelwin: unknown option %s\n%s", argv[i], vorrelwin::usageText().c_str());
            return 2;
        }
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(applicationName());
    QApplication::setWindowIcon(applicationIcon());
    installJapaneseTranslations();
    installDialogFont();
    // What is left after Qt took its own options: the input files.
    QStringList inputs = QApplication::arguments().mid(1);
    inputs.removeOne(QStringLiteral("--"));
    theApp().initialInputs = inputs;
    theApp().InitInstance();
    return 0;
}
