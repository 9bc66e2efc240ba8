// The glTF writer: the scene as glTF 2.0, its nodes, meshes, materials and animation, with the
// version 0.12 Vertex channels as morph targets.
//
// Axes: the scene keeps trueSpace's z-up axes with x mirrored. glTF is right-handed and y-up,
// with the front of a model facing +z, so every position and transform is mapped
// (x, y, z) -> (x, z, y) from the scene's values, which is trueSpace's (x, y, z) -> (-x, z, y):
// models stand upright, face the viewer of glTF's front view and are not mirrored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorrel/scene.h"

namespace vorrel {

struct GltfOptions {
    // Frames per second of the key times (trueSpace keys are numbered in frames).
    double fps = 30;
    // Told as the document is built: the steps done and the steps in all (the faces of every
    // mesh, three passes each), in steps of at most a sixteenth of a pass.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // The length one trueSpace unit becomes (glTF counts metres): every position, translation
    // and morph target is scaled by it.
    double scale = 1;
    // Where the images go: into the binary buffer (.glb), into files beside the document
    // (.gltf), or into the document itself as data URIs (a .gltf on standard output).
    enum class Images { Embedded, Beside, DataUri };
    Images images = Images::Embedded;
    // The buffer's URI in a .gltf whose buffer lies beside it; empty: a data URI.
    std::string bufferUri;
    // The file of a texture a material names: where it was found (empty: not found), its
    // bytes, or the errno value of a failed read. A source met before may come without its
    // bytes: every name of one file gets the one image made of it.
    struct TextureFile {
        std::string source;
        std::string bytes;
        int error = 0;
    };
    std::function<TextureFile(const std::string& stored)> readTexture;
    std::string generator = "Vorrel";
    // The binary buffer left in the pieces it was built from (GltfDocument::pieces), to be
    // written as they are, rather than copied into one string (GltfDocument::buffer).
    bool bufferInPieces = false;
};

struct GltfDocument {
    std::string json;    // the JSON text
    std::string buffer;  // the binary buffer (4-byte aligned); empty when nothing needs one
    // With GltfOptions::bufferInPieces, the binary buffer as pieces, in order, in place of
    // `buffer`: each piece's bytes lie at `data`, kept alive by `owner`.
    struct Piece {
        std::shared_ptr<const void> owner;
        const char* data = nullptr;
        std::size_t size = 0;
    };
    std::vector<Piece> pieces;
    // An image the document names beside itself (Images::Beside).
    struct SideFile {
        std::string stored;  // the name the material stores
        std::string name;    // the file name beside the document
        std::string source;  // where it was found
        std::string bytes;   // the converted PNG; empty: the source's own bytes
    };
    std::vector<SideFile> sideFiles;
    // One line each for the user: textures found but not readable as images. (Textures not
    // found are those of `textures` without a source.)
    std::vector<std::string> warnings;
    // The textures the materials name: stored name, where it was found (empty: missing).
    std::vector<std::pair<std::string, std::string>> textures;

    // The binary buffer's size, in one piece or in many.
    std::size_t bufferSize() const;
    // The binary buffer's bytes, as views to write one after the other.
    std::vector<std::string_view> bufferPieces() const;
    // The binary container as views to write one after the other: header, JSON chunk and
    // BIN chunk. The headers and the JSON's padding are kept in `head`.
    std::vector<std::string_view> glbPieces(std::string& head) const;
    // The binary container in one string.
    std::string glb() const;
};

// Builds the glTF document of a scene.
GltfDocument buildGltf(const Scene& scene, const GltfOptions& options);
// The same from a scene the build may thin out as it goes: each mesh's face lists
// (faceIndices, faceStart and faceMaterials) are emptied, their memory given back, once the
// mesh's glTF no longer reads them, so that a large mesh's lists and its glTF arrays are not
// all held at once. The rest of the scene stays as it was. The document is the same.
GltfDocument buildGltfReleasingFaces(Scene& scene, const GltfOptions& options);

// The triangles of a polygon given by its corner positions (x y z each), as corner numbers in
// the polygon's winding: ear clipping in the plane of the polygon, so that concave polygons
// come out right. A polygon of fewer than three corners gives none; corners that repeat the
// one before them are skipped.
std::vector<std::uint32_t> triangulatePolygon(const std::vector<double>& corners);

}  // namespace vorrel
