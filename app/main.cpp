// vorrelwin: the desktop dialog of the converter.
#include <QApplication>

#include "converterapp.h"
#include "resources.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(applicationName());
    QApplication::setWindowIcon(applicationIcon());
    installJapaneseTranslations();
    theApp().InitInstance();
    return 0;
}
