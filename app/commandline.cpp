/*
 * Keeps the program's own options in one table and builds the usage text from it, so a row added
 * to the table appears in --help without further code.
 */
#include "commandline.h"

namespace vorrelwin {

const std::vector<CommandLineOption>& commandLineOptions() {
    static const std::vector<CommandLineOption> table = {
        {"-h, --help", "show this help and exit", "Print the usage and exit, without opening a window."},
        {"--version", "show the version and exit", "Print the version and exit, without opening a window."},
    };
    return table;
}

std::string usageText() {
    std::string out =
        "Usage: vorrelwin [FILE...]\n"
        "The converter's dialog: trueSpace scenes and objects (.scn, .cob) to DirectX X and glTF 2.0.\n"
        "FILE becomes the dialog's input; several files or folders make a batch.\n"
        "\n";
    for (const CommandLineOption& o : commandLineOptions()) {
        // Names without a short form are indented by four, so the long names line up. "--version"
        // becomes 13 characters and gets one space of padding to reach 14.
        std::string names = o.names[1] == '-' ? std::string("    ") + o.names : std::string(o.names);
        out += "  " + names;
        for (std::size_t pad = names.size(); pad < 14; ++pad) out += ' ';
        out += std::string(" ") + o.help + "\n";
    }
    out += "\nQt's own options, with one dash (-platform, -display, ...), are also taken.\n";
    return out;
}

}  // namespace vorrelwin
