// The 3D view of the report page: the assembly's GLB (embedded in the page
// as base64 in #report-glb) drawn beside the tree. Bundled with the parts of
// three it uses into one script at build time (bundle_viewer.mjs), which
// the tool puts after the page's own script: the page then fetches nothing.
//
// The GLB's node tree mirrors the assembly (asmrep mesh): under its one
// root, child i of a node is component i of that node's definition, so a
// node's child indexes are the tree's data-path. Every part's instances are
// drawn as one InstancedMesh of the part's one geometry: a draw call per
// unique part, however often it is used.
//
// What scripts may rely on, besides the page's own (see report.html.in):
//   #view[data-state]   "loading", "ready" once the first frame is drawn,
//                       "failed" (with #view-note saying why)
//   #view-note          the triangles and instances drawn
//   #view-canvas        the canvas; a click picks the part under it
//   window.asmrepReport.pick(x, y)   picks at client coordinates: selects
//                       the tree row (and BOM row) of the part there;
//                       answers its path or null
//   window.asmrepReport.view  { stats(), paths(), pointOf(path), fit(), frame(path),
//                       hide(path), isolate(path), showAll(), orbit(frames),
//                       timings }
import {
  Box3,
  Color,
  DirectionalLight,
  HemisphereLight,
  InstancedMesh,
  Matrix4,
  MeshStandardMaterial,
  PerspectiveCamera,
  Raycaster,
  Scene,
  Sphere,
  Vector2,
  Vector3,
  WebGLRenderer,
} from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";

// Triangles drawn beyond which the page says the view may be slow and how
// to make a coarser mesh.
const TRIANGLE_BUDGET = 5000000;

const byId = (id) => document.getElementById(id);
const numbers = new Intl.NumberFormat("en-US");
const format = (n) => numbers.format(n);

function decodeBase64(text) {
  const binary = atob(text.replace(/\s+/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A part's colour from its qualifier: the same part looks the same
// wherever it is used, and neighbours mostly differ.
function partColor(qualifier) {
  let hash = 2166136261;
  for (let i = 0; i < qualifier.length; ++i) hash = Math.imul(hash ^ qualifier.charCodeAt(i), 16777619);
  const hue = ((hash >>> 0) % 360) / 360;
  return new Color().setHSL(hue, 0.35, 0.62);
}
const HIGHLIGHT = new Color(0xff8a1f);

function start() {
  const report = window.asmrepReport;
  const section = byId("view");
  const source = byId("report-glb");
  if (report === undefined || section === null || source === null) return;
  const started = performance.now();
  const note = byId("view-note");
  const canvas = byId("view-canvas");
  section.hidden = false;
  document.querySelector(".columns").classList.add("with-view");
  section.dataset.state = "loading";
  const fail = (why) => {
    section.dataset.state = "failed";
    note.textContent = "The 3D view could not be drawn: " + why;
  };

  let renderer;
  try {
    renderer = new WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  } catch (error) {
    fail("this browser offers no WebGL (" + error.message + ")");
    return;
  }
  renderer.setPixelRatio(Math.min(2, window.devicePixelRatio || 1));
  renderer.setClearColor(0xf6f7f9, 1);
  const scene = new Scene();
  const camera = new PerspectiveCamera(40, 1, 0.001, 1000);
  scene.add(new HemisphereLight(0xffffff, 0x8a8f99, 1.6));
  const sun = new DirectionalLight(0xffffff, 1.4);
  sun.position.set(0.5, 1, 0.8);
  camera.add(sun);
  scene.add(camera);
  const controls = new OrbitControls(camera, canvas);
  controls.enableDamping = false;
  controls.screenSpacePanning = true;

  let pending = false;
  let firstFrame = null;
  function draw() {
    renderer.render(scene, camera);
    if (firstFrame === null) {
      firstFrame = performance.now();
      timings.firstFrame = firstFrame - timings.start;
      section.dataset.state = "ready";
    }
  }
  function redraw() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      draw();
    });
  }
  controls.addEventListener("change", redraw);

  function resize() {
    const width = Math.max(1, canvas.clientWidth);
    const height = Math.max(1, canvas.clientHeight);
    renderer.setSize(width, height, false);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    redraw();
  }
  new ResizeObserver(resize).observe(canvas);

  const timings = { start: started, parse: 0, firstFrame: 0 };
  let bytes;
  try {
    bytes = decodeBase64(source.textContent);
  } catch (error) {
    fail("the embedded GLB is not base64");
    return;
  }
  new GLTFLoader().parse(bytes.buffer, "", (gltf) => {
    timings.parse = performance.now() - started;
    try {
      build(gltf);
    } catch (error) {
      fail(error.message);
      console.error(error);
    }
  }, (error) => fail(error.message || String(error)));

  // Per instance drawn: its path, the tree's definition index, which
  // InstancedMesh draws it and where.
  const instances = [];
  const batches = [];
  let hiddenPaths = [];
  let isolated = null;
  let highlighted = new Set();
  const data = report.data;
  const defs = data.definitions;

  function build(gltf) {
    const root = gltf.scene.children[0];
    if (root === undefined) throw new Error("the GLB holds no nodes");
    gltf.scene.updateMatrixWorld(true);
    // The GLB's nodes walked beside the page's data; a node whose
    // qualifier is not its component's means the GLB is of another file.
    const byGeometry = new Map();
    let mismatched = 0;
    let nodes = 0;
    // A part whose faces show several colours is a mesh of a primitive per
    // colour, which the loader makes a group of meshes under the node: the
    // node's children that are not nodes. They are drawn as one geometry
    // (the view colours parts, not faces), made once per glTF mesh.
    const associations = gltf.parser.associations;
    const isNode = (object) => associations.get(object)?.nodes !== undefined;
    const merged = new Map();
    const geometryOf = (object) => {
      if (object.isMesh) return object.geometry;
      const primitives = object.children.filter((c) => c.isMesh && !isNode(c));
      const mesh = associations.get(object)?.meshes;
      if (primitives.length === 0 || mesh === undefined) return null;
      if (!merged.has(mesh)) merged.set(mesh, mergeGeometries(primitives.map((c) => c.geometry)));
      return merged.get(mesh);
    };
    const stack = [[root, data.roots, ""]];
    while (stack.length > 0) {
      const [object, list, path] = stack.pop();
      const children = object.children.filter(isNode);
      for (let i = 0; i < children.length; ++i) {
        const child = children[i];
        const c = list !== null && i < list.length ? list[i] : null;
        const d = c !== null && c[2] >= 0 ? c[2] : -1;
        const qualifier = child.userData.qualifier;
        if (d < 0 || (qualifier !== undefined && defs[d].qualifier !== qualifier)) ++mismatched;
        const childPath = path === "" ? String(i) : path + "/" + i;
        ++nodes;
        const geometry = geometryOf(child);
        if (geometry !== null) {
          let batch = byGeometry.get(geometry);
          if (batch === undefined) {
            batch = { geometry, qualifier: qualifier || "", members: [] };
            byGeometry.set(geometry, batch);
          }
          const index = instances.length;
          instances.push({ path: childPath, prefix: childPath + "/", definition: d,
                           matrix: child.matrixWorld.clone(), batch, slot: -1 });
          batch.members.push(index);
        }
        stack.push([child, d >= 0 ? defs[d].components : null, childPath]);
      }
    }
    for (const batch of byGeometry.values()) {
      batch.geometry.computeBoundingBox();
      batch.geometry.computeBoundingSphere();
      const material = new MeshStandardMaterial({ color: 0xffffff, metalness: 0.05, roughness: 0.7 });
      batch.color = partColor(batch.qualifier);
      batch.mesh = new InstancedMesh(batch.geometry, material, batch.members.length);
      batch.mesh.frustumCulled = false;
      batch.triangles = (batch.geometry.index !== null ? batch.geometry.index.count
                                                        : batch.geometry.attributes.position.count) / 3;
      batches.push(batch);
      scene.add(batch.mesh);
    }
    view.nodes = nodes;
    view.mismatched = mismatched;
    refill();
    fit();
    report.onSelect(select);
    if (mismatched > 0) {
      note.textContent += " The GLB's tree differs from the assembly's at " + format(mismatched) +
        " nodes: it was made from another file or version.";
    }
  }

  const isShown = (instance) => {
    if (isolated !== null && instance.path !== isolated && !instance.path.startsWith(isolated + "/")) return false;
    for (const path of hiddenPaths) {
      if (path === "" || instance.path === path || instance.path.startsWith(path + "/")) return false;
    }
    return true;
  };

  // Puts the instances shown into their batches' instance lists, in the
  // colours of what is highlighted, and says what is drawn.
  function refill() {
    let drawn = 0;
    let triangles = 0;
    for (const batch of batches) {
      let n = 0;
      batch.slots = [];
      for (const index of batch.members) {
        const instance = instances[index];
        instance.slot = -1;
        if (!isShown(instance)) continue;
        instance.slot = n;
        batch.slots.push(index);
        batch.mesh.setMatrixAt(n, instance.matrix);
        batch.mesh.setColorAt(n, highlighted.has(index) ? HIGHLIGHT : batch.color);
        ++n;
      }
      batch.mesh.count = n;
      batch.mesh.visible = n > 0;
      batch.mesh.instanceMatrix.needsUpdate = true;
      if (batch.mesh.instanceColor !== null) batch.mesh.instanceColor.needsUpdate = true;
      batch.mesh.boundingSphere = null;
      batch.mesh.boundingBox = null;
      drawn += n;
      triangles += n * batch.triangles;
    }
    const unique = batches.reduce((sum, batch) => sum + batch.triangles, 0);
    view.drawn = drawn;
    view.triangles = triangles;
    note.dataset.triangles = String(triangles);
    note.dataset.instances = String(drawn);
    let text = format(triangles) + " triangles drawn: " + format(drawn) + " of " + format(instances.length) +
      " part instances, " + format(batches.length) + " meshes of " + format(unique) + " triangles in all.";
    if (instances.length === 0) {
      text = "Nothing to draw: no part of the GLB has a mesh (parts without faces, or none meshed).";
    } else if (triangles > TRIANGLE_BUDGET) {
      text += " Over the " + format(TRIANGLE_BUDGET) + " a view stays quick with: asmrep report --3d " +
        "--linear-deflection with a larger value (such as 0.005) makes a coarser mesh.";
    }
    note.textContent = text;
    redraw();
  }

  function boxOf(indexes) {
    const box = new Box3();
    const part = new Box3();
    for (const index of indexes) {
      const instance = instances[index];
      part.copy(instance.batch.geometry.boundingBox).applyMatrix4(instance.matrix);
      box.union(part);
    }
    return box;
  }
  function frameBox(box) {
    if (box.isEmpty()) return;
    const sphere = box.getBoundingSphere(new Sphere());
    const radius = Math.max(sphere.radius, 1e-6);
    const distance = radius / Math.sin((camera.fov * Math.PI) / 360) * 1.1;
    const direction = camera.position.clone().sub(controls.target);
    if (direction.lengthSq() < 1e-18) direction.set(1, 0.8, 1.2);
    direction.normalize();
    controls.target.copy(sphere.center);
    camera.position.copy(sphere.center).addScaledVector(direction, distance);
    camera.near = Math.max(distance / 1000, radius / 1000);
    camera.far = distance + radius * 20;
    camera.updateProjectionMatrix();
    controls.update();
    redraw();
  }
  const shownIndexes = () => instances.map((_, i) => i).filter((i) => instances[i].slot >= 0);
  function fit() {
    frameBox(boxOf(shownIndexes()));
  }
  function under(path) {
    const found = [];
    for (let i = 0; i < instances.length; ++i) {
      if (path === "" || instances[i].path === path || instances[i].path.startsWith(path + "/")) found.push(i);
    }
    return found;
  }
  function frame(path) {
    const found = under(path).filter((i) => instances[i].slot >= 0);
    frameBox(boxOf(found.length > 0 ? found : shownIndexes()));
  }

  // A selection of the page: a tree row's instances (all below it for a
  // sub-assembly) or a part's everywhere, highlighted and framed.
  function select(selection) {
    let chosen = [];
    if (selection.path !== undefined) chosen = under(selection.path);
    else if (selection.definition !== undefined) {
      chosen = instances.map((_, i) => i).filter((i) => instances[i].definition === selection.definition);
    }
    highlighted = new Set(chosen);
    refill();
    // A part picked in the view stays where it is.
    if (selection.from !== "view") {
      const shown = chosen.filter((i) => instances[i].slot >= 0);
      if (shown.length > 0 && selection.path !== "") frameBox(boxOf(shown));
    }
  }

  const raycaster = new Raycaster();
  // The instance under client coordinates (x, y), or -1.
  function instanceAt(x, y) {
    const rect = canvas.getBoundingClientRect();
    if (x < rect.left || y < rect.top || x > rect.right || y > rect.bottom) return -1;
    const ndc = new Vector2(((x - rect.left) / rect.width) * 2 - 1, -((y - rect.top) / rect.height) * 2 + 1);
    raycaster.setFromCamera(ndc, camera);
    const hits = raycaster.intersectObjects(batches.map((batch) => batch.mesh).filter((mesh) => mesh.visible), false);
    for (const hit of hits) {
      const batch = batches.find((b) => b.mesh === hit.object);
      if (batch !== undefined && hit.instanceId !== undefined && hit.instanceId < batch.slots.length) {
        return batch.slots[hit.instanceId];
      }
    }
    return -1;
  }
  function pick(x, y) {
    const index = instanceAt(x, y);
    if (index < 0) return null;
    report.selectPath(instances[index].path, { from: "view" });
    return instances[index].path;
  }
  // A point in client coordinates where the instance at `path` is the one
  // picked, or null when none of it is in sight.
  function pointOf(path) {
    const index = instances.findIndex((instance) => instance.path === path);
    if (index < 0 || instances[index].slot < 0) return null;
    const instance = instances[index];
    const rect = canvas.getBoundingClientRect();
    const position = instance.batch.geometry.attributes.position;
    const tries = [instance.batch.geometry.boundingSphere.center.clone()];
    const step = Math.max(1, Math.floor(position.count / 200));
    for (let v = 0; v < position.count; v += step) tries.push(new Vector3().fromBufferAttribute(position, v));
    const centre = tries[0].clone().applyMatrix4(instance.matrix);
    for (const local of tries) {
      // A little towards the middle, so that the point lies on the part
      // rather than on its edge.
      const world = local.clone().applyMatrix4(instance.matrix).lerp(centre, 0.15);
      const ndc = world.project(camera);
      if (Math.abs(ndc.x) > 0.98 || Math.abs(ndc.y) > 0.98 || ndc.z > 1) continue;
      const x = rect.left + ((ndc.x + 1) / 2) * rect.width;
      const y = rect.top + ((1 - ndc.y) / 2) * rect.height;
      if (instanceAt(x, y) === index) return { x, y };
    }
    return null;
  }

  function selectedPath() {
    const li = document.querySelector("#tree li.selected");
    return li !== null ? li.dataset.path : null;
  }
  function hide(path) {
    if (path === null) return;
    hiddenPaths.push(path);
    refill();
  }
  function isolate(path) {
    if (path === null) return;
    isolated = path === "" ? null : path;
    hiddenPaths = [];
    refill();
    fit();
  }
  function showAll() {
    hiddenPaths = [];
    isolated = null;
    refill();
  }

  // Frames of a turn about the target, drawn one per animation frame: the
  // milliseconds each took, for the benchmarks.
  function orbit(frames) {
    return new Promise((resolve) => {
      const times = [];
      let last = performance.now();
      let n = 0;
      const step = () => {
        const now = performance.now();
        if (n > 0) times.push(now - last);
        last = now;
        if (n >= frames) {
          resolve(times);
          return;
        }
        const offset = camera.position.clone().sub(controls.target);
        offset.applyAxisAngle(new Vector3(0, 1, 0), (2 * Math.PI) / frames);
        camera.position.copy(controls.target).add(offset);
        camera.lookAt(controls.target);
        draw();
        renderer.getContext().finish();
        ++n;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
  }

  canvas.addEventListener("pointerdown", (event) => {
    canvas.dataset.downX = String(event.clientX);
    canvas.dataset.downY = String(event.clientY);
  });
  // A click, not the end of a drag that turned the view.
  canvas.addEventListener("click", (event) => {
    const dx = event.clientX - Number(canvas.dataset.downX || event.clientX);
    const dy = event.clientY - Number(canvas.dataset.downY || event.clientY);
    if (dx * dx + dy * dy > 16) return;
    pick(event.clientX, event.clientY);
  });
  byId("view-fit").addEventListener("click", fit);
  byId("view-hide").addEventListener("click", () => hide(selectedPath()));
  byId("view-isolate").addEventListener("click", () => isolate(selectedPath()));
  byId("view-show-all").addEventListener("click", showAll);

  const view = {
    timings,
    stats: () => ({ instances: view.drawn, partInstances: instances.length, meshes: batches.length,
                    nodes: view.nodes, mismatched: view.mismatched, triangles: view.triangles,
                    highlighted: [...highlighted].filter((i) => instances[i].slot >= 0).length,
                    drawCalls: renderer.info.render.calls }),
    paths: () => instances.map((instance) => instance.path),
    pointOf, fit, frame, hide, isolate, showAll, orbit,
  };
  report.view = view;
  report.pick = pick;
  resize();
}

start();
