// Mesh elements of the X document: Mesh, MeshTextureCoords, MeshMaterialList, Material and
// TextureFilename with their value types.
//
// The value types (vectors, coordinates, colours, faces) are plain values held in arrays:
// a mesh may hold millions of them, so they carry no name and no virtual table; each still
// writes its own text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorrel/xfile.h"

namespace vorrel {

struct XVector {
    float x = 0, y = 0, z = 0;
    XOut& write(XOut& out) const;
};

struct XCoords2d {
    float u = 0, v = 0;
    XOut& write(XOut& out) const;
};

struct XColorRGB {
    float red = 0, green = 0, blue = 0;
    XOut& write(XOut& out) const;
};

struct XColorRGBA {
    float red = 0, green = 0, blue = 0, alpha = 0;
    XOut& write(XOut& out) const;
};

struct XMeshFace {
    std::int32_t nFaceVertexIndices = 0;
    std::vector<std::int32_t> faceVertexIndices;
    XOut& write(XOut& out) const;
    // The text of a face whose indices lie elsewhere.
    static XOut& write(XOut& out, const std::int32_t* indices, std::size_t count);
};

class XTextureFilename : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::unique_ptr<std::string> filename;  // null: nothing is written
    // The text after the last '\' or ':', with quotes and control characters made '_'.
    static std::string baseName(const std::string& filename);
};

class XMaterial : public XElement {
public:
    XOut& write(XOut& out) const override;
    XColorRGBA faceColor;
    float power = 0;
    XColorRGB specularColor;
    XColorRGB emissiveColor;
    XTextureFilename texture;
    // What the glTF writer takes from the material chunk beside the X fields: the colour as
    // stored (the X face colour is half of it) and the facet angle in degrees (smooth
    // shading within it, sharp edges across it).
    XColorRGB storedColor;
    float facetAngle = 40;
};

class XMeshTextureCoords : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::int32_t nTextureCoords = 0;
    std::vector<XCoords2d> textureCoords;
};

class XMeshMaterialList : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::int32_t nMaterials = 0;
    std::int32_t nFaceIndexes = 0;
    std::vector<std::int32_t> faceIndexes;
    // Face indexes of 0 that follow `faceIndexes` (see XMesh::emptyFaceTail).
    std::int32_t zeroIndexTail = 0;
    std::vector<std::unique_ptr<XMaterial>> materials;
};

class XMesh : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::int32_t nVertices = 0;
    std::vector<XVector> vertices;
    std::int32_t nFaces = 0;
    // The faces on flat arrays: face f's vertex indices are
    // faceIndices[faceStart[f]] .. faceIndices[faceStart[f + 1] - 1]; faceStart holds one
    // entry more than there are faces (none when there are none).
    std::vector<std::int32_t> faceIndices;
    std::vector<std::uint32_t> faceStart;
    std::size_t faceCount() const { return faceStart.empty() ? 0 : faceStart.size() - 1; }
    std::size_t faceSize(std::size_t f) const { return faceStart[f + 1] - faceStart[f]; }
    const std::int32_t* face(std::size_t f) const { return faceIndices.data() + faceStart[f]; }
    void addFace(std::initializer_list<std::int32_t> indices);
    // Faces without corners that follow `faces`. A payload whose header claims more bytes
    // than the file holds reads as zeros, that is as a run of empty faces; the run is kept
    // as a count so that memory stays proportional to the file.
    std::int32_t emptyFaceTail = 0;
    std::unique_ptr<XMeshTextureCoords> textureCoords;
    std::unique_ptr<XMeshMaterialList> materialList;

    // For the glTF writer (XFileConverter::keepSceneData): the index into the polyhedron's
    // own vertex list of each vertex, and the version 0.12 Vertex channels of the polyhedron.
    std::vector<std::int32_t> sourceVertices;
    struct VertexKey {
        float frame = 0;  // the key's time in frames (a time-base marker applied)
        float x = 0, y = 0, z = 0;  // the position in the vertex list's space
    };
    struct VertexTrack {
        std::int32_t vertex = 0;
        std::vector<VertexKey> keys;
    };
    std::vector<VertexTrack> vertexTracks;
};

}  // namespace vorrel
