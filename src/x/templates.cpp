// Declarations of the standard X templates a document uses ("DirectX Text with template").
#include <initializer_list>

#include "x.h"

namespace vorrel::x {

namespace {
// The standard X templates, each with its GUID and members, in dependency order: a template
// is declared after every template its members name.
struct TemplateDeclaration {
    const char* name;
    const char* guid;
    // Each string is a whole member line, punctuation included, and is written out verbatim. A
    // bracketed entry such as "[...]" is X syntax for the child objects a template accepts, not a
    // data member. The arrays behind these lists live as long as the static table that holds them.
    std::initializer_list<const char*> members;
};
// writeTemplates emits entries in the order of this table, so a new entry must stand below each
// template it names, as TimedFloatKeys stands below FloatKeys. A name asked for there but absent
// here is left out without a message.
const TemplateDeclaration kTemplates[] = {
    {"Header", "3D82AB43-62DA-11cf-AB39-0020AF71E433", {"WORD major;", "WORD minor;", "DWORD flags;"}},
    {"Vector", "3D82AB5E-62DA-11cf-AB39-0020AF71E433", {"FLOAT x;", "FLOAT y;", "FLOAT z;"}},
    {"Coords2d", "F6F23F44-7686-11cf-8F52-0040333594A3", {"FLOAT u;", "FLOAT v;"}},
    {"Matrix4x4", "F6F23F45-7686-11cf-8F52-0040333594A3", {"array FLOAT matrix[16];"}},
    {"ColorRGBA", "35FF44E0-6C7C-11cf-8F52-0040333594A3", {"FLOAT red;", "FLOAT green;", "FLOAT blue;", "FLOAT alpha;"}},
    {"ColorRGB", "D3E16E81-7835-11cf-8F52-0040333594A3", {"FLOAT red;", "FLOAT green;", "FLOAT blue;"}},
    {"Material", "3D82AB4D-62DA-11cf-AB39-0020AF71E433",
     {"ColorRGBA faceColor;", "FLOAT power;", "ColorRGB specularColor;", "ColorRGB emissiveColor;", "[...]"}},
    {"TextureFilename", "A42790E1-7810-11cf-8F52-0040333594A3", {"STRING filename;"}},
    {"MeshFace", "3D82AB5F-62DA-11cf-AB39-0020AF71E433",
     {"DWORD nFaceVertexIndices;", "array DWORD faceVertexIndices[nFaceVertexIndices];"}},
    {"MeshTextureCoords", "F6F23F40-7686-11cf-8F52-0040333594A3",
     {"DWORD nTextureCoords;", "array Coords2d textureCoords[nTextureCoords];"}},
    {"MeshMaterialList", "F6F23F42-7686-11cf-8F52-0040333594A3",
     {"DWORD nMaterials;", "DWORD nFaceIndexes;", "array DWORD faceIndexes[nFaceIndexes];",
      "[Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>]"}},
    {"Mesh", "3D82AB44-62DA-11cf-AB39-0020AF71E433",
     {"DWORD nVertices;", "array Vector vertices[nVertices];", "DWORD nFaces;", "array MeshFace faces[nFaces];", "[...]"}},
    {"FrameTransformMatrix", "F6F23F41-7686-11cf-8F52-0040333594A3", {"Matrix4x4 frameMatrix;"}},
    {"Frame", "3D82AB46-62DA-11cf-AB39-0020AF71E433", {"[...]"}},
    {"FloatKeys", "10DD46A9-775B-11cf-8F52-0040333594A3", {"DWORD nValues;", "array FLOAT values[nValues];"}},
    {"TimedFloatKeys", "F406B180-7B3B-11cf-8F52-0040333594A3", {"DWORD time;", "FloatKeys tfkeys;"}},
    {"AnimationKey", "10DD46A8-775B-11cf-8F52-0040333594A3",
     {"DWORD keyType;", "DWORD nKeys;", "array TimedFloatKeys keys[nKeys];"}},
    {"Animation", "3D82AB4F-62DA-11cf-AB39-0020AF71E433", {"[...]"}},
    {"AnimationSet", "3D82AB50-62DA-11cf-AB39-0020AF71E433", {"[Animation <3D82AB4F-62DA-11cf-AB39-0020AF71E433>]"}},
    {"AnimTicksPerSecond", "9E415A43-7BA6-4a73-8743-B73D47E88476", {"DWORD AnimTicksPerSecond;"}},
};

}  // namespace

// Works in two passes: it first collects the names the scene needs, in whatever order they turn
// up, then walks kTemplates and writes the entries whose names were collected. Header is in the
// list from the start, so even an empty scene declares it.
void writeTemplates(const Scene& scene, const XWriteOptions& options, XOut& out) {
    std::vector<std::string> used = {"Header"};
    // Meshes and materials ask for the same names again and again; the search keeps each name
    // once, so two textured materials add TextureFilename a single time.
    auto use = [&used](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (std::find(used.begin(), used.end(), n) == used.end()) used.push_back(n);
    };
    if (scene.hasRoot || !scene.roots.empty()) use({"Frame", "FrameTransformMatrix", "Matrix4x4"});
    for (const SceneMesh& mesh : scene.meshes) {
        // A mesh asks for these even when it has no materials; the material templates wait for a
        // first material, and TextureFilename for a first texture.
        use({"Mesh", "Vector", "MeshFace", "MeshTextureCoords", "Coords2d", "MeshMaterialList"});
        for (const SceneMaterial& material : mesh.materials) {
            use({"Material", "ColorRGBA", "ColorRGB"});
            if (material.hasTexture) use({"TextureFilename"});
        }
    }
    // Both conditions matter: an animated scene written with animation switched off declares no
    // animation templates.
    if (scene.animated && options.animation)
        use({"AnimationSet", "Animation", "AnimationKey", "TimedFloatKeys", "FloatKeys"});
    if (scene.animated && options.animation && out.standardSeparators) use({"AnimTicksPerSecond"});
    // The table sets the output order. A scene with a root and no meshes collects Header, Frame,
    // FrameTransformMatrix, Matrix4x4, but declares Header, Matrix4x4, FrameTransformMatrix,
    // Frame.
    for (const TemplateDeclaration& t : kTemplates) {
        if (std::find(used.begin(), used.end(), t.name) == used.end()) continue;
        out << "template " << t.name << " {";
        out.endl();
        out << " <" << t.guid << ">";
        out.endl();
        for (const char* member : t.members) {
            out << " " << member;
            out.endl();
        }
        out << "}";
        out.endl();
        out.endl();
    }
}

}  // namespace vorrel::x
