// The page of bench/report/glb_picture.py: draws the GLB the page holds
// (base64 in <script id="glb">) once with three's GLTFLoader, the camera
// framing the model's box from above and in front, and measures what it
// drew: the share of the canvas that is not background, its shades and
// the box of those pixels. Bundled with three by tools/asmrep/report/bundle_viewer.mjs.
import {
  AmbientLight,
  Box3,
  Color,
  DirectionalLight,
  PerspectiveCamera,
  Scene,
  Vector3,
  WebGLRenderer,
} from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";

const BACKGROUND = [246, 247, 249];

function glbBytes() {
  const text = document.getElementById("glb").textContent.trim();
  const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  return bytes.buffer;
}

// The drawn pixels: how many differ from the background, and their box.
function measure(canvas) {
  const copy = document.createElement("canvas");
  copy.width = canvas.width;
  copy.height = canvas.height;
  const context = copy.getContext("2d");
  context.drawImage(canvas, 0, 0);
  const { data, width, height } = context.getImageData(0, 0, copy.width, copy.height);
  let drawn = 0;
  let left = width;
  let right = -1;
  let top = height;
  let bottom = -1;
  const colours = new Set();
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const at = 4 * (y * width + x);
      const off = Math.abs(data[at] - BACKGROUND[0]) + Math.abs(data[at + 1] - BACKGROUND[1]) +
                  Math.abs(data[at + 2] - BACKGROUND[2]);
      if (off > 12) {
        ++drawn;
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
        colours.add((data[at] >> 3) * 1024 + (data[at + 1] >> 3) * 32 + (data[at + 2] >> 3));
      }
    }
  }
  return { width, height, drawn, share: drawn / (width * height), box: [left, top, right, bottom],
           shades: colours.size };
}

function draw(gltf) {
  const canvas = document.getElementById("view");
  const renderer = new WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(window.innerWidth, window.innerHeight, false);
  const scene = new Scene();
  scene.background = new Color(`rgb(${BACKGROUND.join(",")})`);
  scene.add(gltf.scene);
  scene.add(new AmbientLight(0xffffff, 0.6));
  const sun = new DirectionalLight(0xffffff, 2.2);
  sun.position.set(3, 5, 4);
  scene.add(sun);
  const fill = new DirectionalLight(0xffffff, 0.8);
  fill.position.set(-4, 2, -3);
  scene.add(fill);

  const box = new Box3().setFromObject(gltf.scene);
  const centre = box.getCenter(new Vector3());
  const radius = box.getSize(new Vector3()).length() / 2;
  const camera = new PerspectiveCamera(30, window.innerWidth / window.innerHeight, radius / 100, radius * 100);
  // From the front, to the side and a little above; as near as keeps the
  // box's corners within 85 % of the view either way.
  const direction = new Vector3(1.0, 0.45, 1.3).normalize();
  const corners = [];
  for (let i = 0; i < 8; ++i) {
    corners.push(new Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                             i & 4 ? box.max.z : box.min.z));
  }
  const reach = (distance) => {
    camera.position.copy(centre).addScaledVector(direction, distance);
    camera.lookAt(centre);
    camera.updateMatrixWorld();
    return Math.max(...corners.map((c) => {
      const p = c.clone().project(camera);
      return Math.max(Math.abs(p.x), Math.abs(p.y));
    }));
  };
  let near = radius;
  let far = radius * 50;
  for (let step = 0; step < 40; ++step) {
    const middle = (near + far) / 2;
    if (reach(middle) > 0.85) {
      near = middle;
    } else {
      far = middle;
    }
  }
  reach(far);
  // The file's materials where it has them; else each part in a colour of
  // its own, by its mesh's name, for the picture's sake.
  if (!(gltf.parser.json.materials || []).length) {
    gltf.scene.traverse((object) => {
      if (object.isMesh) {
        let hash = 0;
        for (const c of object.geometry.name || object.name) {
          hash = (hash * 31 + c.charCodeAt(0)) >>> 0;
        }
        object.material = object.material.clone();
        object.material.color = new Color().setHSL((hash % 360) / 360, 0.45, 0.55);
      }
    });
  }
  renderer.render(scene, camera);

  let meshes = 0;
  let triangles = 0;
  gltf.scene.traverse((object) => {
    if (object.isMesh) {
      ++meshes;
      const index = object.geometry.index;
      triangles += (index ? index.count : object.geometry.attributes.position.count) / 3;
    }
  });
  window.pictureStats = Object.assign(measure(canvas), { meshes, triangles });
  document.body.dataset.state = "ready";
}

try {
  new GLTFLoader().parse(glbBytes(), "", draw, (error) => {
    document.body.dataset.state = "failed: " + error;
  });
} catch (error) {
  document.body.dataset.state = "failed: " + error;
}
