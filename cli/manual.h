// Manual pages in roff (man macros) and the bash completion of vorrel, written from the
// options table that also prints --help.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vorrel::cli {

// One manual page. The texts are plain: the writer escapes what roff would read as markup.
struct ManualPage {
    struct Entry {
        std::string term;  // bold; words in <angle brackets> are set in italics
        std::string text;
    };
    struct Example {
        std::string command;
        std::string text;
    };
    std::string name;     // "vorrel"
    std::string summary;  // the NAME line after the dash
    std::string synopsis; // after the name, as the term of an entry
    std::string version;  // "1.0.0"
    std::string date;     // "2026-12-20"
    std::vector<std::string> description;  // paragraphs
    std::vector<Entry> options;
    std::vector<Entry> exitStatus;
    std::vector<Entry> environment;
    std::vector<Entry> files;
    std::vector<Example> examples;
    std::vector<std::string> notes;    // NOTES: paragraphs (the differences from the Windows original)
    std::vector<std::string> seeAlso;  // "vorrelwin(1)"
};

void writeManualPage(std::ostream& out, const ManualPage& page);

// The page of vorrel: its options from the table, the rest as the tool does it.
ManualPage vorrelManual(const std::string& version, const std::string& date);

// The bash completion of vorrel: the options of the table, the values of --format, folders
// after --output-dir, and .cob and .scn files (any letter case) as inputs.
void writeCompletion(std::ostream& out);

}  // namespace vorrel::cli
