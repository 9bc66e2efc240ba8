// Writes the manual pages vorrel.1 and vorrelwin.1 and the bash completion of vorrel into a
// folder, at build time. vorrel's page and completion come from the options table that prints
// its --help.
// Usage: make_docs DIR VERSION DATE
#include <fstream>
#include <iostream>
#include <string>

#include "commandline.h"
#include "manual.h"

namespace {

using vorrel::cli::ManualPage;

// Fills the page from fixed text, except for the options, which are read from vorrelwin's own
// command line table. An option added to that table therefore appears on the page by itself, while
// the prose, exit codes, variables and file paths below must be edited by hand when the program
// changes. `version` and `date` are stored as given, without a check.
ManualPage vorrelwinManual(const std::string& version, const std::string& date) {
    ManualPage page;
    page.name = "vorrelwin";
    page.summary = "convert trueSpace scenes and objects to DirectX X or glTF 2.0 in a dialog";
    page.synopsis = "[<options>] [<FILE>...]";
    page.version = version;
    page.date = date;
    // Adjacent literals join into one string, so only the comma after a closing quote separates
    // two entries. A dropped comma still compiles and silently merges two of them.
    page.description = {
        "**vorrelwin** is the desktop dialog of Vorrel, with a Japanese user interface. Type, pick or "
        "drop a trueSpace object (.cob) or scene (.scn) file, binary or ASCII, as the input; the dialog "
        "proposes the output name, shows the file's node hierarchy and converts it to a DirectX X file "
        "in text form, or to glTF 2.0, with the same converter as vorrel(1).",
        "Each <FILE> given becomes the input; several files, or folders (searched for .cob and .scn "
        "below them, as vorrel -r does), make a batch converted into one output folder.",
        "Its options do what their captions say: the X templates, glTF 2.0 (.glb, or .gltf when the "
        "output name ends so), copying the textures beside the output and the report. The tree's check "
        "boxes choose what converts: an unchecked node is left out with everything below it. The "
        "advanced settings hold what readers built on Assimp want (the texture coordinate separators "
        "with AnimTicksPerSecond, and v as 1 - v) and the folder for reports. The folders, the format, "
        "the check boxes and the recent inputs are kept between runs. F1 or a right click opens the "
        "version box.",
        "The conversion runs off the window's thread with a progress bar; the convert button then "
        "stops it, and Escape or closing the window asks whether to. A stopped conversion keeps the old "
        "output and leaves no file behind. An existing output is replaced only after a question.",
        "vorrelwin also takes the standard options of Qt programs, with one dash, for instance "
        "**-platform** <NAME> and **-display** <DISPLAY>.",
    };
    for (const vorrelwin::CommandLineOption& o : vorrelwin::commandLineOptions()) {
        // "-h, --help" as "**-h**, **--help**", the terms of vorrel's own page.
        std::string term, names = o.names;
        // Each pass takes one name. For "-h, --help" the first finds the comma at 2, adds "**-h**"
        // and moves to 4; the second finds no comma, adds ", **--help**" and ends the loop. Only a
        // comma followed by a space splits: "-h,--help" would stay one bold name.
        for (std::size_t at = 0; at < names.size();) {
            const std::size_t comma = names.find(", ", at);
            // Without a further comma, `comma - at` is a huge count, which substr cuts at the end
            // of the string, so the last name needs no case of its own.
            term += (term.empty() ? "" : ", ") + ("**" + names.substr(at, comma - at) + "**");
            at = comma == std::string::npos ? names.size() : comma + 2;
        }
        page.options.push_back({term, o.manual});
    }
    page.exitStatus = {
        {"**0**", "The window was closed, or --help or --version answered."},
        {"**2**", "An option that is not known (two dashes are vorrelwin's own)."},
    };
    page.environment = {
        {"**XDG_CONFIG_HOME**", "The folder of the settings file (default: ~/.config)."},
        {"**DISPLAY**, **WAYLAND_DISPLAY**", "The display the window opens on."},
        {"**QT_QPA_PLATFORM**", "The Qt platform plugin, for instance offscreen for a run without a display."},
        {"**LANG**, **LC_ALL**", "Not consulted for the language: the interface is Japanese under every "
                                 "locale, and it asks for the font IPAPGothic by name so that it looks the "
                                 "same under every locale."},
    };
    page.files = {
        {"$XDG_CONFIG_HOME/Vorrel/vorrelwin.conf", "The advanced settings kept between runs."},
        {"<INPUT>.x, <INPUT>.glb", "The output, by default beside the input."},
        {"<OUTPUT>.log", "The report, beside the output or in the folder of the advanced settings."},
    };
    // The command comes first in each pair and its caption second, though the captions end in a
    // colon as if they led.
    page.examples = {
        {"vorrelwin", "Open the dialog:"},
        {"vorrelwin dwarf.cob", "Open it with dwarf.cob as the input:"},
        {"xvfb-run -a vorrelwin", "Open it on a virtual display, on a machine without one:"},
    };
    page.notes = {
        "Where the Windows original and a Linux user's habits differ, vorrelwin follows the Linux user: "
        "the Open box lists .cob and .scn files in any letter case, fields take paths up to 4096 bytes, "
        "Enter presses the focused button, and every conversion numbers its frames from zero, so the "
        "same input always gives the same file.",
    };
    page.seeAlso = {"vorrel(1)"};
    return page;
}

// `write` is a plain function pointer, so a lambda passed here can't capture; whatever it needs
// travels through `what`, whose real type the caller and the lambda must agree on. A path that
// can't be opened leaves the stream failed, and that shows in the test at the end.
bool writeFile(const std::string& path, void (*write)(std::ostream&, const void*), const void* what) {
    std::ofstream out(path, std::ios::binary);
    write(out, what);
    // Closing flushes the buffer, so an error that appears only then, such as a full disk, is
    // still seen by the test below.
    out.close();
    if (!out) std::cerr << "make_docs: cannot write " << path << '\n';
    return bool(out);
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when a file can't be written and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_docs DIR VERSION DATE\n";
        return 2;
    }
    const std::string dir = argv[1];
    // The variable may share its name with the namespace: a name before `::` is looked up only
    // among namespaces, types and templates.
    const ManualPage vorrel = vorrel::cli::vorrelManual(argv[2], argv[3]);
    const ManualPage vorrelwin = vorrelwinManual(argv[2], argv[3]);
    auto page = [](std::ostream& out, const void* p) { vorrel::cli::writeManualPage(out, *static_cast<const ManualPage*>(p)); };
    auto completion = [](std::ostream& out, const void*) { vorrel::cli::writeCompletion(out); };
    // The first failure skips the files after it, and those already written stay. DIR must exist,
    // since opening a stream creates no folders.
    const bool ok = writeFile(dir + "/vorrel.1", page, &vorrel) && writeFile(dir + "/vorrelwin.1", page, &vorrelwin) &&
                    writeFile(dir + "/vorrel.bash-completion", completion, nullptr);
    return ok ? 0 : 1;
}
