// Helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "vorrel/diagnostic.h"
#include "vorrel/files.h"
#include "vorrel/scene.h"
#include "vorrel/xfile.h"
#include "vorrel/xwriter.h"

namespace testing_support {

// Records every diagnostic while it lives.
class DiagnosticRecorder {
public:
    DiagnosticRecorder() {
        previous_ = vorrel::set_diagnostic_sink([this](const vorrel::Diagnostic& d) { seen.push_back(d); });
    }
    ~DiagnosticRecorder() { vorrel::set_diagnostic_sink(previous_); }
    int count(const std::string& module, int line) const {
        int n = 0;
        for (const auto& d : seen) n += d.module == module && d.line == line;
        return n;
    }
    std::vector<vorrel::Diagnostic> seen;

private:
    vorrel::DiagnosticSink previous_;
};

struct Loaded {
    std::unique_ptr<vorrel::XFileConverter> converter = std::make_unique<vorrel::XFileConverter>();
    bool ok = false;
};

// Loads the bytes of a whole file as an object file (or scene file) in the given mode; the
// naming counters start from zero unless `counters` are given to continue.
inline Loaded load(const fixture::Bytes& bytes, bool objectFile = true, int mode = 1,
                   vorrel::NamingCounters* counters = nullptr) {
    Loaded loaded;
    loaded.converter->counters = counters;
    loaded.ok = loaded.converter->loadBytes(bytes.data(), bytes.size(), objectFile, mode);
    return loaded;
}

struct Converted {
    bool ok = false;
    std::string text;
};

// The document converted from the bytes of a whole file.
inline Converted convert(const fixture::Bytes& bytes, bool objectFile = true, int mode = 1) {
    Loaded loaded = load(bytes, objectFile, mode);
    Converted result;
    result.ok = loaded.ok;
    if (result.ok) result.text = loaded.converter->text();
    return result;
}

// The scene's document without its preamble, Header and trailer.
inline std::string body(const std::string& text);
inline std::string bodyOf(const vorrel::Scene& scene, bool standardSeparators = false, bool animation = true) {
    return body(vorrel::xText(scene, {false, animation}, standardSeparators));
}

// Every opening brace outside quoted text is closed, and the document ends with the trailer.
inline void expectWellFormed(const std::string& text) {
    int depth = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '{') ++depth;
        if (c == '}') --depth;
        ASSERT_GE(depth, 0);
    }
    EXPECT_FALSE(quoted);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(text.rfind("xof 0303txt 0032\n", 0), 0u);
    const std::string trailer = "#\n#end of file.\n#\n";
    ASSERT_GE(text.size(), trailer.size());
    EXPECT_EQ(text.substr(text.size() - trailer.size()), trailer);
}

#ifdef VORREL_TEST_TMP
// A fresh, empty folder under the tests' temporary folder.
inline std::string freshFolder(const std::string& name) {
    std::string dir = std::string(VORREL_TEST_TMP) + "/" + name;
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}
#endif

// Whether `path` is a folder.
inline bool folderExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders of real files and generated cases beside the checkout. The environment can
// point them elsewhere (VORREL_TEST_CORPUS, VORREL_TEST_CASES): the clone test points them
// where a fresh clone would look, to see the tests that need them skip.
#ifdef VORREL_CORPUS_DIR
inline std::string corpusFolder() {
    const char* set = std::getenv("VORREL_TEST_CORPUS");
    return set && *set ? set : VORREL_CORPUS_DIR;
}
#endif
#ifdef VORREL_CASES_DIR
inline std::string casesFolder() {
    const char* set = std::getenv("VORREL_TEST_CASES");
    return set && *set ? set : VORREL_CASES_DIR;
}
#endif

// The whole of a file, or nothing when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The text between the preamble plus Header (16 lines) and the trailer (3 lines).
inline std::string body(const std::string& text) {
    std::vector<std::string> all = lines(text);
    std::string out;
    for (std::size_t i = 16; i + 3 < all.size(); ++i) out += all[i] + "\n";
    return out;
}

inline std::string join(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
}

inline std::string matrixText(const std::vector<std::string>& values) {
    std::string out = "FrameTransformMatrix{\n";
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out += values[4 * r + c] + (r == 3 && c == 3 ? ";" : ",");
        out += r == 3 ? ";\n" : "\n";
    }
    return out + "}\n";
}

inline const std::string kIdentity = matrixText({"1.000000", "0.000000", "0.000000", "0.000000", "0.000000", "1.000000",
                                                 "0.000000", "0.000000", "0.000000", "0.000000", "1.000000", "0.000000",
                                                 "0.000000", "0.000000", "0.000000", "1.000000"});

}  // namespace testing_support
