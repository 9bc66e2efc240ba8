// The preview of a glTF binary: three.js with orbit controls, the animation with play and
// pause, and a slider for each morph target.
import * as THREE from "three";
import { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";

export class Preview {
  constructor(container, playButton, clock, morphBox, words) {
    this.container = container;
    this.playButton = playButton;
    this.clock = clock;
    this.morphBox = morphBox;
    this.words = words;
    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setClearColor(0xd8dde4);
    this.renderer.outputColorSpace = THREE.SRGBColorSpace;
    container.append(this.renderer.domElement);
    this.camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.enableDamping = false;
    this.scene = new THREE.Scene();
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x8d8d8d, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 2.0);
    sun.position.set(3, 5, 4);
    this.scene.add(sun);
    this.last = performance.now();
    this.playing = true;
    this.summary = null;
    playButton.addEventListener("click", () => this.setPlaying(!this.playing));
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
    this.renderer.setAnimationLoop(() => this.frame());
  }

  resize() {
    const width = this.container.clientWidth || 640, height = this.container.clientHeight || 420;
    this.renderer.setSize(width, height);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
  }

  setPlaying(playing) {
    this.playing = playing;
    this.playButton.textContent = playing ? this.words.pause : this.words.play;
  }

  async show(bytes) {
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const gltf = await new GLTFLoader().parseAsync(buffer, "");
    if (this.model) this.scene.remove(this.model);
    this.model = gltf.scene;
    this.scene.add(this.model);
    this.mixer = new THREE.AnimationMixer(this.model);
    this.duration = 0;
    for (const clip of gltf.animations) {
      this.mixer.clipAction(clip).play();
      this.duration = Math.max(this.duration, clip.duration);
    }
    this.playButton.hidden = gltf.animations.length === 0;
    this.setPlaying(gltf.animations.length > 0);

    // Framing: the model's vertices as they stand (not the reach of its morph targets, which
    // three.js counts in a geometry's bounds) seen from the front, a little right and above.
    this.model.updateMatrixWorld(true);
    const box = new THREE.Box3().setFromObject(this.model, true);
    const extent = box.getSize(new THREE.Vector3());
    const center = box.getCenter(new THREE.Vector3());
    const radius = Math.max(extent.x, extent.y, extent.z, 1e-6) / 2;
    const distance = (radius / Math.tan(THREE.MathUtils.degToRad(this.camera.fov / 2))) * 1.5 + extent.z / 2;
    this.camera.near = distance / 100;
    this.camera.far = distance * 100;
    this.camera.position.copy(center).add(new THREE.Vector3(0.35, 0.25, 1).normalize().multiplyScalar(distance));
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(center);
    this.controls.update();

    // The morph targets: a slider for each (the animation, when playing, moves them itself).
    this.morphBox.replaceChildren();
    const morphMeshes = [];
    this.model.traverse((o) => {
      if (o.isMesh && o.morphTargetInfluences && o.morphTargetInfluences.length) morphMeshes.push(o);
    });
    let morphTargets = 0;
    if (morphMeshes.length) {
      const title = document.createElement("span");
      title.textContent = `${this.words.morphs} ${morphMeshes[0].morphTargetInfluences.length}`;
      this.morphBox.append(title);
      const count = morphMeshes[0].morphTargetInfluences.length;
      for (let i = 0; i < Math.min(count, 8); i++) {
        const label = document.createElement("label");
        const slider = document.createElement("input");
        slider.type = "range";
        slider.min = "0";
        slider.max = "1";
        slider.step = "0.01";
        slider.value = String(morphMeshes[0].morphTargetInfluences[i]);
        slider.addEventListener("input", () => {
          this.setPlaying(false);
          for (const mesh of morphMeshes) if (i < mesh.morphTargetInfluences.length) mesh.morphTargetInfluences[i] = Number(slider.value);
        });
        label.append(`${i + 1} `, slider);
        this.morphBox.append(label);
      }
      for (const mesh of morphMeshes) morphTargets += mesh.morphTargetInfluences.length;
    }
    let meshes = 0, textured = 0;
    this.model.traverse((o) => {
      if (!o.isMesh) return;
      meshes++;
      const materials = Array.isArray(o.material) ? o.material : [o.material];
      if (materials.some((m) => m && m.map)) textured++;
    });
    this.summary = { meshes, textured, animations: gltf.animations.length, duration: this.duration, morphTargets };
    this.last = performance.now();
  }

  // Poses the animation at `seconds` and pauses it (the tests' screenshots).
  pose(seconds) {
    this.setPlaying(false);
    if (this.mixer) this.mixer.setTime(seconds);
  }

  frame() {
    const now = performance.now();
    const delta = (now - this.last) / 1000;
    this.last = now;
    if (this.mixer && this.playing) this.mixer.update(delta);
    if (this.mixer) this.clock.textContent = this.duration ? `${(this.mixer.time % this.duration).toFixed(2)} / ${this.duration.toFixed(2)} s` : "";
    this.controls.update();
    this.renderer.render(this.scene, this.camera);
  }
}
