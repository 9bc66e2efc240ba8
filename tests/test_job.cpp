// The options around a conversion: template declarations, textures that travel, the report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include "support.h"
#include "vorrel/job.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

// Binary mode stores the bytes unchanged, and an existing file is truncated first. The stream is a
// temporary, so it is flushed and closed when the statement ends and a conversion started on the
// next line reads the whole file.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Collects the names of the template declarations in the order they stand in the text, so that
// comparing the result with a list checks both the set and the order. A text without declarations
// gives an empty vector.
std::vector<std::string> templateNames(const std::string& text) {
    std::vector<std::string> names;
    // A match needs "template" at the start of a line and its GUID alone on the next one, so a
    // data object or a member line cannot be taken for a declaration. The regex is a named local
    // because the iterators keep a pointer to it.
    std::regex declaration("\ntemplate (\\w+) \\{\n <([0-9A-Fa-f-]+)>\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}


}  // namespace

// ---- templates ----------------------------------------------------------------------------

TEST(Templates, ExactlyTheTemplatesTheDocumentUsesInDependencyOrder) {
    // The middle fields go straight to load(): which kind of file the bytes are, and the mode. In
    // this table mode 0 keeps the animation and mode 1 leaves it out.
    struct Case {
        const char* name;
        Bytes bytes;
        bool objectFile;
        int mode;
        std::vector<std::string> expected;
    };
    // The order is part of the expectation: a template comes after those its members use, as Mesh
    // does after Vector and MeshFace. The five animation templates have to stay at the end,
    // because the next list is cut from there.
    const std::vector<std::string> all = {"Header",          "Vector",       "Coords2d",          "Matrix4x4",
                                          "ColorRGBA",       "ColorRGB",     "Material",          "TextureFilename",
                                          "MeshFace",        "MeshTextureCoords", "MeshMaterialList", "Mesh",
                                          "FrameTransformMatrix", "Frame",  "FloatKeys",         "TimedFloatKeys",
                                          "AnimationKey",    "Animation",    "AnimationSet"};
    // 19 names less the last five (FloatKeys to AnimationSet) leave the 14 from Header to Frame
    // that a still document needs.
    std::vector<std::string> still(all.begin(), all.end() - 5);
    // Without a texture the two colours, Material and TextureFilename drop out, yet
    // MeshMaterialList stays, which makes ten names. A lone group has no mesh and comes down to
    // four.
    const Case cases[] = {
        {"the example with animation", exampleScene(), false, 0, all},
        {"the example without animation", exampleScene(), false, 1, still},
        {"no texture", texturedObject({}), true, 1, {"Header", "Vector", "Coords2d", "Matrix4x4", "MeshFace",
                                                     "MeshTextureCoords", "MeshMaterialList", "Mesh",
                                                     "FrameTransformMatrix", "Frame"}},
        {"only a group", File().chunk("Grou", 1, 0, nodePayload()).end().bytes(), true, 1,
         {"Header", "Matrix4x4", "FrameTransformMatrix", "Frame"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c.bytes, c.objectFile, c.mode);
        ASSERT_TRUE(l.ok);
        // The same converter writes its text twice, and the plain text has to be taken before the
        // flag is set, since it is the reference for the cut below.
        const std::string without = l.converter->text();
        l.converter->writeTemplates = true;
        const std::string with = l.converter->text();
        EXPECT_EQ(templateNames(with), c.expected);
        // Declared after the Header object, before the first data object; nothing else changes.
        const std::size_t first = with.find("\ntemplate "), last = with.rfind("\n}\n\n", with.find("\nFrame "));
        // Checked before the arithmetic below, where npos + 1 would wrap to 0 and cut from the
        // start of the text.
        ASSERT_NE(first, std::string::npos);
        EXPECT_LT(with.find("Header{"), first);
        // Cuts out the declarations and expects the plain text. first + 1 keeps the line break
        // before the first "template"; last + 4 skips the four characters that close the last
        // declaration and its blank line. The search for "\nFrame " finds the data object, because
        // the declaration has "template " before that name.
        EXPECT_EQ(with.substr(0, first + 1) + with.substr(last + 4), without);
        EXPECT_EQ(templateNames(without), std::vector<std::string>{});
    }
}

TEST(Templates, DeclarationsCarryTheStandardGuidsAndMembers) {
    // Mode 0 keeps the animation, without which AnimationSet would not be declared.
    Loaded l = load(exampleScene(), false, 0);
    ASSERT_TRUE(l.ok);
    l.converter->writeTemplates = true;
    const std::string text = l.converter->text();
    // Each declaration is compared whole, so member order, spacing and the closing bracket count.
    // The three show different endings: Mesh is open to further objects with [...], while the
    // other two name the one template they accept, with its GUID.
    for (const char* declaration :
         {"template Mesh {\n <3D82AB44-62DA-11cf-AB39-0020AF71E433>\n DWORD nVertices;\n array Vector vertices[nVertices];\n"
          " DWORD nFaces;\n array MeshFace faces[nFaces];\n [...]\n}\n",
          "template MeshMaterialList {\n <F6F23F42-7686-11cf-8F52-0040333594A3>\n DWORD nMaterials;\n DWORD nFaceIndexes;\n"
          " array DWORD faceIndexes[nFaceIndexes];\n [Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>]\n}\n",
          "template AnimationSet {\n <3D82AB50-62DA-11cf-AB39-0020AF71E433>\n [Animation <3D82AB4F-62DA-11cf-AB39-0020AF71E433>]\n}\n"})
        EXPECT_NE(text.find(declaration), std::string::npos) << declaration;
}

// ---- textures -----------------------------------------------------------------------------

TEST(Textures, LookupRules) {
    // The input's folder is in/. What lies beside it in the tree is there to be refused: those
    // files exist, so an empty result for them comes from the rules and not from a missing file.
    const std::string dir = freshFolder("job-lookup");
    ASSERT_EQ(::mkdir((dir + "/in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    writeFile(dir + "/as-is.jpg", "a");
    writeFile(dir + "/sub/slashed.jpg", "b");
    writeFile(dir + "/in/Wood.BMP", "c");
    struct Case {
        // The name as a model file holds it, often a Windows path; the other field is the path
        // expected back, empty when nothing may be found.
        std::string stored;
        std::string found;
    };
    ASSERT_EQ(::mkdir((dir + "/in/Tex").c_str(), 0755), 0);
    writeFile(dir + "/in/Tex/Stone.jpg", "d");
    writeFile(dir + "/in/stone.jpg", "e");
    writeFile(dir + "/secret", "f");
    // A relative link target counts from the link's own folder, so this one leads to the existing
    // file secret above in/ and is not a dangling link. The next link stays within in/, and the
    // lookup gives back the link's path, not its target's.
    ASSERT_EQ(::symlink("../secret", (dir + "/in/link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("Wood.BMP", (dir + "/in/inside.jpg").c_str()), 0);
    // Worked example: in "tex/./x/../stone.jpg" the '.' drops out and '..' cancels x, which leaves
    // tex/stone.jpg, and with case ignored that is Tex/Stone.jpg. No folder x exists, so the parts
    // are resolved by name and not by walking the disk.
    const Case cases[] = {
        {"C:\\textures\\wood.bmp", dir + "/in/Wood.BMP"},  // the base name beside the input, any case
        {"C:\\textures\\missing.bmp", ""},
        {"", ""},
        {"tex\\stone.JPG", dir + "/in/Tex/Stone.jpg"},      // relative to the input's folder, any case
        {"tex/./x/../stone.jpg", dir + "/in/Tex/Stone.jpg"},  // '..' that stays inside
        // Absolute names, drive letters and '..' that leave the folder are not followed; the
        // base name beside the input still counts.
        {dir + "/as-is.jpg", ""},
        {dir + "\\sub\\slashed.jpg", ""},
        {"\\etc\\shadow", ""},
        {"..\\..\\..\\etc\\passwd", ""},
        {"..\\sub\\slashed.jpg", ""},
        {"D:\\x\\stone.jpg", dir + "/in/stone.jpg"},
        {"..\\stone.jpg", dir + "/in/stone.jpg"},
        {"link.jpg", ""},                        // a link whose target lies outside
        {"inside.jpg", dir + "/in/inside.jpg"},  // a link that stays inside
        {"\x95\x5C.jpg", ""},                 // a trail byte 0x5C is no separator: no ".jpg" found
    };
    // Bait for the last case: if the byte 0x5C were taken as a separator, the base name would be
    // ".jpg" and this file would be found.
    writeFile(dir + "/in/.jpg", "g");
    for (const Case& c : cases) EXPECT_EQ(findTexture(c.stored, dir + "/in"), c.found) << c.stored;
}

// A folder holding two spellings of one name, a name in one spelling only, a subfolder, a
// name that is a folder beside a file of the same folded name, and a file outside it. Each
// stored name is looked up alone, and by conversions that share the listings of one run: both
// give the same file.
TEST(Textures, ExactSpellingFirstThenLetterCaseIgnored) {
    // Needs a file system that tells letter case apart, since Wood.bmp and wood.bmp must be two
    // files.
    const std::string dir = freshFolder("job-spelling");
    const std::string in = dir + "/in";
    // shelf.jpg is a folder in spite of its extension, and the folder named by the single byte
    // 0x81 is there so that a lookup which split at the '/' would find x.png in it.
    for (const std::string& folder : {in, in + "/Tex", in + "/shelf.jpg", in + "/\x81", dir + "/out"})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
    for (const char* name : {"/in/Wood.bmp", "/in/wood.bmp", "/in/stone.jpg", "/in/Tex/Bark.png", "/in/SHELF.JPG",
                             "/in/\x81/x.png", "/outside.jpg"})
        writeFile(dir + name, name);
    struct Case {
        std::string stored;
        std::string found;
    };
    // With neither spelling exact, byte order decides: 'W' is 0x57 and 'w' is 0x77, so WOOD.BMP
    // gives Wood.bmp whatever order the directory is read in.
    const Case cases[] = {
        {"wood.bmp", in + "/wood.bmp"},              // each spelling finds its own file
        {"Wood.bmp", in + "/Wood.bmp"},
        {"C:\\maps\\wood.bmp", in + "/wood.bmp"},   // the base name, spelt as stored
        {"WOOD.BMP", in + "/Wood.bmp"},              // neither spelling: the first in byte order
        {"wOOD.bmp", in + "/Wood.bmp"},
        {"STONE.JPG", in + "/stone.jpg"},            // found only with letter case ignored
        {"Tex\\Bark.png", in + "/Tex/Bark.png"},     // in a subfolder, spelt as stored
        {"TEX\\BARK.PNG", in + "/Tex/Bark.png"},     // in a subfolder, every part folded
        {"tex/Bark.png", in + "/Tex/Bark.png"},
        {"Tex\\Stone.jpg", in + "/stone.jpg"},       // not in the subfolder: the base name beside the input
        {"shelf.jpg", ""},                           // the very spelling names a folder, and it wins
        {"Shelf.jpg", in + "/SHELF.JPG"},
        {"..\\outside.jpg", ""},                     // outside the tree, however spelt
        {"outside.jpg", ""},
        {"OUTSIDE.JPG", ""},
        {"absent.bmp", ""},
        {"\x81/x.png", ""},  // a lead byte takes the '/' after it: one name, which no folder has
    };
    // One input for each case, numbered by its index, so that the loop below can run case i from
    // m<i>.cob. The outputs go to out/, which leaves the folder being searched as it is.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        save(texturedObject({cases[i].stored}), in + "/m" + std::to_string(i) + ".cob");
    JobOptions options;
    // The options hold a shared pointer, so each conversion given them works on this one set of
    // listings; the direct findTexture call in the loop is given none.
    options.textureFolders = std::make_shared<TextureFolders>();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(findTexture(c.stored, in), c.found) << c.stored;
        const std::string name = std::to_string(i);
        JobResult r = runConversion(in + "/m" + name + ".cob", dir + "/out/m" + name + ".x", options);
        ASSERT_TRUE(r.ok) << c.stored;
        ASSERT_EQ(r.textures.size(), 1u);
        EXPECT_EQ(r.textures[0].source, c.found) << c.stored << " in a run";
    }
}

// A folder listed early in a run still shows the textures the run copies into it later, as a
// listing made afresh would.
TEST(Textures, ARunFindsTheTexturesItCopied) {
    // Three steps whose order matters: list in/ while it lacks the texture, copy the texture
    // there, then look for it there through the same listings.
    const std::string dir = freshFolder("job-run-copies");
    ASSERT_EQ(::mkdir((dir + "/in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/src").c_str(), 0755), 0);
    writeFile(dir + "/src/Paint.bmp", "paint");
    save(texturedObject({"absent.bmp"}), dir + "/in/first.cob");
    save(texturedObject({"Paint.bmp"}), dir + "/src/second.cob");
    save(texturedObject({"PAINT.BMP"}), dir + "/in/third.cob");
    JobOptions options;
    options.copyTextures = true;
    options.textureFolders = std::make_shared<TextureFolders>();
    // The missing texture is the point: looking for it makes the run list in/ before Paint.bmp
    // arrives.
    JobResult first = runConversion(dir + "/in/first.cob", dir + "/in/first.x", options);  // lists in/
    ASSERT_EQ(first.textures.size(), 1u);
    EXPECT_EQ(first.textures[0].state, TextureOutcome::State::Missing);
    // Input in src/ and output in in/, so the copy lands in the folder that is already listed.
    JobResult second = runConversion(dir + "/src/second.cob", dir + "/in/second.x", options);
    ASSERT_EQ(second.textures.size(), 1u);
    EXPECT_EQ(second.textures[0].state, TextureOutcome::State::Copied);
    JobResult third = runConversion(dir + "/in/third.cob", dir + "/in/third.x", options);
    ASSERT_EQ(third.textures.size(), 1u);
    // The stored name is PAINT.BMP and the folder has only Paint.bmp, so the file is found through
    // the listing with letter case ignored. A listing left as it was after the first conversion
    // would not hold it.
    EXPECT_EQ(third.textures[0].source, dir + "/in/Paint.bmp");
    EXPECT_EQ(third.textures[0].state, TextureOutcome::State::Copied);  // to its stored spelling, PAINT.BMP
}

// Many conversions at once share the listings of one run: each finds what it finds alone and
// writes the same bytes, while others copy textures into the folder it reads.
TEST(Textures, ConversionsAtOnceShareTheListings) {
    const std::string dir = freshFolder("job-shared-listings");
    for (const char* folder : {"/in", "/in/Tex", "/src", "/alone", "/shared"})
        ASSERT_EQ(::mkdir((dir + folder).c_str(), 0755), 0) << folder;
    for (const char* name : {"/in/Wood.bmp", "/in/wood.bmp", "/in/stone.jpg", "/in/Tex/Bark.png"})
        writeFile(dir + name, name);
    const std::vector<std::vector<std::string>> stored = {
        {"wood.bmp"}, {"WOOD.BMP", "Tex\\bark.PNG"}, {"stone.JPG"}, {"missing.bmp"}, {"..\\wood.bmp", "C:\\x\\Stone.jpg"}};
    // Indexes 0 to 59 are readers and 60 to 79 are writers. There are more jobs than threads, so
    // each thread can go on to further jobs while others are still at work.
    constexpr int kReaders = 60, kWriters = 20, kThreads = 16;
    // Reader i takes list i % 5, so each of the five lists is used by 12 readers, and the results
    // 0 to 4 checked at the end cover one reader of each.
    for (int i = 0; i < kReaders; ++i) save(texturedObject(stored[i % stored.size()]), dir + "/in/r" + std::to_string(i) + ".cob");
    // The writers copy textures of names no reader asks for into the readers' folder.
    for (int i = 0; i < kWriters; ++i) {
        // The file is Paint0.bmp and the name stored for it PAINT0.BMP, so a writer too has to
        // look its texture up with letter case ignored, and it adds a file of the stored spelling
        // to in/.
        writeFile(dir + "/src/Paint" + std::to_string(i) + ".bmp", "paint");
        save(texturedObject({"PAINT" + std::to_string(i) + ".BMP"}), dir + "/src/w" + std::to_string(i) + ".cob");
    }
    // Turns a job index into its input: 0 is in/r0.cob, 60 is src/w0.cob.
    auto input = [&](int i) { return i < kReaders ? dir + "/in/r" + std::to_string(i) + ".cob"
                                                  : dir + "/src/w" + std::to_string(i - kReaders) + ".cob"; };
    // Readers write to the folder asked for, which keeps the two rounds apart. Writers ignore that
    // argument and write to in/, since textures are copied beside the output; their number is not
    // reduced, so job 60 writes in/w60.x.
    auto output = [&](int i, const std::string& folder) {
        return i < kReaders ? dir + "/" + folder + "/r" + std::to_string(i) + ".x" : dir + "/in/w" + std::to_string(i) + ".x";
    };
    // Sized before the threads start, so that each job fills an element of its own and no vector
    // grows while it is in use. The writers' elements of the first vector stay empty.
    std::vector<JobResult> alone(kReaders + kWriters), shared(kReaders + kWriters);
    // The reference round has to finish before a writer changes in/. It runs one conversion at a
    // time, with default options and no shared listings.
    for (int i = 0; i < kReaders; ++i) alone[i] = runConversion(input(i), output(i, "alone"), JobOptions());

    JobOptions options;
    options.textureFolders = std::make_shared<TextureFolders>();
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // The atomic post-increment hands each index to one thread only. Each thread stops at
            // its first index past the end, so the counter finishes at 80 + 16 = 96.
            for (int i = next++; i < kReaders + kWriters; i = next++) {
                // A copy for each job, because copyTextures differs between readers and writers.
                // The copied shared pointer still leads to the same listings.
                JobOptions mine = options;
                mine.copyTextures = i >= kReaders;
                shared[i] = runConversion(input(i), output(i, "shared"), mine);
            }
        });
    // The results are read only after the joins, which make the threads' writes visible here.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kReaders + kWriters; ++i) {
        SCOPED_TRACE(input(i));
        ASSERT_TRUE(shared[i].ok);
        // Writers have no reference result, so only the outcome of their copy is checked.
        if (i >= kReaders) {
            ASSERT_EQ(shared[i].textures.size(), 1u);
            EXPECT_EQ(shared[i].textures[0].state, TextureOutcome::State::Copied);
            continue;
        }
        // The sizes are asserted first because the loop below indexes both vectors by the same k.
        ASSERT_EQ(shared[i].textures.size(), alone[i].textures.size());
        for (std::size_t k = 0; k < alone[i].textures.size(); ++k) {
            EXPECT_EQ(shared[i].textures[k].source, alone[i].textures[k].source) << alone[i].textures[k].stored;
            EXPECT_EQ(shared[i].textures[k].state, alone[i].textures[k].state) << alone[i].textures[k].stored;
        }
        // Both outputs come from the same input under different folders, so they can only be equal
        // if the output folder leaves no trace in the file.
        EXPECT_EQ(readFile(output(i, "shared")), readFile(output(i, "alone")));
    }
    // What the names found: every rule had its turn.
    EXPECT_EQ(alone[0].textures[0].source, dir + "/in/wood.bmp");
    EXPECT_EQ(alone[1].textures[0].source, dir + "/in/Wood.bmp");
    EXPECT_EQ(alone[1].textures[1].source, dir + "/in/Tex/Bark.png");
    EXPECT_EQ(alone[2].textures[0].source, dir + "/in/stone.jpg");
    EXPECT_EQ(alone[3].textures[0].source, "");
    EXPECT_EQ(alone[4].textures[0].source, dir + "/in/wood.bmp");  // not followed; the base name beside
    EXPECT_EQ(alone[4].textures[1].source, dir + "/in/stone.jpg");
}

// One row of the copy table. The texture available is always in/wood.jpg; a row sets the name
// stored for it, what lies at the target and how a clash is settled.
struct CopyCase {
    // Also the end of the test's folder name and of its GoogleTest name, so it must be unique and
    // made of letters, digits or underscores.
    const char* name;
    std::string stored;
    std::string existing;  // bytes already at the target, or empty for none
    bool force;
    // What the replaceTexture callback returns when it is asked; it has no effect in rows where no
    // question is due.
    bool answerYes;
    TextureOutcome::State state;
    // Empty skips the check of the target, as in the rows where nothing is copied.
    std::string targetAfter;  // the target's bytes afterwards
};
// GoogleTest finds this by argument lookup and prints the row's name in messages instead of its
// raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class TextureCopy : public ::testing::TestWithParam<CopyCase> {};

// Builds in/ and out/ for one row, converts with copying on, then checks the outcome, the target's
// bytes, the warnings and how often the callback was asked.
TEST_P(TextureCopy, Outcomes) {
    const CopyCase& c = GetParam();
    const std::string dir = freshFolder(std::string("job-copy-") + c.name);
    ASSERT_EQ(::mkdir((dir + "/in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/out").c_str(), 0755), 0);
    writeFile(dir + "/in/wood.jpg", "texture bytes");
    save(texturedObject({c.stored}), dir + "/in/m.cob");
    if (!c.existing.empty()) writeFile(dir + "/out/wood.jpg", c.existing);
    JobOptions options;
    options.copyTextures = true;
    options.force = c.force;
    int asked = 0;
    // Counts the questions as well as answering them, because asking without need is a failure
    // too. The counter is captured by reference and outlives the conversion.
    options.replaceTexture = [&](const std::string&) {
        ++asked;
        return c.answerYes;
    };
    JobResult r = runConversion(dir + "/in/m.cob", dir + "/out/m.x", options);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.textures.size(), 1u);
    EXPECT_EQ(r.textures[0].state, c.state);
    EXPECT_EQ(r.textures[0].name, textureBaseName(c.stored));
    if (!c.targetAfter.empty()) EXPECT_EQ(readFile(dir + "/out/wood.jpg"), c.targetAfter);
    // A texture that did not arrive as wanted has to leave a warning, and a copy, or a target that
    // already has the same bytes, must leave none.
    const bool warned = c.state == TextureOutcome::State::Kept || c.state == TextureOutcome::State::Missing ||
                        c.state == TextureOutcome::State::Refused;
    EXPECT_EQ(!r.warnings.empty(), warned);
    // One question is due only when the target exists, differs from the texture and force is off:
    // "other" without force gives 1, while the same bytes, or "other" with force, give 0.
    EXPECT_EQ(asked, !c.existing.empty() && c.existing != "texture bytes" && !c.force ? 1 : 0);
    // Nothing was placed outside the output folder.
    struct stat st;
    // This is where "../evil.jpg" would land if it were joined to out/.
    EXPECT_NE(::stat((dir + "/evil.jpg").c_str(), &st), 0);
}

// The last argument names each test after its row, so a failure shows the case and not an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureCopy,
    ::testing::Values(
        CopyCase{"Copied", "C:\\tex\\wood.jpg", "", false, false, TextureOutcome::State::Copied, "texture bytes"},
        CopyCase{"SameBytesLeftAlone", "wood.jpg", "texture bytes", false, false, TextureOutcome::State::Same,
                 "texture bytes"},
        CopyCase{"OtherBytesKept", "wood.jpg", "other", false, false, TextureOutcome::State::Kept, "other"},
        CopyCase{"OtherBytesReplacedWhenAnswered", "wood.jpg", "other", false, true, TextureOutcome::State::Copied,
                 "texture bytes"},
        CopyCase{"OtherBytesReplacedWithForce", "wood.jpg", "other", true, false, TextureOutcome::State::Copied,
                 "texture bytes"},
        CopyCase{"Missing", "C:\\tex\\stone.jpg", "", false, false, TextureOutcome::State::Missing, ""},
        CopyCase{"DotDot", "C:\\tex\\..", "", false, false, TextureOutcome::State::Refused, ""},
        CopyCase{"NameWithSlash", "../evil.jpg", "", false, false, TextureOutcome::State::Refused, ""},
        CopyCase{"AbsoluteName", "/etc/passwd", "", false, false, TextureOutcome::State::Refused, ""}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(Textures, CopyingOntoItselfDoesNothing) {
    // Input and output share one folder, so the texture found and the place it would be copied to
    // are the same file. That has a state of its own, apart from Same, which is for another file
    // with equal bytes.
    const std::string dir = freshFolder("job-itself");
    writeFile(dir + "/wood.jpg", "texture bytes");
    save(texturedObject({"C:\\tex\\wood.jpg"}), dir + "/m.cob");
    JobOptions options;
    options.copyTextures = true;
    JobResult r = runConversion(dir + "/m.cob", dir + "/m.x", options);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.textures.size(), 1u);
    EXPECT_EQ(r.textures[0].state, TextureOutcome::State::SameFile);
    // Opening the target for writing would have truncated the source, so the bytes are read back.
    EXPECT_EQ(readFile(dir + "/wood.jpg"), "texture bytes");
    EXPECT_TRUE(r.warnings.empty());
}

// ---- report -------------------------------------------------------------------------------

TEST(Report, ShowsTheHoleTheRejectedNameAndTheMissingTexture) {
    const std::string dir = freshFolder("job-report");
    save(texturedObject({"C:\\tex\\stone.jpg", "C:\\tex\\.."}, true), dir + "/m.cob");
    JobOptions options;
    options.copyTextures = true;
    options.report = true;
    JobResult r = runConversion(dir + "/m.cob", dir + "/m.x", options);
    ASSERT_TRUE(r.ok);
    // No path was set, so it comes from the output's name: m.x gives m.log in the same folder.
    EXPECT_EQ(r.reportPath, dir + "/m.log");
    ASSERT_TRUE(r.reportWritten);
    const std::string report = readFile(dir + "/m.log");
    // Most parts include their line break, so a line with something added at its end does not
    // pass. The stored names appear with single backslashes, as in the model. Two stored names
    // give two materials.
    for (const std::string& part :
         {"input: " + dir + "/m.cob\n", "output: " + dir + "/m.x\n", std::string("mode: 0 (hierarchy and animation)\n"),
          std::string("  polyhedron \"mesh\" -> Frame0 with Mesh0\n"),
          std::string("  Mesh0: 3 vertices, 1 faces, 3 corners, 2 materials\n"),
          std::string("  \"C:\\tex\\stone.jpg\": missing\n"),
          std::string("  \"C:\\tex\\..\": refused: its name would leave the output folder\n"),
          std::string("  xfile3:338: This is not FACE.\n"), std::string("\ntime: ")})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\nin:\n" << report;
    // The report closes with the result; a conversion that fails has its cause there instead.
    EXPECT_EQ(report.substr(report.size() - 3), "ok\n");
}

TEST(Report, CountsTheMeshesAsReadForEveryFormat) {
    // The glTF writing gives up the scene's face lists as it goes: the report still counts them.
    const std::string dir = freshFolder("job-report-formats");
    save(texturedObject({"C:\\tex\\stone.jpg"}, true), dir + "/m.cob");
    for (const auto& [format, name] : {std::pair{OutputFormat::X, "m.x"}, {OutputFormat::Glb, "m.glb"}, {OutputFormat::Gltf, "m.gltf"}}) {
        SCOPED_TRACE(name);
        JobOptions options;
        options.format = format;
        options.report = true;
        // Set for each format, because the default path would turn all three outputs into the same
        // m.log.
        options.reportPath = dir + "/" + name + ".log";
        const JobResult r = runConversion(dir + "/m.cob", dir + "/" + name, options);
        ASSERT_TRUE(r.ok) << r.failureDetail;
        const std::string report = readFile(options.reportPath);
        EXPECT_NE(report.find("  Mesh0: 3 vertices, 1 faces, 3 corners, 1 materials\n"), std::string::npos) << report;
    }
}

TEST(Report, IsWrittenAlsoWhenTheConversionFails) {
    const std::string dir = freshFolder("job-report-failure");
    // A group is a valid chunk, but a scene file also needs a scene chunk, so the conversion fails
    // after it has read something.
    save(File().chunk("Grou", 1, 0, nodePayload()).end().bytes(), dir + "/s.scn");
    JobOptions options;
    options.report = true;
    options.reportPath = dir + "/elsewhere.log";
    JobResult r = runConversion(dir + "/s.scn", dir + "/s.x", options);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.reportWritten);
    const std::string report = readFile(dir + "/elsewhere.log");
    // The Japanese diagnostic with its English line, and the cause as the last line.
    EXPECT_NE(report.find("  xfile:143: シーンが見つかりません。\n    (the scene was not found)\n"), std::string::npos)
        << report;
    // 33 is the length of the expected line with its line break, so this checks the very end of
    // the report.
    EXPECT_EQ(report.substr(report.size() - 33), "no scene chunk in the scene file\n");
    struct stat st;
    // A failed conversion leaves its report but no output file.
    EXPECT_NE(::stat((dir + "/s.x").c_str(), &st), 0);
}

TEST(Report, ListsTheVertexChannelsAndTheKeys) {
    const std::string dir = freshFolder("job-report-channels");
    // One group with two channels: Move with keys at 0 and 5, and Vertex, which an X file cannot
    // hold.
    File f;
    f.chunk("Grou", 1, 0, nodePayload("body"))
        .chunk("Chan", 2, 1, channel012Payload({"Move", {{0, {1, 2, 3}}, {5, {1, 2, 4}}}}), 0, 12)
        .chunk("Chan", 3, 1, channel012Payload({"Vertex", {{0, {1, 2, 3}}}, 4}), 0, 12)
        .end()
        .save(dir + "/a.cob");
    JobOptions options;
    options.report = true;
    JobResult r = runConversion(dir + "/a.cob", dir + "/a.x", options);
    ASSERT_TRUE(r.ok);
    const std::string report = readFile(dir + "/a.log");
    // The two position keys are those of Move. One rotation and one scale key are counted as well,
    // although the file has no channel for either.
    EXPECT_NE(report.find("  frames animated: 1\n  keys: 1 rotation, 1 scale, 2 position\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  vertex channels left out (X cannot carry them): 1\n"), std::string::npos) << report;
}

TEST(Report, NamesTheNodesLeftOutOnRequest) {
    const std::string dir = freshFolder("job-report-exclude");
    // The light and the camera are both children of the group, so leaving out one and keeping the
    // other shows that the request takes only the node it names.
    File()
        .chunk("Grou", 1, 0, nodePayload("body"))
        .chunk("Lght", 2, 1, nodePayload("lamp"))
        .chunk("Came", 3, 1, nodePayload("eye"))
        .end()
        .save(dir + "/a.cob");
    JobOptions options;
    options.report = true;
    // A node is named by its path from the top, with the names joined by '/'.
    options.exclude = {"body/lamp"};
    JobResult r = runConversion(dir + "/a.cob", dir + "/a.x", options);
    ASSERT_TRUE(r.ok);
    const std::string report = readFile(dir + "/a.log");
    EXPECT_NE(report.find("\nleft out on request:\n  \"body/lamp\"\n"), std::string::npos) << report;
    EXPECT_EQ(readFile(dir + "/a.x").find("Light"), std::string::npos);
    EXPECT_NE(readFile(dir + "/a.x").find("Frame Camera0{"), std::string::npos);
}

TEST(Report, DefaultPathReplacesTheExtension) {
    EXPECT_EQ(defaultReportPath("a/b.x"), "a/b.log");
    // The only dot is in the folder's name, so it starts no extension and ".log" is appended.
    EXPECT_EQ(defaultReportPath("a.b/c"), "a.b/c.log");
    EXPECT_EQ(defaultReportPath("out"), "out.log");
}

// New files of conversions that run at once get the mode the process's umask gives, as those
// of a conversion alone do: no thread sees another's look at the umask.
TEST(Job, ConversionsAtOnceGiveNewFilesTheModeOfTheUmask) {
    const std::string dir = freshFolder("job-threads-umask");
    save(texturedObject({}), dir + "/m.cob");
    // The umask belongs to the whole process, so it is set before the first thread starts and put
    // back after the last has ended.
    const mode_t before = ::umask(027);
    constexpr int kThreads = 12, kEach = 25;
    std::vector<std::thread> threads;
    // 12 threads with 25 conversions each make 300 outputs and 300 reports. The thread number is
    // captured by value because the loop goes on changing t while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            JobOptions options;
            options.report = true;
            for (int i = 0; i < kEach; ++i) {
                const std::string out = dir + "/out" + std::to_string(t) + "-" + std::to_string(i) + ".x";
                // Each thread uses its own output names, so the conversions share the input and
                // the umask but no file they write.
                EXPECT_TRUE(runConversion(dir + "/m.cob", out, options).ok);
            }
        });
    for (std::thread& t : threads) t.join();
    ::umask(before);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            for (const char* ext : {".x", ".log"}) {
                const std::string path = dir + "/out" + std::to_string(t) + "-" + std::to_string(i) + ext;
                struct stat st;
                ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
                // 0666 without the bits of 027 is 0640. A file made while another thread had the
                // umask changed would show other bits.
                EXPECT_EQ(st.st_mode & 0777, 0640u) << path;
            }
}

TEST(Job, ConversionsOnSeveralThreadsGiveTheBytesOfOneByOne) {
    const std::string dir = freshFolder("job-threads");
    save(exampleScene(), dir + "/e.scn");
    JobOptions options;
    // The reference is made alone and must succeed first, or the comparisons below would have
    // nothing valid to compare with.
    JobResult one = runConversion(dir + "/e.scn", dir + "/one.x", options);
    ASSERT_TRUE(one.ok);
    std::vector<std::thread> threads;
    // The six threads share one input and one options object, each with an output of its own.
    // Their results are not looked at; the comparison of the files is the check.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] { runConversion(dir + "/e.scn", dir + "/t" + std::to_string(t) + ".x", options); });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(readFile(dir + "/t" + std::to_string(t) + ".x"), readFile(dir + "/one.x"));
}
