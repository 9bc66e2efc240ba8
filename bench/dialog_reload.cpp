// The dialog's reload, measured in the dialog itself: for each file, the input field is set
// to the path less its last character (no file: the tree empties), then to the whole path,
// as the keystroke that completes a typed path does. Prints the time of that keystroke (the
// browse load and the tree fill) and the dialog's resident memory after it, less before.
// Usage: dialog_reload FILE...   (runs offscreen)
#include <QApplication>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "converterapp.h"
#include "maindialog.h"
#include "seam.h"

namespace {
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ConverterApp app;
    DialogSeam seam;
    app.seam = &seam;
    MainDialog dialog(app, seam);
    dialog.show();
    QApplication::processEvents();
    auto* input = dialog.findChild<QLineEdit*>("inputPathEdit");
    std::printf("| file | MiB | reload ms (best of 5) | memory after - before MiB |\n|---|---|---|---|\n");
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        double best = 1e9, grown = 0;
        for (int run = 0; run < 5; ++run) {
            input->setText(path.left(path.size() - 1));
            QApplication::processEvents();
            const double before = residentMiB();
            const auto start = std::chrono::steady_clock::now();
            input->setText(path);
            QApplication::processEvents();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (ms < best) best = ms;
            grown = residentMiB() - before;
        }
        std::ifstream file(argv[i], std::ios::binary | std::ios::ate);
        std::printf("| %s | %.1f | %.2f | %.1f |\n", argv[i], double(file.tellg()) / 1048576.0, best, grown);
    }
    return 0;
}
