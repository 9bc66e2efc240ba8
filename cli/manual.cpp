#include "manual.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <sstream>

#include "options.h"

namespace vorrel::cli {
namespace {

// Plain text as roff: backslashes and hyphens escaped (every '-' is the ASCII minus of a
// command line), a leading '.' or '\'' kept from being read as a request. Two small marks
// set fonts: **bold** and <italic> (a '<' before a letter opens it; other '<' and '>', as in
// a shell redirection, stay as they are).
std::string roff(const std::string& text) {
    std::string out;
    bool bold = false, italic = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
            out += bold ? "\\fR" : "\\fB";
            bold = !bold;
            ++i;
        } else if (c == '<' && !italic && i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
            out += "\\fI";
            italic = true;
        } else if (c == '>' && italic) {
            out += "\\fR";
            italic = false;
        } else if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) {
            out += "\\&";
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

void writeEntries(std::ostream& out, const char* section, const std::vector<ManualPage::Entry>& entries) {
    if (entries.empty()) return;
    out << ".SH " << section << '\n';
    for (const ManualPage::Entry& e : entries) out << ".TP\n" << roff(e.term) << '\n' << roff(e.text) << '\n';
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// "-o, --output PATH" with the names bold and the argument in italics.
std::string optionTerm(const Option& o) {
    std::string term = o.shortName ? "**" + std::string(o.shortName) + "**, " : std::string();
    term += "**" + std::string(o.longName) + "**";
    if (o.argument) {
        const std::string argument = o.argument;
        if (argument[0] == '[')
            term += "[=<" + argument.substr(2, argument.size() - 3) + ">]";
        else
            term += " <" + argument + ">";
    }
    return term;
}

}  // namespace

void writeManualPage(std::ostream& out, const ManualPage& page) {
    out << ".\\\" Written by the build from the program's own tables; do not edit.\n"
        << ".TH " << upper(page.name) << " 1 \"" << page.date << "\" \"" << page.name << ' ' << page.version
        << "\" \"User Commands\"\n"
        << ".nh\n"
        << ".SH NAME\n"
        << page.name << " \\- " << roff(page.summary) << '\n'
        << ".SH SYNOPSIS\n"
        << ".B " << page.name << '\n'
        << roff(page.synopsis) << '\n'
        << ".SH DESCRIPTION\n";
    for (std::size_t i = 0; i < page.description.size(); ++i)
        out << (i ? ".PP\n" : "") << roff(page.description[i]) << '\n';
    writeEntries(out, "OPTIONS", page.options);
    writeEntries(out, "EXIT STATUS", page.exitStatus);
    writeEntries(out, "ENVIRONMENT", page.environment);
    writeEntries(out, "FILES", page.files);
    if (!page.examples.empty()) {
        out << ".SH EXAMPLES\n";
        for (const ManualPage::Example& e : page.examples)
            out << ".PP\n" << roff(e.text) << "\n.PP\n.RS 4\n.nf\n" << roff(e.command) << "\n.fi\n.RE\n";
    }
    if (!page.notes.empty()) {
        out << ".SH NOTES\n";
        for (std::size_t i = 0; i < page.notes.size(); ++i) out << (i ? ".PP\n" : "") << roff(page.notes[i]) << '\n';
    }
    if (!page.seeAlso.empty()) {
        out << ".SH SEE ALSO\n";
        for (std::size_t i = 0; i < page.seeAlso.size(); ++i) {
            const std::string& ref = page.seeAlso[i];
            const std::size_t paren = ref.find('(');
            out << ".BR " << roff(ref.substr(0, paren)) << ' ' << ref.substr(paren)
                << (i + 1 < page.seeAlso.size() ? "," : "") << '\n';
        }
    }
}

ManualPage vorrelManual(const std::string& version, const std::string& date) {
    ManualPage page;
    page.name = "vorrel";
    page.summary = "convert trueSpace scenes and objects to DirectX X or glTF 2.0";
    page.synopsis = "[<options>] <INPUT>...";
    page.version = version;
    page.date = date;
    page.description = {
        "**vorrel** converts trueSpace object (.cob) and scene (.scn) files, in binary or ASCII form, "
        "to DirectX X files in text form (xof 0303txt 0032), or to glTF 2.0. It carries over the node "
        "hierarchy (groups, polyhedra, cameras, lights) with their transforms, the polygon meshes with "
        "their texture coordinates, the materials with their textures and, unless "
        "**--no-animation** is given, the keyframe animation.",
        "Each <INPUT>.cob or <INPUT>.scn is written beside itself as <INPUT>.x (the path without its "
        "last four characters, followed by .x; .glb with **--format gltf**), to **-o** <PATH> when there "
        "is one input, or under **--output-dir** <DIR>. A folder is converted only with **-r**.",
        "An existing output is replaced only when the whole new document was written: it goes to an "
        "unnamed temporary file in the output's folder that gets its name only when complete, so an "
        "interrupted run leaves the old output and no temporary file behind. An output that is not a "
        "regular file (a device, a FIFO) is written straight into; a symbolic link is written through.",
        "Inputs are read from regular files and FIFOs of at most 4 GiB. A file that does not begin "
        "with \"Caligari \" is refused as not a trueSpace file; a file cut short converts as if the "
        "missing bytes were zeros, with a warning. In a batch (several inputs or a folder) one line "
        "per file goes to standard output, then a total; two inputs that would write the same output "
        "are an error before anything is written.",
    };
    for (const Option& o : options()) page.options.push_back({optionTerm(o), o.manual ? o.manual : o.help});
    page.exitStatus = {
        {"**0**", "Every input converted."},
        {"**1**", "An input failed (one line on standard error names the file and the cause, and no "
                  "output is left behind), or standard output could not be written."},
        {"**2**", "A usage error: an unknown option, a missing or invalid value, no input."},
    };
    page.environment = {
        {"**LANG**, **LC_ALL**",
         "Not consulted: the messages are in English, the trueSpace names are read as code page 932 "
         "(Shift-JIS) and the output is the same under every locale. vorrel reads no environment "
         "variables of its own."},
    };
    page.files = {
        {"<INPUT>.x, <INPUT>.glb", "The output beside each input, unless **-o** or **--output-dir** is given."},
        {"<NAME>.gltf, <NAME>.bin", "The JSON form of glTF and its buffer, with the textures beside them."},
        {"<OUTPUT>.log", "The report of **--report**, beside the output."},
        {".vorrel-XXXXXX", "A temporary file in the output's folder, only where the file system has no "
                           "unnamed temporary files; removed on SIGINT, SIGTERM and SIGHUP."},
    };
    page.examples = {
        {"vorrel dwarf.cob", "Convert dwarf.cob to dwarf.x beside it:"},
        {"vorrel --templates -o out/model.x model.cob", "Declare the X templates and write to out/model.x:"},
        {"vorrel --copy-textures --report -o out/dwarf.x dwarf.cob",
         "Copy the textures into out/ and write the report out/dwarf.log:"},
        {"vorrel -r -j 8 --output-dir converted assets/",
         "Convert every .cob and .scn below assets/, 8 at a time, into converted/:"},
        {"vorrel -o - model.cob | gzip >model.x.gz", "Write the X text to standard output:"},
        {"vorrel --format gltf dwarf.cob", "Write dwarf.glb, textures inside:"},
        {"vorrel -o web/dwarf.gltf --fps 24 dwarf.cob",
         "Write web/dwarf.gltf with dwarf.bin and the textures beside it, at 24 frames a second:"},
        {"vorrel --standard-separators -o model.x model.cob && assimp info model.x",
         "Write texture coordinates for a reader built on Assimp:"},
    };
    page.seeAlso = {"vorrelwin(1)", "assimp(1)"};
    return page;
}

void writeCompletion(std::ostream& out) {
    std::string flags, withFile, withFolder, withNothing, withWords, inlineFile;
    std::ostringstream wordCases;
    auto add = [](std::string& list, const char* name) {
        if (!name) return;
        if (!list.empty()) list += '|';
        list += name;
    };
    for (const Option& o : options()) {
        const bool inlineOnly = o.argument && o.argument[0] == '[';
        // An optional value is offered both ways: "--report" and "--report=".
        flags += (flags.empty() ? "" : " ") + std::string(o.longName);
        if (inlineOnly) flags += std::string(" ") + o.longName + "=";
        if (o.shortName) flags += std::string(" ") + o.shortName;
        if (inlineOnly && o.completion == Completion::File) add(inlineFile, o.longName);
        if (!o.argument || inlineOnly) continue;
        std::string* list = &withNothing;
        if (o.completion == Completion::File) list = &withFile;
        if (o.completion == Completion::Folder) list = &withFolder;
        if (o.completion == Completion::Words) {
            list = &withWords;
            wordCases << "        " << (o.shortName ? std::string(o.shortName) + "|" : "") << o.longName
                      << ") COMPREPLY=($(compgen -W '" << o.words << "' -- \"$cur\")); return ;;\n";
        }
        add(*list, o.shortName);
        add(*list, o.longName);
    }
    out << "# bash completion of vorrel, written by the build from its options table.\n"
           "_vorrel() {\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "    case $prev in\n";
    if (!withWords.empty()) out << wordCases.str();
    if (!withFile.empty()) out << "        " << withFile << ") _filedir; return ;;\n";
    // An optional value is only the one after '=': "--report FILE" gives FILE as an input.
    if (!inlineFile.empty()) out << "        " << inlineFile << ") if $split; then _filedir; return; fi ;;\n";
    if (!withFolder.empty()) out << "        " << withFolder << ") _filedir -d; return ;;\n";
    if (!withNothing.empty()) out << "        " << withNothing << ") return ;;\n";
    out << "    esac\n"
           "    $split && return\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" << flags << "' -- \"$cur\"))\n"
           "        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n"
           "        return\n"
           "    fi\n"
           "    # Inputs: trueSpace files in any letter case, and folders to go into (or to give to -r).\n"
           "    _filedir '@([cC][oO][bB]|[sS][cC][nN])'\n"
           "} &&\n"
           "    complete -F _vorrel vorrel\n";
}

}  // namespace vorrel::cli
