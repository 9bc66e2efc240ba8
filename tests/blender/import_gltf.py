# Imports one glTF file into an empty Blender scene and prints one JSON line of what Blender
# made of it: objects by type, shape keys, actions, frame range and the bounding box of the
# mesh objects in world space (Blender is z-up). With --render FOLDER NAME FRAME..., renders
# the scene at each frame with the Workbench engine, textures shown, into FOLDER/NAME-FRAME.png.
# Usage: blender -b --factory-startup --python-exit-code 1 --python import_gltf.py -- FILE [--render ...]
import json
import math
import sys

import numpy

# Debian 12's Blender 3.4 importer still names numpy.bool, which numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

import bpy
from mathutils import Vector

args = sys.argv[sys.argv.index("--") + 1:]
path = args[0]
bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
# Key times in seconds become frames at the scene's rate: 30 keeps trueSpace's frame numbers.
scene.render.fps = 30
result = bpy.ops.import_scene.gltf(filepath=path)
if result != {"FINISHED"}:
    print(json.dumps({"file": path, "error": str(result)}))
    sys.exit(1)

meshes = [o for o in scene.objects if o.type == "MESH"]
shape_keys = sum(len(o.data.shape_keys.key_blocks) - 1 for o in meshes if o.data.shape_keys)
key_names = [b.name for o in meshes if o.data.shape_keys for b in o.data.shape_keys.key_blocks[1:]]


def bounds():
    depsgraph = bpy.context.evaluated_depsgraph_get()
    lo = [math.inf] * 3
    hi = [-math.inf] * 3
    for o in meshes:
        evaluated = o.evaluated_get(depsgraph)
        data = evaluated.to_mesh()
        for v in data.vertices:
            p = evaluated.matrix_world @ v.co
            for k in range(3):
                lo[k] = min(lo[k], p[k])
                hi[k] = max(hi[k], p[k])
        evaluated.to_mesh_clear()
    return lo, hi


scene.frame_set(0)
lo, hi = bounds()
report = {
    "file": path,
    "objects": len(scene.objects),
    "meshes": len(meshes),
    "shapeKeys": shape_keys,
    "keyNames": key_names[:3],
    "actions": len(bpy.data.actions),
    "frames": [scene.frame_start, scene.frame_end],
    "min": [round(v, 2) for v in lo],
    "max": [round(v, 2) for v in hi],
    "names": sorted(o.name for o in scene.objects),
}
print("RESULT " + json.dumps(report, ensure_ascii=False))

if "--render" in args:
    at = args.index("--render")
    folder, name, frames = args[at + 1], args[at + 2], [int(f) for f in args[at + 3:]]
    scene.render.engine = "BLENDER_WORKBENCH"
    scene.display.shading.light = "STUDIO"
    scene.display.shading.color_type = "TEXTURE"
    scene.render.resolution_x, scene.render.resolution_y = 640, 480
    scene.render.film_transparent = False
    world = bpy.data.worlds.new("world")
    scene.world = world
    world.color = (0.85, 0.87, 0.9)
    # From glTF's front (Blender's -y), a little from the right and above.
    center = Vector([(a + b) / 2 for a, b in zip(lo, hi)])
    reach = max(b - a for a, b in zip(lo, hi))
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    scene.collection.objects.link(camera)
    camera.location = center + Vector((0.8, -2.0, 0.9)).normalized() * reach * 2.2
    camera.rotation_euler = (center - camera.location).to_track_quat("-Z", "Y").to_euler()
    camera.data.clip_end = reach * 100
    scene.camera = camera
    for frame in frames:
        scene.frame_set(frame)
        scene.render.filepath = f"{folder}/{name}-{frame}.png"
        bpy.ops.render.render(write_still=True)
        lo2, hi2 = bounds()
        print("POSE " + json.dumps({"frame": frame, "min": [round(v, 2) for v in lo2], "max": [round(v, 2) for v in hi2]}))
